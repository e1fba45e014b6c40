// The backup screen over the real services, a fake Google on loopback and a store of its own.
#include "screens/backup_screen.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "drive_backup/backup_fixture.h"
#include "support/qstring_printer.h"
#include "support/scripted_keyring.h"
#include "support/navigator_window.h"
#include "ui/modal.h"
#include "ui/navigator.h"
#include "ui/snack_bar.h"
#include "util/clock.h"

namespace quorvane {
namespace {

using nestra::Value;
using screens::GoogleDriveBackupScreen;
using testing::await;

// Adds a shown navigator window on top of the fixture and reads snack bars and modal layers.
class BackupScreenTest : public testing::BackupTest {
protected:
    void SetUp() override {
        BackupTest::SetUp();
        // Clears snack bars recorded by earlier tests so lastSnack() sees only this test's
        // messages.
        ui::SnackBar::clearRecorded();
        window = testing::showNavigatorWindow(QSize(720, 900), nav);
    }
    // The window goes first, and the short wait lets deferred widget deletions run before the
    // fixture frees the services the screen refers to.
    void TearDown() override {
        window.reset();
        QTest::qWait(10);
        BackupTest::TearDown();
    }

    // Hides the fixture's open(), so tests call BackupTest::open() to rebuild the services. It
    // waits up to 5000 ms for loading to end, then 5 ms more for pending events.
    GoogleDriveBackupScreen* open() {
        auto* s = new GoogleDriveBackupScreen(*drive, *service);
        // Replaces whatever screen was shown, so a second call gives a fresh screen.
        nav->setInitialScreen(s);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !s->state().loading; }, 5000));
        QTest::qWait(5);
        return s;
    }
    // Looked up in the body shown now (a replaced body lingers until its deferred deletion).
    QPushButton* button(GoogleDriveBackupScreen* s, const char* name) { return s->body()->findChild<QPushButton*>(name); }
    QString label(GoogleDriveBackupScreen* s, const char* name) {
        auto* l = s->body()->findChild<QLabel*>(name);
        return l ? l->text() : QString();
    }
    // Waits for a modal layer, then clicks every button on the top layer whose text matches
    // exactly; with no match nothing is clicked.
    void answer(const QString& choice) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !nav->layers().empty(); }, 5000));
        for (auto* b : nav->layers().back()->findChildren<QPushButton*>())
            if (b->text() == choice) b->click();
    }
    // Returns an empty string when nothing was recorded, and then kind is not written.
    QString lastSnack(ui::SnackKind* kind = nullptr) {
        const auto& shown = ui::SnackBar::recorded();
        if (shown.empty()) return {};
        if (kind) *kind = shown.back().kind;
        return shown.back().text;
    }

    std::unique_ptr<QWidget> window;
    ui::Navigator* nav = nullptr;
};

// Without stored tokens only Connect is offered. After connectDrive() a new screen restores the
// connection from the credential store without opening the browser again.
TEST_F(BackupScreenTest, OpensByTheStoredConnection) {
    auto* s = open();
    EXPECT_EQ(label(s, "statusLabel"), "Not Connected");
    EXPECT_TRUE(button(s, "connectButton"));
    EXPECT_FALSE(button(s, "backupButton"));
    EXPECT_FALSE(button(s, "restoreButton"));
    EXPECT_EQ(google.browserOpens, 0);

    connectDrive();
    const int opens = google.browserOpens;
    auto* again = open();
    EXPECT_EQ(label(again, "statusLabel"), "Connected");
    EXPECT_EQ(label(again, "accountEmail"), "asha@example.com");
    EXPECT_EQ(label(again, "lastBackup"), "No backup recorded yet.");
    ASSERT_NE(button(again, "backupButton"), nullptr);
    EXPECT_TRUE(button(again, "backupButton")->isEnabled());
    EXPECT_EQ(google.browserOpens, opens);
}

TEST_F(BackupScreenTest, ConnectBackUpAndRestore) {
    auto* s = open();
    await(s->connectGoogleDrive());
    EXPECT_EQ(lastSnack(), "Google Drive successfully connected.");
    EXPECT_EQ(label(s, "statusLabel"), "Connected");

    // A restore with an empty folder asks nothing.
    await(s->restoreData());
    ui::SnackKind kind{};
    EXPECT_EQ(lastSnack(&kind), "Google Drive par koi Quorvane backup nahi mila.");
    EXPECT_EQ(kind, ui::SnackKind::error);
    // No confirmation layer was pushed.
    EXPECT_TRUE(nav->layers().empty());

    // One company and one invoice for u1, so the backup holds exactly 1 and 1.
    await(testing::task(companies->put("companiesList_u1", Value(Value::List{Value(Value::Map{{"id", "c1"}})}))));
    add(Value(Value::Map{{"userUid", "u1"}, {"invoiceNo", "1"}, {"syncId", "inv_1"}}));
    clock::FakeClock clock(1741145823000000);  // 9:07:03 on 5 March 2025 in India
    await(s->backupNow());
    EXPECT_EQ(lastSnack(), "Backup successfully uploaded.\nquorvane_backup_2025-03-05_09-07-03.zip");
    EXPECT_EQ(label(s, "lastBackup"), "quorvane_backup_2025-03-05_09-07-03.zip\n5/03/2025 09:07");
    ASSERT_NE(button(s, "backupButton"), nullptr);
    EXPECT_TRUE(button(s, "backupButton")->isEnabled());

    // Cancelling the choice changes nothing and frees both buttons.
    add(Value(Value::Map{{"userUid", "u1"}, {"invoiceNo", "2"}, {"syncId", "inv_2"}}));
    // The second invoice exists only locally. restoreData() waits on the modal, so it is answered
    // before the future is awaited.
    auto cancelled = s->restoreData();
    answer("Cancel");
    await(cancelled);
    // Both invoices are still there after Cancel.
    EXPECT_EQ(invoices->length(), 2u);
    ASSERT_NE(button(s, "backupButton"), nullptr);
    ASSERT_NE(button(s, "restoreButton"), nullptr);
    EXPECT_TRUE(button(s, "backupButton")->isEnabled());
    EXPECT_TRUE(button(s, "restoreButton")->isEnabled());
    EXPECT_EQ(button(s, "restoreButton")->text(), "Restore Data");

    // Replace: the backup's one invoice and one company.
    auto replaced = s->restoreData();
    answer("Replace");
    await(replaced);
    EXPECT_EQ(lastSnack(), "Restore complete.\nCompanies: 1, Invoices/Estimates: 1");
    EXPECT_EQ(invoices->length(), 1u);

    await(s->disconnectGoogleDrive());
    EXPECT_EQ(lastSnack(), "Google Drive disconnected.");
    EXPECT_EQ(label(s, "statusLabel"), "Not Connected");
    // The disconnect removed the stored tokens, so there is nothing left to restore.
    EXPECT_FALSE(await(drive->restoreConnection()));
}

TEST_F(BackupScreenTest, FailuresShowTheirTextInRed) {
    // With Decline the fake browser returns no credentials; the snack adds a detail line after the
    // first line.
    google.browserAction = testing::FakeGoogle::BrowserAction::Decline;
    auto* s = open();
    await(s->connectGoogleDrive());
    ui::SnackKind kind{};
    EXPECT_TRUE(lastSnack(&kind).startsWith("Google Sign-In ne credentials return nahi kiye.\n"));
    EXPECT_EQ(kind, ui::SnackKind::error);
    ASSERT_NE(button(s, "connectButton"), nullptr);
    EXPECT_EQ(button(s, "connectButton")->text(), "Connect Google Drive");

    google.browserAction = testing::FakeGoogle::BrowserAction::Redirect;
    await(s->connectGoogleDrive());
    // Reset after connecting, so the service's lambda now returns no user and the backup stops
    // with the login message while the button comes back enabled.
    uid.reset();
    await(s->backupNow());
    EXPECT_EQ(lastSnack(&kind), "Backup failed.\nLogin user not found. Please login again.");
    EXPECT_EQ(kind, ui::SnackKind::error);
    ASSERT_NE(button(s, "backupButton"), nullptr);
    EXPECT_TRUE(button(s, "backupButton")->isEnabled());
}

// close() comes first because the Drive service was built with the memory store. The qualified
// BackupTest::open() rebuilds the services over the keyring store.
TEST_F(BackupScreenTest, ADisconnectTheKeyringRefusesSaysSoAndStaysConnected) {
    auto keyring = std::make_shared<testing::ScriptedKeyring>();
    close();
    credentials = cloud::makeKeyringCredentialStore(keyring);
    BackupTest::open();
    auto* s = open();
    await(s->connectGoogleDrive());
    ASSERT_TRUE(keyring->held.contains(GoogleDriveService::kCredentialKey));

    // A refused delete keeps the screen connected, and the tokens still restore.
    keyring->removeAnswer = cloud::Keyring::Reply{cloud::Keyring::Answer::refused, {}, "Access denied"};
    await(s->disconnectGoogleDrive());
    ui::SnackKind kind{};
    EXPECT_EQ(lastSnack(&kind), "Disconnect failed.\nThe keyring did not delete the stored credentials: Access denied");
    EXPECT_EQ(kind, ui::SnackKind::error);
    EXPECT_EQ(label(s, "statusLabel"), "Connected");
    EXPECT_TRUE(await(drive->restoreConnection())) << "the tokens are still stored";

    // With no scripted answer the next delete succeeds.
    keyring->removeAnswer.reset();
    await(s->disconnectGoogleDrive());
    EXPECT_EQ(lastSnack(), "Google Drive disconnected.");
    EXPECT_FALSE(keyring->held.contains(GoogleDriveService::kCredentialKey));
}

// The services are rebuilt over an empty Config, which has no OAuth client, so the screen shows
// notConfigured and disables Connect.
TEST_F(BackupScreenTest, WithoutAnOAuthClientTheScreenSaysSo) {
    close();
    BackupTest::open();
    cloud::Config empty;
    drive = std::make_unique<GoogleDriveService>(empty, credentials, google.browser());
    service = std::make_unique<GoogleDriveBackupService>(*engine, *drive, *preferences, [this] { return uid; });
    auto* s = open();
    EXPECT_TRUE(label(s, "notConfigured").startsWith("Google Drive backup is not configured"));
    ASSERT_NE(button(s, "connectButton"), nullptr);
    EXPECT_FALSE(button(s, "connectButton")->isEnabled());
}

// A time without a zone is shown as given. An empty name falls back to "Backup". A time that
// cannot be parsed leaves only the name. Both empty give "Backup available".
TEST(BackupScreenText, LastBackup) {
    struct Case {
        std::optional<BackupInfo> info;
        const char* text;
    };
    const Case cases[] = {
        {std::nullopt, "No backup recorded yet."},
        {BackupInfo{"quorvane_backup_2025-03-05_09-07-03.zip", "2025-03-05T09:07:03.000"},
         "quorvane_backup_2025-03-05_09-07-03.zip\n5/03/2025 09:07"},
        // From Drive: UTC, shown in local time.
        {BackupInfo{"b.zip", "2025-03-05T03:37:03.000Z"}, "b.zip\n5/03/2025 09:07"},
        {BackupInfo{"", "2025-12-31T23:59:00.000"}, "Backup\n31/12/2025 23:59"},
        {BackupInfo{"b.zip", "not a time"}, "b.zip"},
        {BackupInfo{"", ""}, "Backup available"},
    };
    for (const Case& c : cases) EXPECT_EQ(GoogleDriveBackupScreen::formatLastBackup(c.info), c.text);
}

}  // namespace
}  // namespace quorvane
