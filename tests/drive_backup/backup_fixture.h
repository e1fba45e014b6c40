// A store with "companyBox" and "invoicesBox" over a file system that can be told to fail, a
// preferences file, a fake Google on loopback and a connected Drive service: what the backup
// service and the backup screen need.
#pragma once

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "drive_backup/fake_google.h"
#include "box/box.h"
#include "cloud/credential_store.h"
#include "io/faulty_file_system.h"
#include "nestra.h"
#include "nestra_ui/qt_executor.h"
#include "platform/preferences.h"
#include "services/drive_backup/google_drive_backup_service.h"
#include "services/drive_backup/google_drive_service.h"
#include "support/future_task.h"
#include "support/run_task.h"
#include "util/json.h"

namespace quorvane::testing {

using Entries = std::vector<std::pair<std::string, nestra::Value>>;

class BackupTest : public ::testing::Test {
protected:
    void SetUp() override { open(); }
    void TearDown() override { close(); }

    // Builds everything in dependency order: a fresh temporary directory, the failing-capable file
    // system, the engine rooted in that directory, both boxes, the preferences file, the Drive
    // service pointed at the fake Google's URLs, and last the backup service over engine, drive
    // and preferences. The default reply cap is 256 << 20 = 268,435,456 bytes. Tests that need
    // other limits or another credential store call close() and then this again.
    void open(BackupLimits limits = {}, qint64 maxReplyBytes = qint64{256} << 20) {
        _dir = std::make_unique<QTemporaryDir>();
        // ASSERT_TRUE in a void function only returns from open(), so after a failed directory the
        // later members stay unset.
        ASSERT_TRUE(_dir->isValid());
        fs = std::make_shared<nestra::FaultyFileSystem>();
        engine = std::make_unique<nestra::Nestra>(_executor, fs);
        engine->init(_dir->path().toStdString());
        companies = await(task(engine->openBox("companyBox")));
        invoices = await(task(engine->openBox("invoicesBox")));
        preferences = std::make_unique<platform::Preferences>(_dir->filePath("preferences.json"));
        cloud::Config config;
        config.googleDrive = {FakeGoogle::kClientId, FakeGoogle::kClientSecret};
        config.endpoints.googleOAuth = google.consentUrl();
        config.endpoints.googleToken = google.tokenUrl();
        config.endpoints.googleDrive = google.baseUrl();
        GoogleDriveOptions options;
        options.loopbackPort = 0;
        options.limits.callDeadlineMs = 5000;
        options.maxReplyBytes = maxReplyBytes;
        drive = std::make_unique<GoogleDriveService>(config, credentials, google.browser(), options);
        // The lambda reads uid on each call, so a test can reset uid after construction and the
        // service then sees no logged-in user.
        service = std::make_unique<GoogleDriveBackupService>(
            *engine, *drive, *preferences, [this] { return uid; }, limits);
    }

    // Tears down in reverse: the services go first because they hold references into the engine
    // and preferences. closeAll is awaited before the engine is destroyed. The engine check lets
    // close() run again after an earlier close(). The box pointers are left as they are and are
    // only usable between open() and close().
    void close() {
        service.reset();
        drive.reset();
        if (engine) await(task(engine->closeAll()));
        engine.reset();
    }

    // Runs the full consent flow through the fake browser, so it counts a browser open.
    void connectDrive() { ASSERT_TRUE(await(drive->connect())); }

    // Reopens the boxes from their files.
    void reopen() {
        // Box pointers taken before this call must not be used afterwards; the new ones are read
        // back from the same files.
        await(task(engine->closeAll()));
        companies = await(task(engine->openBox("companyBox")));
        invoices = await(task(engine->openBox("invoicesBox")));
    }

    // Copies key/value pairs in index order, with keys turned to strings.
    static Entries entries(nestra::Box* box) {
        Entries out;
        for (size_t i = 0; i < box->length(); ++i) out.emplace_back(box->keyAt(i).toString(), box->getAt(i));
        return out;
    }

    // The user's invoices in key order.
    std::vector<nestra::Value> invoicesOf(const std::string& user) const {
        std::vector<nestra::Value> out;
        // Values that are not maps, or whose userUid is missing or not a string, are skipped
        // rather than treated as errors.
        for (const auto& v : invoices->values())
            if (v.isMap() && v["userUid"].isString() && v["userUid"].asString() == user) out.push_back(v);
        return out;
    }

    nestra::Value companyList(const std::string& user) const { return companies->get("companiesList_" + user); }

    void add(const nestra::Value& invoice) { await(task(invoices->add(invoice))); }

    // For example "companyBox" gives "companyBox.nestra".
    static std::string fileSuffix(const char* box) { return std::string(box) + ".nestra"; }

    FakeGoogle google;
    // In memory by default; a test swaps in a keyring-backed store before calling open() again.
    std::shared_ptr<cloud::CredentialStore> credentials = cloud::makeMemoryCredentialStore();
    // "u1" matches the "companiesList_u1" key the screen tests write.
    std::optional<QString> uid = QStringLiteral("u1");
    std::shared_ptr<nestra::FaultyFileSystem> fs;
    std::unique_ptr<nestra::Nestra> engine;
    nestra::Box* companies = nullptr;
    nestra::Box* invoices = nullptr;
    std::unique_ptr<platform::Preferences> preferences;
    std::unique_ptr<GoogleDriveService> drive;
    std::unique_ptr<GoogleDriveBackupService> service;

private:
    nestra_ui::QtExecutor _executor;
    // Each open() replaces this, and QTemporaryDir removes its directory when destroyed, so open()
    // starts from empty files while reopen() keeps them.
    std::unique_ptr<QTemporaryDir> _dir;
};

}  // namespace quorvane::testing
