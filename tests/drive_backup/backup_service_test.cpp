#include "services/drive_backup/google_drive_backup_service.h"

#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <set>

#include "drive_backup/backup_fixture.h"
#include "services/drive_backup/backup_zip.h"
#include "util/clock.h"

namespace quorvane {
namespace {

using nestra::Value;
using testing::await;
using testing::errorOf;
using testing::Entries;
using testing::FakeDriveFile;

constexpr int64_t kBackupTime = 1741145823000000;  // 2025-03-05T09:07:03 in India
constexpr int64_t kLogoTime = 1704169800000000;    // 2024-01-02T10:00:00 in India

Value map(std::initializer_list<std::pair<const char*, Value>> entries) {
    Value::Map m;
    for (const auto& [k, v] : entries) m.set(k, v);
    return Value(std::move(m));
}

Value invoice(const char* user, const char* no, const char* syncId, const char* customer = "Ravi") {
    return map({{"userUid", user},
                {"syncId", syncId},
                {"invoiceNo", no},
                {"date", "05/03/2025"},
                {"customerName", customer},
                {"companyLogoBytes", Value(Value::Bytes{0, 255, 7})},
                {"createdAt", "2025-03-05T09:07:03.000"},  // a text that looks like a date stays a text
                {"stockAppliedAt", Value(nestra::DateTime{kLogoTime, false, false})},
                {"items", Value(Value::List{map({{"itemName", "Soap"}, {"qty", 2}, {"price", 10.5}, {"productId", nullptr}})})},
                {"billingStatus", "final"}});
}

std::string zipOf(const std::string& json) { return backupzip::create("quorvane_backup.json", json, 0); }

class BackupServiceTest : public testing::BackupTest {
protected:
    // A user with two companies (one without an id), three invoices and another user's invoice
    // between them, plus a value that is not a record.
    void storeFixture() {
        await(testing::task(companies->put(
            "companiesList_u1",
            Value(Value::List{map({{"id", "c1"},
                                   {"name", "Asha Traders"},
                                   {"logoBytes", Value(Value::Bytes{1, 2, 3, 255})},
                                   {"createdAt", Value(nestra::DateTime{kLogoTime, false, false})}}),
                              map({{"name", "No Id Co"}})}))));
        await(testing::task(companies->put("companiesList_u2", Value(Value::List{map({{"id", "x"}})}))));
        add(invoice("u1", "1", "inv_a"));
        add(invoice("u2", "1", "inv_other"));
        add(invoice("u1", "2", "inv_b", "Meena"));
        add(Value("not a record"));
        Value deleted = invoice("u1", "3", "inv_c");
        add(deleted);
    }

    // Uploads a backup of the stored data; gives the Drive file's id.
    QString backUp() {
        const QString name = await(service->createAndUploadBackup());
        const auto files = google.files();
        for (auto it = files.rbegin(); it != files.rend(); ++it)
            if (it->name == name) return it->id;
        ADD_FAILURE() << "no file named " << name.toStdString();
        return {};
    }

    // Adds a zip of the JSON text to the backup folder as the user's newest backup.
    QString putBackup(const std::string& json, const QString& owner = "u1") {
        FakeDriveFile f;
        f.name = "crafted.zip";
        f.mimeType = "application/zip";
        f.appProperties = {{"uid", owner}, {"quorvane_backup", "true"}};
        f.content = QByteArray::fromStdString(zipOf(json));
        return google.addFile(f);
    }
};

TEST_F(BackupServiceTest, BackupIsOneIndentedDocumentInAZipInQuorvaneBackups) {
    connectDrive();
    await(testing::task(companies->put(
        "companiesList_u1",
        Value(Value::List{map({{"id", "c1"},
                               {"name", "Asha's Traders"},
                               {"logoBytes", Value(Value::Bytes{1, 2, 3, 255})},
                               {"createdAt", Value(nestra::DateTime{kLogoTime, false, false})}})}))));
    add(map({{"userUid", "u1"}, {"invoiceNo", "1"}, {"date", "05/03/2025"}, {"customerName", "Ravi"}, {"qty", 2},
             {"price", 10.5}, {"items", Value(Value::List{})}, {"productId", nullptr}}));
    add(invoice("u2", "9", "inv_other"));

    clock::FakeClock clock(kBackupTime);
    const QString name = await(service->createAndUploadBackup());
    EXPECT_EQ(name, "quorvane_backup_2025-03-05_09-07-03.zip");

    // Folders: "Quorvane" in the root, "Backups" inside it.
    ASSERT_EQ(google.folders("Quorvane").size(), 1);
    ASSERT_EQ(google.folders("Backups").size(), 1);
    EXPECT_TRUE(google.folders("Quorvane")[0].parents.isEmpty());
    EXPECT_EQ(google.folders("Backups")[0].parents, QStringList{google.folders("Quorvane")[0].id});

    // The upload's metadata and content.
    const QList<FakeDriveFile> files = google.files();
    const FakeDriveFile* file = nullptr;
    for (const auto& f : files)
        if (f.name == name) file = &f;
    ASSERT_TRUE(file);
    EXPECT_EQ(file->mimeType, "application/zip");
    EXPECT_EQ(file->description, "Quorvane manual backup - u1");
    EXPECT_EQ(file->parents, QStringList{google.folders("Backups")[0].id});
    EXPECT_EQ(file->appProperties,
              (QMap<QString, QString>{{"quorvane_backup", "true"}, {"backup_version", "1"}, {"uid", "u1"}}));
    const std::string zip = file->content.toStdString();
    const auto json = backupzip::readEntry(zip, "quorvane_backup.json", 1 << 20);
    ASSERT_TRUE(json);
    QFile golden(QStringLiteral(QUORVANE_TEST_DATA "/backup/document.json"));
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
    EXPECT_EQ(*json, golden.readAll().toStdString());

    EXPECT_EQ(preferences->getString("quorvane_last_backup_name"), name);
    EXPECT_EQ(preferences->getString("quorvane_last_backup_time"), "2025-03-05T09:07:03.000");

    // The next backup finds both folders again and adds a second file.
    clock.advance(1'000'000);
    EXPECT_EQ(await(service->createAndUploadBackup()), "quorvane_backup_2025-03-05_09-07-04.zip");
    EXPECT_EQ(google.folders("Quorvane").size(), 1);
    EXPECT_EQ(google.folders("Backups").size(), 1);
}

TEST_F(BackupServiceTest, ReplaceRestoresTheBackupRecordByRecordAndKeepsOtherUsersData) {
    connectDrive();
    storeFixture();
    const std::vector<Value> before = invoicesOf("u1");
    const Value companiesBefore = companyList("u1");
    const QString id = backUp();

    // Changes after the backup: one invoice edited, one added, the companies replaced.
    await(testing::task(invoices->putAt(0, invoice("u1", "1", "inv_a", "Edited"))));
    add(invoice("u1", "4", "inv_new"));
    await(testing::task(companies->put("companiesList_u1", Value(Value::List{map({{"id", "c9"}})}))));

    QSignalSpy restored(service.get(), &GoogleDriveBackupService::restored);
    const RestoreResult result = await(service->restoreBackup(id, false));
    EXPECT_EQ(result.companies, 2);
    EXPECT_EQ(result.invoices, 3);
    EXPECT_EQ(restored.count(), 1);
    EXPECT_EQ(service->restoreCount(), 1u);

    // Same records, same kinds (bytes stay bytes, date-times date-times, date-like text text).
    EXPECT_EQ(invoicesOf("u1"), before);
    EXPECT_EQ(companyList("u1"), companiesBefore);
    EXPECT_TRUE(invoicesOf("u1")[0]["companyLogoBytes"].isBytes());
    EXPECT_TRUE(invoicesOf("u1")[0]["stockAppliedAt"].isDateTime());
    EXPECT_TRUE(invoicesOf("u1")[0]["createdAt"].isString());
    EXPECT_EQ(invoicesOf("u2").size(), 1u);
    EXPECT_EQ(companyList("u2"), Value(Value::List{map({{"id", "x"}})}));
    EXPECT_EQ(invoices->length(), 5u);  // 3 restored, the other user's, the non-record

    // The files say the same.
    reopen();
    EXPECT_EQ(invoicesOf("u1"), before);

    // A backup without companies and invoices leaves the user with none.
    const QString empty = putBackup(R"({"uid":"u1","companies":[],"invoices":[]})");
    const RestoreResult none = await(service->restoreBackup(empty, false));
    EXPECT_EQ(none.companies, 0);
    EXPECT_EQ(none.invoices, 0);
    EXPECT_TRUE(invoicesOf("u1").empty());
    EXPECT_EQ(companyList("u1"), Value(Value::List{}));
    EXPECT_EQ(invoicesOf("u2").size(), 1u);
}

TEST_F(BackupServiceTest, MergeAddsOnlyWhatIsMissingAndTwiceAddsNothing) {
    connectDrive();
    storeFixture();
    const QString id = backUp();

    // Locally: invoice 2 gone; invoice 1 re-numbered (same sync id: the same record, edited);
    // a company with the backup's name but a new id; the id-less company gone.
    const std::vector<Value> full = invoicesOf("u1");
    await(testing::task(invoices->putAt(2, invoice("u2", "0", "moved"))));  // was u1's invoice 2
    await(testing::task(invoices->putAt(0, invoice("u1", "1-R", "inv_a"))));
    await(testing::task(companies->put("companiesList_u1",
                                       Value(Value::List{map({{"id", "c1"}, {"name", "Asha Traders"}}),
                                                         map({{"id", "c2"}, {"name", "Asha Traders"}})}))));

    const RestoreResult first = await(service->restoreBackup(id, true));
    EXPECT_EQ(first.companies, 1);  // the id-less one; c1 is there already
    EXPECT_EQ(first.invoices, 1);   // invoice 2; invoice 1 is there under its sync id
    const Value::List list = companyList("u1").asList();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["name"], Value("Asha Traders"));
    EXPECT_FALSE(list[0].asMap().contains(std::string_view("logoBytes")));  // the local c1 kept as it was
    EXPECT_EQ(list[2], map({{"name", "No Id Co"}}));
    std::multiset<std::string> syncIds;
    for (const auto& v : invoicesOf("u1")) syncIds.insert(v["syncId"].asString());
    EXPECT_EQ(syncIds, (std::multiset<std::string>{"inv_a", "inv_b", "inv_c"}));
    EXPECT_EQ(invoicesOf("u1").back(), full[1]);  // added as it was backed up

    const RestoreResult second = await(service->restoreBackup(id, true));
    EXPECT_EQ(second.companies, 0);
    EXPECT_EQ(second.invoices, 0);
    EXPECT_EQ(invoicesOf("u1").size(), 3u);

    // A company with a new id is added even with a known name; an invoice with a known number,
    // date and customer is skipped even when its lines differ.
    Value other = invoice("u1", "2", "inv_z", "Meena");
    const QString crafted = putBackup(
        R"({"uid":"u1","companies":[{"id":"c3","name":"Asha Traders"}],"invoices":[)" +
        json::stringify(GoogleDriveBackupService::normalize(other)) + "]}");
    const RestoreResult third = await(service->restoreBackup(crafted, true));
    EXPECT_EQ(third.companies, 1);
    EXPECT_EQ(third.invoices, 0);
}

TEST_F(BackupServiceTest, AnotherAccountsBackupIsNeitherListedNorRestored) {
    connectDrive();
    storeFixture();
    const QString own = backUp();
    // Another account sharing the Drive uploads later into the same folder.
    uid = "u2";
    const QString theirs = backUp();
    uid = "u1";
    const auto latest = await(service->getLatestBackup());
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->id, own);

    const Entries invoicesBefore = entries(invoices);
    const Entries companiesBefore = entries(companies);
    EXPECT_EQ(errorOf(service->restoreBackup(theirs, false)), "This backup belongs to a different Quorvane account.");
    EXPECT_EQ(errorOf(service->restoreBackup(theirs, true)), "This backup belongs to a different Quorvane account.");
    EXPECT_EQ(entries(invoices), invoicesBefore);
    EXPECT_EQ(entries(companies), companiesBefore);

    // Signed out: nothing is asked of Drive.
    uid.reset();
    EXPECT_EQ(errorOf(service->restoreBackup(own, false)), "Login user not found. Please login again.");
    EXPECT_EQ(errorOf(service->createAndUploadBackup()), "Login user not found. Please login again.");
}

TEST_F(BackupServiceTest, MalformedBackupsAreRefusedAndChangeNothing) {
    struct Case {
        const char* name;
        std::string zip;  // the downloaded bytes
        const char* error;  // the start of the message
    };
    const std::string valid = R"({"uid":"u1","companies":[],"invoices":[]})";
    const std::string bigEntry = R"({"uid":"u1","pad":")" + std::string(5000, 'x') + R"("})";
    const Case cases[] = {
        {"not a zip", "plain text, not an archive", "Invalid Quorvane backup: the file is not a readable zip archive"},
        {"zip without the entry", backupzip::create("other.json", valid, 0), "Invalid Quorvane backup: backup JSON not found."},
        {"empty entry", zipOf(""), "Backup JSON is empty."},
        {"not JSON", zipOf("{\"uid\": "), ""},
        {"a JSON list", zipOf("[1, 2]"), "Invalid Quorvane backup format."},
        {"companies not a list", zipOf(R"({"uid":"u1","companies":{"id":"c1"},"invoices":[]})"),
         "Invalid Quorvane backup format: \"companies\" is not a list."},
        {"invoices a text", zipOf(R"({"uid":"u1","companies":[],"invoices":"all"})"),
         "Invalid Quorvane backup format: \"invoices\" is not a list."},
        {"no uid", zipOf(R"({"companies":[],"invoices":[]})"), "This backup belongs to a different Quorvane account."},
        {"entry over the bound", zipOf(bigEntry), "Invalid Quorvane backup: the backup JSON unpacks to more than 4096 bytes."},
    };
    close();
    open(BackupLimits{4096});
    connectDrive();
    storeFixture();
    const Entries invoicesBefore = entries(invoices);
    const Entries companiesBefore = entries(companies);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDriveFile f;
        f.name = "bad.zip";
        f.mimeType = "application/zip";
        f.content = QByteArray::fromStdString(c.zip);
        const QString id = google.addFile(f);
        for (bool merge : {false, true}) {
            const std::string error = errorOf(service->restoreBackup(id, merge));
            EXPECT_FALSE(error.empty());
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        }
        EXPECT_EQ(entries(invoices), invoicesBefore);
        EXPECT_EQ(entries(companies), companiesBefore);
    }
    EXPECT_EQ(service->restoreCount(), 0u);
    // The same data well-formed is taken.
    EXPECT_EQ(await(service->restoreBackup(putBackup(valid), true)).invoices, 0);
}

TEST_F(BackupServiceTest, OversizedDownloadIsRefused) {
    close();
    open({}, 64 * 1024);
    connectDrive();
    storeFixture();
    const Entries before = entries(invoices);
    FakeDriveFile f;
    f.name = "huge.zip";
    f.mimeType = "application/zip";
    f.content = QByteArray(200 * 1024, 'z');
    const std::string error = errorOf(service->restoreBackup(google.addFile(f), false));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(entries(invoices), before);
}

// Which write of a replace restore fails.
struct FailurePoint {
    const char* name;
    const char* box;
    int nth;
    bool backupAdded;  // the backup's records were written before the failure
};

TEST_F(BackupServiceTest, AReplaceThatFailsPartWayLosesNoRecord) {
    const FailurePoint points[] = {
        {"adding the backup's invoices", "invoicesbox", 1, false},
        {"writing the company list", "companybox", 1, true},
        {"removing the old invoices", "invoicesbox", 2, true},
    };
    for (const FailurePoint& point : points) {
        SCOPED_TRACE(point.name);
        close();
        open();
        connectDrive();
        storeFixture();
        const QString id = backUp();
        // After the backup: one invoice only local, one only in the backup.
        add(invoice("u1", "5", "inv_local"));
        await(testing::task(invoices->putAt(2, invoice("u2", "7", "inv_moved"))));  // u1's inv_b leaves the store
        const Value companiesBefore = companyList("u1");

        fs->inject({nestra::FaultOp::Write, point.nth, EIO, 0, false, fileSuffix(point.box)});
        const std::string error = errorOf(service->restoreBackup(id, false));
        EXPECT_EQ(error.rfind("NestraError: ", 0), 0u) << error;
        EXPECT_EQ(service->restoreCount(), 1u);  // screens reload whatever was written

        const auto check = [&] {
            std::set<std::string> present;
            for (const auto& v : invoicesOf("u1")) present.insert(v["syncId"].asString());
            // Every record stored before is still stored; the backup's once they were added.
            for (const char* sync : {"inv_a", "inv_c", "inv_local"}) EXPECT_TRUE(present.contains(sync)) << sync;
            EXPECT_EQ(present.contains("inv_b"), point.backupAdded);
            EXPECT_EQ(invoicesOf("u2").size(), 2u);
            const Value list = companyList("u1");
            EXPECT_EQ(list.listSize(), 2u);
        };
        check();
        reopen();
        check();
        fs->clearFaults();
    }
}

// A LAN merge adds an invoice while a restore of more than one write's worth of invoices waits
// between two of its writes: the restore's later writes go under keys past it.
TEST_F(BackupServiceTest, AnInvoiceAddedBetweenTheRestoresWritesKeepsItsKey) {
    constexpr int kCount = 700;  // two of the restore's writes
    std::string json = R"({"uid":"u1","companies":[],"invoices":[)";
    for (int i = 0; i < kCount; ++i) {
        if (i > 0) json += ',';
        json += json::stringify(
            GoogleDriveBackupService::normalize(invoice("u1", std::to_string(i).c_str(), ("b" + std::to_string(i)).c_str())));
    }
    json += "]}";
    const QByteArray zip = QByteArray::fromStdString(zipOf(json));
    for (const bool merge : {false, true}) {
        SCOPED_TRACE(merge ? "merge" : "replace");
        close();
        open();
        add(invoice("u1", "old", "inv_old"));
        std::optional<nestra::Future<uint32_t>> peerWrite;
        nestra::Subscription watch = invoices->watch([&](const nestra::BoxEvent&) {
            if (!peerWrite) peerWrite = invoices->add(invoice("u1", "peer", "inv_peer", "From LAN"));
        });
        const RestoreResult result = await(service->restoreDownloaded(zip, merge));
        ASSERT_TRUE(peerWrite);
        await(testing::task(std::move(*peerWrite)));
        watch.cancel();

        EXPECT_EQ(result.invoices, kCount);
        std::set<std::string> syncIds;
        for (const Value& v : invoicesOf("u1")) syncIds.insert(v["syncId"].asString());
        EXPECT_TRUE(syncIds.contains("inv_peer")) << "the merge's invoice was overwritten";
        EXPECT_EQ(syncIds.contains("inv_old"), merge);
        EXPECT_EQ(invoices->length(), kCount + (merge ? 2u : 1u));
        reopen();
        EXPECT_EQ(invoices->length(), kCount + (merge ? 2u : 1u));
    }
}

TEST_F(BackupServiceTest, LastBackupInfoAndAccount) {
    connectDrive();
    // Nothing anywhere: none (the folders are made on the way).
    EXPECT_FALSE(await(service->getLastBackupInfo()));
    EXPECT_EQ(google.folders("Backups").size(), 1);
    // A backup in Drive only: its name and creation time in UTC.
    FakeDriveFile f;
    f.name = "quorvane_backup_2025-03-05_09-07-03.zip";
    f.mimeType = "application/zip";
    f.parents = {google.folders("Backups")[0].id};
    f.appProperties = {{"uid", "u1"}};
    f.createdTime = "2025-03-05T03:37:03.000Z";
    google.addFile(f);
    const auto fromDrive = await(service->getLastBackupInfo());
    ASSERT_TRUE(fromDrive);
    EXPECT_EQ(fromDrive->name, f.name);
    EXPECT_EQ(fromDrive->time, "2025-03-05T03:37:03.000Z");
    // This device's record comes first.
    preferences->setString("quorvane_last_backup_name", "mine.zip");
    const auto mine = await(service->getLastBackupInfo());
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->name, "mine.zip");
    EXPECT_EQ(mine->time, "");

    EXPECT_EQ(await(service->getConnectedAccountEmail()), "asha@example.com");
    google.user = QJsonObject{{"displayName", "Asha Traders"}};
    EXPECT_EQ(await(service->getConnectedAccountEmail()), "Asha Traders");
    google.user = QJsonObject{};
    EXPECT_FALSE(await(service->getConnectedAccountEmail()));
}

TEST(BackupDocument, NormalisationTable) {
    struct Case {
        const char* name;
        Value stored;
        const char* json;  // the normalised value as JSON
        Value restored;    // what denormalising the JSON gives
    };
    const Case cases[] = {
        {"bytes", Value(Value::Bytes{0, 1, 255}), R"({"__quorvane_type":"bytes","base64":"AAH/"})",
         Value(Value::Bytes{0, 1, 255})},
        {"int list of bytes", Value(Value::IntList{1, 2}), R"({"__quorvane_type":"bytes","base64":"AQI="})",
         Value(Value::Bytes{1, 2})},
        {"int list beyond bytes", Value(Value::IntList{1, 300}), "[1,300]", Value(Value::List{Value(1), Value(300)})},
        {"local date-time", Value(nestra::DateTime{kLogoTime, false, false}),
         R"({"__quorvane_type":"datetime","value":"2024-01-02T10:00:00.000"})", Value(nestra::DateTime{kLogoTime, false, false})},
        {"UTC date-time", Value(nestra::DateTime{kLogoTime, true, false}),
         R"({"__quorvane_type":"datetime","value":"2024-01-02T04:30:00.000Z"})", Value(nestra::DateTime{kLogoTime, true, false})},
        {"map with an int key", Value(Value::Map{{Value(7), Value("x")}}), R"({"7":"x"})", map({{"7", "x"}})},
        {"double stays double", Value(2.0), "2.0", Value(2.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Value normal = GoogleDriveBackupService::normalize(c.stored);
        EXPECT_EQ(json::stringify(normal), c.json);
        EXPECT_EQ(GoogleDriveBackupService::denormalize(json::parse(c.json)), c.restored);
    }
    // Tagged maps whose payload is malformed stay maps.
    for (const char* text : {R"({"__quorvane_type":"bytes","base64":"not base64!"})",
                             R"({"__quorvane_type":"datetime","value":5})"}) {
        EXPECT_EQ(GoogleDriveBackupService::denormalize(json::parse(text)), json::parse(text)) << text;
    }
    // A tagged date-time whose text does not parse becomes that text.
    EXPECT_EQ(GoogleDriveBackupService::denormalize(json::parse(R"({"__quorvane_type":"datetime","value":"soon"})")),
              Value("soon"));
}

}  // namespace
}  // namespace quorvane
