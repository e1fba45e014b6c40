/*
 * Exercises LocalNestraSyncService against a real store on a test device: building a user's
 * payload from the boxes, upgrading legacy ledger entries, saving and clearing the pending record,
 * passing desktop exchanges to a merge function, and serving paged snapshot sessions. DataSideTest
 * gives the service a user function and a clock that read its own `user` and `now` fields on every
 * call, so a test switches the signed-in user or moves time just by assigning them between calls.
 * SnapshotTest stores 250 products and starts one session in SetUp. The last test builds its own
 * service with a small page byte limit.
 */
#include "services/lan_sync/local_nestra_sync_service.h"

#include <cmath>
#include <mutex>
#include <regex>
#include <thread>

#include "lan_sync/lan_test_support.h"
#include "models/company_model.h"
#include "io/faulty_file_system.h"
#include "util/errors.h"
#include "util/value_text.h"

namespace quorvane {
namespace {

using nestra::Value;
using testing::errorOf;

constexpr int64_t kNow = 1'709'627'829'000'000;  // 2024-03-05T14:07:09 local
// Clock values are microseconds: the expiry test adds 900 of these for 900 seconds and then a
// single unit to cross the limit.
constexpr int64_t kSecond = 1'000'000;

// A well-formed product of user `uid` in company c1; callers choose the box key, which for a
// wanted record starts with the user and company.
Value product(const std::string& id, const std::string& uid = "u1") {
    return Value::Map{{"id", id}, {"userUid", uid}, {"companyId", "c1"}, {"name", "P" + id}, {"currentStock", 5.0}};
}

class DataSideTest : public ::testing::Test {
protected:
    // The lambdas capture `this` and read `user` and `now` when called. The fields must be
    // declared before `service` so they, and the device whose engine the service uses, exist when
    // it is built.
    DataSideTest() : service(*device.engine, [this] { return user; }, options()) {}
    // The cap of 3 snapshots per user is what AUserKeepsAtMostTheCappedNumberOfSessions counts
    // against.
    LocalNestraSyncService::Options options() {
        LocalNestraSyncService::Options o;
        o.clock = [this] { return now; };
        o.maxSnapshotsPerUser = 3;
        return o;
    }
    Value build(const std::string& uid = "u1") { return testing::await(service.desktopSnapshot(uid)); }
    Value handle(Value request) { return testing::await(service.handleDesktopExchange(std::move(request))); }
    // errorOf yields an empty text when the exchange succeeds, which the session-cap test uses to
    // tell kept sessions from dropped ones.
    std::string handleError(Value request) { return errorOf(service.handleDesktopExchange(std::move(request))); }

    testing::Device device;
    std::string user = "u1";
    int64_t now = kNow;
    LocalNestraSyncService service;
};

// Version 2 and all four lists appear even with no data. The device id is stored under a reserved
// key of the ledger box, and a second build must find and keep it rather than make another.
TEST_F(DataSideTest, AUserWithNothingGetsFourEmptyListsAndTheDeviceIdIsMadeOnce) {
    EXPECT_EQ(json::stringify(build()),
              R"({"version":2,"uid":"u1","companies":[],"products":[],"invoices":[],"stockLedger":[]})");
    const Value deviceId = device.box("stockLedgerBox").get("_quorvane_sync_device_id");
    ASSERT_TRUE(deviceId.isString());
    EXPECT_TRUE(std::regex_match(deviceId.asString(), std::regex("device_[0-9]+_[0-9a-f]{16}")));
    build();
    EXPECT_EQ(device.box("stockLedgerBox").get("_quorvane_sync_device_id"), deviceId);
}

// u1's company list keeps its order and drops only the non-map entry; the u2 list, the u2 product
// and the non-map "junk" product are left out.
TEST_F(DataSideTest, OnlyTheUsersWellFormedRecordsAreInThePayload) {
    device.put("companyBox", companyListKey("u1"),
               Value::List{Value::Map{{"id", "c1"}, {"name", "A"}}, Value("not a map"), Value::Map{{"id", "c2"}}});
    device.put("companyBox", companyListKey("u2"), Value::List{Value::Map{{"id", "c9"}}});
    device.put("productsBox", "u1_c1_p1", product("p1"));
    device.put("productsBox", "u2_c1_p2", product("p2", "u2"));
    device.put("productsBox", "junk", Value("text"));
    // Each row's `sent` flag says whether that invoice belongs in the payload: only row 0 has user
    // u1, a non-empty text syncId and a companyId; the others lack one of these (an empty syncId,
    // no companyId, user u2, a numeric syncId).
    const struct {
        int key;
        Value invoice;
        bool sent;
    } invoices[] = {
        {0, Value::Map{{"userUid", "u1"}, {"syncId", "inv_1"}, {"companyId", "c1"}}, true},
        {1, Value::Map{{"userUid", "u1"}, {"syncId", ""}, {"companyId", "c1"}}, false},
        {2, Value::Map{{"userUid", "u1"}, {"syncId", "inv_3"}}, false},
        {3, Value::Map{{"userUid", "u2"}, {"syncId", "inv_4"}, {"companyId", "c1"}}, false},
        {4, Value::Map{{"userUid", "u1"}, {"syncId", 5}, {"companyId", "c1"}}, false},
    };
    for (const auto& i : invoices) device.put("invoicesBox", i.key, i.invoice);

    const Value payload = build();
    EXPECT_EQ(json::stringify(payload["companies"]), R"([{"id":"c1","name":"A"},{"id":"c2"}])");
    EXPECT_EQ(json::stringify(payload["products"]), json::stringify(Value::List{product("p1")}));
    Value::List sent;
    for (const auto& i : invoices)
        if (i.sent) sent.push_back(i.invoice);
    EXPECT_EQ(json::stringify(payload["invoices"]), json::stringify(Value(sent)));
}

// An entry of the user with no eventId gets one made from the device id and its own key, is marked
// not sync-eligible with a legacy origin, and is written back to the box. A second build must give
// the same list, so the id is stable; u2's entry is neither sent nor changed.
TEST_F(DataSideTest, LegacyLedgerEntriesGetAStableEventIdWrittenBackOnce) {
    device.put("stockLedgerBox", "_quorvane_sync_device_id", "device_1_abc");
    device.put("stockLedgerBox", "old1", Value::Map{{"userUid", "u1"}, {"productId", "p1"}, {"change", -2.0}});
    device.put("stockLedgerBox", "new1", Value::Map{{"userUid", "u1"}, {"eventId", "stock_9_x"}, {"syncEligible", true}});
    device.put("stockLedgerBox", "other", Value::Map{{"userUid", "u2"}, {"productId", "p1"}});

    const Value first = build();
    // Two, not three: the u2 entry is filtered out by user.
    ASSERT_EQ(first["stockLedger"].asList().size(), 2u);
    const Value& upgraded = first["stockLedger"].asList()[1];
    EXPECT_EQ(json::stringify(upgraded),
              R"({"userUid":"u1","productId":"p1","change":-2.0,"eventId":"legacy_device_1_abc_old1","syncEligible":false,"syncOrigin":"legacy-history"})");
    EXPECT_EQ(device.box("stockLedgerBox").get("old1"), upgraded);
    EXPECT_EQ(json::stringify(build()["stockLedger"]), json::stringify(first["stockLedger"]));
    EXPECT_FALSE(device.box("stockLedgerBox").get("other")["eventId"].isString()) << "another user's entry is left alone";
}

// Writes by other code land while the upgrade is under way; the payload must reflect each record
// as it then stands, and the upgrade must not overwrite those writes.
TEST_F(DataSideTest, LegacyEntriesWrittenByOthersWhileOneIsUpgradedAreTakenAsTheyThenStand) {
    device.put("stockLedgerBox", "_quorvane_sync_device_id", "device_1_abc");
    for (const char* key : {"a", "b", "c", "d"})
        device.put("stockLedgerBox", key, Value::Map{{"userUid", "u1"}, {"productId", key}});
    // As the first upgrade lands, other code gives "b" an id of its own, moves "c" to another
    // user and removes "d".
    const Value edited = Value::Map{{"userUid", "u1"}, {"productId", "b"}, {"eventId", "stock_1_b"}};
    nestra::Box& ledger = device.box("stockLedgerBox");
    bool edits = false;
    auto watch = ledger.watch([&](const nestra::BoxEvent&) {
        // std::exchange returns the old flag, so the edits run only on the first box event; the
        // puts and delete below raise events of their own, which return here.
        if (std::exchange(edits, true)) return;
        ledger.put("b", edited);
        ledger.put("c", Value::Map{{"userUid", "u2"}, {"productId", "c"}});
        ledger.deleteKey("d");
    });
    const Value built = build();
    ASSERT_TRUE(edits);
    const Value::List& events = built["stockLedger"].asList();
    // "a" comes back upgraded and "b" as edited; "c" is dropped for now belonging to u2, and "d"
    // for being gone.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["eventId"], Value("legacy_device_1_abc_a"));
    EXPECT_EQ(events[1], edited);
    EXPECT_EQ(ledger.get("b"), edited) << "not overwritten by an upgrade of what it was before";
    EXPECT_EQ(ledger.get("c")["userUid"], Value("u2"));
    EXPECT_FALSE(ledger.containsKey("d"));
}

// buildMobileChanges takes the user from the service's user function and fails when that gives an
// empty text.
TEST_F(DataSideTest, BuildingForTheSignedInUserNeedsOne) {
    user = "";
    EXPECT_EQ(errorOf(service.buildMobileChanges()), "Mobile पर पहले Quorvane में Login करें।");
    user = "u1";
    EXPECT_EQ(testing::await(service.buildMobileChanges())["uid"].asString(), "u1");
}

// A payload without a uid is refused and writes nothing. A second save replaces the record stored
// under the uid, so only the later queue id remains.
TEST_F(DataSideTest, APendingRecordIsClearedOnlyByTheRunThatSavedIt) {
    EXPECT_EQ(errorOf(service.savePendingMobileChanges(Value::Map{{"version", 2}})),
              "Pending Sync के लिए User UID उपलब्ध नहीं है।");
    EXPECT_EQ(device.box("pendingSyncBox").length(), 0u);

    const Value payload = build();
    const std::string earlier = testing::await(service.savePendingMobileChanges(payload));
    const std::string later = testing::await(service.savePendingMobileChanges(payload));
    EXPECT_TRUE(std::regex_match(later, std::regex("pending_[0-9]+_[0-9a-f]{16}")));
    const Value stored = device.box("pendingSyncBox").get("u1");
    // savedAt is the fixture clock rendered as text with milliseconds.
    EXPECT_EQ(json::stringify(stored), json::stringify(Value::Map{
                                           {"queueId", later}, {"savedAt", "2024-03-05T14:07:09.000"}, {"payload", payload}}));

    // A stale queue id, an empty uid or an empty queue id must each leave the record in place;
    // only the uid with the current queue id removes it.
    testing::await(service.clearPendingMobileChanges("u1", earlier));
    testing::await(service.clearPendingMobileChanges("", later));
    testing::await(service.clearPendingMobileChanges("u1", ""));
    EXPECT_TRUE(device.box("pendingSyncBox").get("u1").isMap());
    testing::await(service.clearPendingMobileChanges("u1", later));
    EXPECT_EQ(device.box("pendingSyncBox").length(), 0u);
}

// A company's pending record is one large value: the store writes it to the file from its worker,
// not from the event loop, and it reads back in the same form from the file.
TEST_F(DataSideTest, ALargePendingRecordIsWrittenOffTheLoopAndReadsBack) {
    // 2000 products make the payload large enough to be the case under test; putAll stores them in
    // one task.
    std::vector<std::pair<nestra::StoreKey, Value>> products;
    for (int i = 0; i < 2000; ++i) products.emplace_back("u1_c1_p" + std::to_string(i), product("p" + std::to_string(i)));
    testing::await(testing::task(device.box("productsBox").putAll(std::move(products))));
    const Value payload = build();

    // The hook runs on whichever thread touches the file, so writer ids are gathered under a
    // mutex. Exactly one write to the pending box's file is expected, and from a thread other than
    // the test's own.
    auto files = std::dynamic_pointer_cast<nestra::FaultyFileSystem>(device.engine->fileSystem());
    ASSERT_TRUE(files);
    std::mutex mutex;
    std::vector<std::thread::id> writers;
    files->onCall = [&](nestra::FaultOp op, const std::string& path) {
        if (op != nestra::FaultOp::Write || path.find("pendingsyncbox.nestra") == std::string::npos) return;
        std::lock_guard lock(mutex);
        writers.push_back(std::this_thread::get_id());
    };
    const std::string queueId = testing::await(service.savePendingMobileChanges(payload));
    files->onCall = nullptr;
    ASSERT_EQ(writers.size(), 1u);
    EXPECT_NE(writers[0], std::this_thread::get_id());

    // Closing and reopening the box makes the get read the record from its file rather than from
    // memory.
    testing::await(testing::task(device.box("pendingSyncBox").close()));
    testing::await(testing::task(device.engine->openBox("pendingSyncBox")));
    const Value stored = device.box("pendingSyncBox").get("u1");
    EXPECT_EQ(stored, (Value::Map{{"queueId", queueId}, {"savedAt", "2024-03-05T14:07:09.000"}, {"payload", payload}}));
}

// An empty signed-in user is refused first; a request whose uid differs, including a missing uid,
// gets the account-mismatch error, and no snapshot session is made by any of them.
TEST_F(DataSideTest, ExchangesNeedTheSignedInUsersUid) {
    user = "";
    EXPECT_EQ(handleError(Value::Map{{"uid", ""}}), "Desktop पर पहले Quorvane में Login करें।");
    user = "u1";
    EXPECT_EQ(handleError(Value::Map{{"uid", "u2"}, {"operation", "snapshotStart"}}),
              "Mobile और Desktop पर अलग User Account Login है।");
    EXPECT_EQ(handleError(Value::Map{}), "Mobile और Desktop पर अलग User Account Login है।");
    EXPECT_EQ(service.snapshotSessionCount(), 0u);
}

// A pushBatch is passed to the merge but answered with a plain acceptance; a request with no
// operation is a whole payload, and the merge's own result is returned. textOrEmpty records the
// missing operation as "".
TEST_F(DataSideTest, PushesGoToTheMergeAndAWholePayloadGetsItsResult) {
    std::vector<std::string> merged;
    service.setDesktopMerge([&](Value payload) -> QCoro::Task<Value> {
        merged.push_back(textOrEmpty(payload["operation"]));
        co_return Value::Map{{"merged", true}};
    });
    EXPECT_EQ(json::stringify(handle(Value::Map{{"uid", "u1"}, {"operation", "pushBatch"}, {"batchIndex", 7}})),
              R"({"accepted":true})");
    EXPECT_EQ(json::stringify(handle(Value::Map{{"uid", "u1"}, {"products", Value::List{}}})), R"({"merged":true})");
    EXPECT_EQ(merged, (std::vector<std::string>{"pushBatch", ""}));
}

class SnapshotTest : public DataSideTest {
protected:
    void SetUp() override {
        // Ids run p000 to p249; the 8-byte buffer fits the longest with its terminator.
        for (int i = 0; i < 250; ++i) {
            char id[8];
            std::snprintf(id, sizeof id, "p%03d", i);
            device.put("productsBox", std::string("u1_c1_") + id, product(id));
        }
        // The start reply names the collections in the order a puller reads them and carries the
        // payload version.
        const Value start = handle(Value::Map{{"uid", "u1"}, {"operation", "snapshotStart"}});
        snapshotId = start["snapshotId"].asString();
        EXPECT_TRUE(std::regex_match(snapshotId, std::regex("snapshot_[0-9]+_[0-9a-f]{16}")));
        EXPECT_EQ(json::stringify(start["collections"]), R"(["companies","products","invoices","stockLedger"])");
        EXPECT_EQ(start["version"], Value(2));
    }
    Value pageRequest(Value collection, Value offset, Value limit = 100) {
        return Value::Map{{"uid", "u1"},         {"operation", "snapshotPage"}, {"snapshotId", snapshotId},
                          {"collection", collection}, {"offset", offset},       {"limit", limit}};
    }
    std::string snapshotId;
};

TEST_F(SnapshotTest, PagesHoldAtMostTheLimitAndTheLastIsDone) {
    struct Page {
        int64_t offset;
        size_t items;
        int64_t next;
        bool done;
    };
    // With limit 100 over 250 products: offsets 0 and 100 give full pages, 200 gives the last 50
    // and done, and 250 (equal to the count) is still allowed and gives an empty done page.
    for (const Page& p : {Page{0, 100, 100, false}, Page{100, 100, 200, false}, Page{200, 50, 250, true},
                          Page{250, 0, 250, true}}) {
        const Value page = handle(pageRequest("products", p.offset));
        EXPECT_EQ(page["items"].asList().size(), p.items) << p.offset;
        EXPECT_EQ(page["nextOffset"], Value(p.next)) << p.offset;
        EXPECT_EQ(page["done"], Value(p.done)) << p.offset;
    }
    // A limit of 1000 returns all 250, so the default byte limit does not cut this page.
    EXPECT_EQ(handle(pageRequest("products", 0, 1000))["items"].asList().size(), 250u);
    EXPECT_EQ(json::stringify(handle(pageRequest("invoices", 0))), R"({"items":[],"nextOffset":0,"done":true})");
    // Changes after the start are not in the snapshot.
    device.put("productsBox", "u1_c1_zzz", product("zzz"));
    // The product stored after the start is not in the session, so the page at 200 still has 50
    // items.
    EXPECT_EQ(handle(pageRequest("products", 200))["items"].asList().size(), 50u);
}

// A page's reply text is its encoding, byte for byte, whether its records' texts were made when
// the snapshot started or when the page was read; a record that cannot be encoded fails only the
// page that holds it, as it did before texts were made ahead.
TEST_F(SnapshotTest, PageTextsAreTheEncodedPagesAndAnUnencodableRecordFailsOnlyItsPage) {
    // Invoice 2 has a NaN total, which JSON cannot hold. Both invoices are stored after the SetUp
    // session started, so only the session started next holds them.
    device.put("invoicesBox", 1, Value::Map{{"userUid", "u1"}, {"syncId", "inv_1"}, {"companyId", "c1"}, {"total", 5.5}});
    device.put("invoicesBox", 2,
               Value::Map{{"userUid", "u1"}, {"syncId", "inv_2"}, {"companyId", "c1"}, {"total", std::nan("")}});
    const std::string first = snapshotId;
    snapshotId = handle(Value::Map{{"uid", "u1"}, {"operation", "snapshotStart"}})["snapshotId"].asString();
    const struct {
        const char* name;
        Value request;
        bool fails;
    } cases[] = {
        {"products, first page", pageRequest("products", 0), false},
        {"products, last page", pageRequest("products", 200), false},
        {"invoices before the faulty one", pageRequest("invoices", 0, 1), false},
        {"the faulty invoice", pageRequest("invoices", 1), true},
        {"an empty page", pageRequest("companies", 0), false},
    };
    // With limit 1 the page at offset 0 holds only invoice 1 and succeeds; the page at offset 1
    // holds invoice 2 and fails with the encoder's error. Each succeeding page's prepared text
    // must equal its encoding exactly.
    for (const auto& c : cases) {
        if (c.fails) {
            EXPECT_EQ(handleError(c.request), "JSON: NaN and infinity cannot be written") << c.name;
            continue;
        }
        const Value page = handle(c.request);
        EXPECT_EQ(service.resultText(page), std::optional<std::string>(json::stringify(page))) << c.name;
    }
    // The session started before the invoices were stored still reads its own records.
    snapshotId = first;
    const Value page = handle(pageRequest("products", 100));
    EXPECT_EQ(service.resultText(page), std::optional<std::string>(json::stringify(page)));
    EXPECT_EQ(handle(pageRequest("invoices", 0))["items"].asList().size(), 0u);
}

// Once a device has read the last page of the last collection, the records' texts are let go
// (a page's reply is then made from its records); a page read again after that is the same page,
// its reply made from texts made afresh.
TEST_F(SnapshotTest, AWholePullLetsGoOfThePageTextsAndPagesReadAgainAreTheSame) {
    // Companies is never read here, yet reaching the end of stockLedger is enough for the texts to
    // be dropped; resultText then gives nothing for the earlier page.
    const Value first = handle(pageRequest("products", 0));
    EXPECT_TRUE(service.resultText(first)) << "texts made when the snapshot started";
    EXPECT_EQ(handle(pageRequest("invoices", 0))["done"], Value(true));
    EXPECT_TRUE(service.resultText(first)) << "texts let go before the last collection";
    EXPECT_EQ(handle(pageRequest("stockLedger", 0))["done"], Value(true));
    EXPECT_FALSE(service.resultText(first)) << "texts kept after the whole pull";
    // After the drop, rereading a page gives the same items and a freshly made text equal to the
    // first page's encoding.
    const Value again = handle(pageRequest("products", 0));
    EXPECT_EQ(json::stringify(again), json::stringify(first));
    EXPECT_EQ(service.resultText(again), std::optional<std::string>(json::stringify(first)));
}

TEST_F(SnapshotTest, BadPageRequestsAreRefused) {
    struct Case {
        Value request;
        std::string message;
    };
    // Each bad request changes one field of a valid page request.
    Value::Map noId = pageRequest("products", 0).asMap();
    noId.set("snapshotId", "");
    Value::Map unknownId = pageRequest("products", 0).asMap();
    unknownId.set("snapshotId", "snapshot_1_0000000000000000");
    // A zero-valued double offset is refused like a string, so the offset must be an integer
    // value. Offset 251 is one past the 250 records and out of range, while 250 was allowed above.
    // An unknown id reads as an expired session.
    const std::vector<Case> cases = {
        {noId, "Snapshot page request गलत है।"},
        {pageRequest("orders", 0), "Snapshot page request गलत है।"},
        {pageRequest("products", -1), "Snapshot offset/limit सही नहीं है।"},
        {pageRequest("products", "0"), "Snapshot offset/limit सही नहीं है।"},
        {pageRequest("products", 0.0), "Snapshot offset/limit सही नहीं है।"},
        {pageRequest("products", 0, 0), "Snapshot offset/limit सही नहीं है।"},
        {pageRequest("products", 251), "Snapshot offset सीमा से बाहर है।"},
        {unknownId, "Snapshot session expire हो गया है। फिर से Sync करें।"},
    };
    for (const auto& c : cases) EXPECT_EQ(handleError(c.request), c.message) << json::stringify(c.request);
}

// Asking for u1's session as u2 gives the same expired message as an unknown id, so the session's
// existence is not revealed. At exactly 900 s of age the session is still served; one microsecond
// later it is refused and removed.
TEST_F(SnapshotTest, SessionsBelongToTheirUserAndExpireAfter900Seconds) {
    // The same desktop signed in as another user cannot read this user's session.
    user = "u2";
    Value::Map other = pageRequest("products", 0).asMap();
    other.set("uid", "u2");
    EXPECT_EQ(handleError(other), "Snapshot session expire हो गया है। फिर से Sync करें।");
    user = "u1";
    now += 900 * kSecond;
    EXPECT_EQ(handle(pageRequest("products", 0))["items"].asList().size(), 100u) << "900 s old is not yet expired";
    now += 1;
    EXPECT_EQ(handleError(pageRequest("products", 0)), "Snapshot session expire हो गया है। फिर से Sync करें।");
    EXPECT_EQ(service.snapshotSessionCount(), 0u);
}

// Five sessions started one second apart under a cap of 3 leave the newest three. Reading the
// empty companies collection is enough to tell whether a session still exists.
TEST_F(SnapshotTest, AUserKeepsAtMostTheCappedNumberOfSessions) {
    std::vector<std::string> ids{snapshotId};
    for (int i = 0; i < 4; ++i) {
        now += kSecond;
        ids.push_back(handle(Value::Map{{"uid", "u1"}, {"operation", "snapshotStart"}})["snapshotId"].asString());
    }
    EXPECT_EQ(service.snapshotSessionCount(), 3u);
    for (size_t i = 0; i < ids.size(); ++i) {
        snapshotId = ids[i];
        const bool kept = i >= 2;  // the oldest two made room
        EXPECT_EQ(handleError(pageRequest("companies", 0)).empty(), kept) << i;
    }
}

// The page byte limit is 2000, and notes of 150 + 13·i characters make records of different sizes.
// Each page must be non-empty and fit the limit, and if not done, adding the next page's first
// item must exceed the limit, so pages are filled as far as they can be.
TEST(SnapshotPages, StopAtTheByteLimitAndRefuseASingleRecordOverIt) {
    testing::Device device;
    LocalNestraSyncService::Options options;
    options.maxPageBytes = 2000;
    LocalNestraSyncService service(*device.engine, [] { return std::string("u1"); }, options);
    for (int i = 0; i < 20; ++i)
        device.put("invoicesBox", i,
                   Value::Map{{"userUid", "u1"}, {"syncId", "inv_" + std::to_string(i)}, {"companyId", "c1"},
                              {"note", std::string(static_cast<size_t>(150 + i * 13), 'n')}});
    const std::string id = testing::await(service.handleDesktopExchange(
        Value::Map{{"uid", "u1"}, {"operation", "snapshotStart"}}))["snapshotId"].asString();
    auto page = [&](int64_t offset) {
        return service.readSnapshotPage(Value::Map{{"snapshotId", id}, {"collection", "invoices"}, {"offset", offset}, {"limit", 100}},
                                        "u1");
    };
    int64_t offset = 0;
    size_t total = 0;
    for (bool done = false; !done;) {
        const Value p = page(offset);
        const Value::List& items = p["items"].asList();
        ASSERT_FALSE(items.empty());
        // The size is measured on a map holding only the items, without the reply's nextOffset and
        // done fields.
        EXPECT_LE(json::stringify(Value::Map{{"items", items}}).size(), 2000u);
        const int64_t next = p["nextOffset"].asInt();
        done = p["done"].asBool();
        if (!done) {
            Value::List more = items;
            more.push_back(page(next)["items"].asList()[0]);
            EXPECT_GT(json::stringify(Value::Map{{"items", more}}).size(), 2000u) << "the page stopped early";
        }
        total += items.size();
        offset = next;
    }
    EXPECT_EQ(total, 20u);

    // A 3000-character note cannot fit under the 2000-byte limit even alone; a new session is
    // started so it is included.
    device.put("invoicesBox", 99, Value::Map{{"userUid", "u1"}, {"syncId", "inv_big"}, {"companyId", "c1"}, {"note", std::string(3000, 'n')}});
    const std::string second = testing::await(service.handleDesktopExchange(
        Value::Map{{"uid", "u1"}, {"operation", "snapshotStart"}}))["snapshotId"].asString();
    // readSnapshotPage is called directly and synchronously with the uid; the page at offset 20
    // holds the oversized record and throws StateError rather than returning an empty page.
    EXPECT_THROW(service.readSnapshotPage(Value::Map{{"snapshotId", second}, {"collection", "invoices"}, {"offset", 20}, {"limit", 100}},
                                          "u1"),
                 StateError);
}

}  // namespace
}  // namespace quorvane
