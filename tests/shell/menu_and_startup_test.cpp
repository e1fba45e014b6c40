// The menu's tiles and logout, and the order of start-up.
#include "shell_fixture.h"

#include "dashboard_screen.h"
#include "models/box_names.h"
#include "models/product_model.h"
#include "quorvane_app.h"
#include "services/stock/stock_notes.h"
#include "screens/company_screen.h"
#include "screens/login_screen.h"
#include "screens/menu_screen.h"
#include "startup_notices.h"
#include "ui/modal.h"

#include <QLabel>
#include <QMouseEvent>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextLayout>

namespace quorvane::testing {
namespace {

using screens::MenuScreen;

class MenuTest : public ShellTest {
protected:
    // The menu above a dashboard, as the home screen opens it.
    MenuScreen* open() {
        // The dashboard sits below the menu, as when the home screen opens it.
        nav->setInitialScreen(new DashboardScreen(*context));
        auto* menu = new MenuScreen(*context);
        nav->push(menu);
        EXPECT_TRUE(shown(menu));
        return menu;
    }
    void answer(const QString& button) {
        // Dialogs open asynchronously, so this waits for a layer before clicking in the topmost
        // one.
        ASSERT_TRUE(waitUntil([&] { return !nav->layers().empty(); }));
        for (auto* b : nav->layers().back()->findChildren<QPushButton*>())
            if (b->text() == button) b->click();
    }
    void tap(MenuScreen* menu, const QString& title) {
        // Tiles are plain widgets named "tile" carrying a "title" property, so each is found by
        // that property and clicked with the mouse.
        for (auto* w : menu->findChildren<QWidget*>("tile")) {
            if (w->property("title").toString() != title) continue;
            QTest::mouseClick(w, Qt::LeftButton);
            return;
        }
        ADD_FAILURE() << "no tile " << title.toStdString();
    }
};

TEST_F(MenuTest, EntriesIntoPartsThatAreNotThereAreLeftOut) {
    signIn("u1");
    auto* menu = open();
    // The optional tiles are checked asynchronously; the assertions below are only meaningful
    // after that.
    ASSERT_TRUE(waitUntil([&] { return menu->optionalTilesChecked(); }));
    for (const char* shown : {"Help & Support", "Manage Companies", "About QuorvaneApp", "Log Out"})
        EXPECT_TRUE(menu->hasTile(shown)) << shown;
    // The admin tile is absent here because no admin screen factory is set in this test.
    for (const char* absent : {"Google Drive Backup", "E-Way Bill Generation", "Admin Panel"})
        EXPECT_FALSE(menu->hasTile(absent)) << absent;
    tap(menu, "Manage Companies");
    EXPECT_NE(nav->topAs<screens::CompanyScreen>(), nullptr);
}

struct AdminFlag {
    const char* name;
    std::optional<nestra::Value> flag;  // none: no administrator document
    bool shown;
};

class AdminTileTest : public MenuTest, public ::testing::WithParamInterface<AdminFlag> {};

TEST_P(AdminTileTest, OnlyABooleanTrueShowsTheTile) {
    // With a factory set, only the admin document decides whether the tile shows.
    context->adminPanelScreen = [] { return new ui::Screen(); };
    signIn("u1");
    if (GetParam().flag) {
        nestra::Value::Map doc;
        doc.set("isAdmin", *GetParam().flag);
        // Written straight into the fake document store that the menu reads.
        documents.documents["admin_users/u1"] = doc;
    }
    auto* menu = open();
    ASSERT_TRUE(waitUntil([&] { return menu->optionalTilesChecked(); }));
    EXPECT_EQ(menu->hasTile("Admin Panel"), GetParam().shown);
}

// The last argument turns each case's name into the test name's suffix.
INSTANTIATE_TEST_SUITE_P(Flags, AdminTileTest,
                         ::testing::Values(AdminFlag{"True", nestra::Value(true), true},
                                           AdminFlag{"TrueAsText", nestra::Value("true"), false},
                                           AdminFlag{"False", nestra::Value(false), false},
                                           AdminFlag{"NoDocument", std::nullopt, false}),
                         [](const ::testing::TestParamInfo<AdminFlag>& info) { return std::string(info.param.name); });

// "About QuorvaneApp": its text, with one and a half times the line height of its font.
TEST_F(MenuTest, AboutShowsItsTextAtOneAndAHalfLineHeight) {
    auto* menu = open();
    menu->showAbout();
    // The about dialog is the only layer over the screens.
    ASSERT_EQ(nav->layers().size(), 1u);
    auto* text = nav->layers()[0]->findChild<QTextBrowser*>("aboutText");
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->toPlainText().startsWith("QuorvaneApp ek simple aur modern billing"));
    // Four paragraphs with three blank blocks between them make seven blocks.
    EXPECT_EQ(text->document()->blockCount(), 7) << "four paragraphs with blank lines between them";
    // The second paragraph wraps: its lines lie 1.5 line spacings apart.
    const QTextBlock paragraph = text->document()->findBlockByNumber(2);
    QTextLayout* layout = paragraph.layout();
    ASSERT_GE(layout->lineCount(), 2);
    const qreal pitch = layout->lineAt(1).y() - layout->lineAt(0).y();
    // With a line height of 20 the lines should lie about 30 apart; one pixel is allowed for
    // rounding.
    EXPECT_NEAR(pitch, 1.5 * layout->lineAt(0).height(), 1.0);
    nav->layers()[0]->close();
}

TEST_F(MenuTest, NobodySignedInHidesTheAdminTileWithoutAnError) {
    context->adminPanelScreen = [] { return new ui::Screen(); };
    auto* menu = open();
    ASSERT_TRUE(waitUntil([&] { return menu->optionalTilesChecked(); }));
    EXPECT_FALSE(menu->hasTile("Admin Panel"));  // "No logged-in user": hidden, not shown as an error
    EXPECT_TRUE(ui::SnackBar::recorded().empty());
}

TEST_F(MenuTest, CancelKeepsEverythingAndLogOutEndsOnAFreshSignInScreen) {
    signIn("u1");
    preferences->setBool("isLoggedIn", true);
    preferences->setString("loggedInUserUid", "u1");
    preferences->setString("userEmail", "drive@b.co");
    auto* menu = open();
    // The confirm returns a task that waits on the dialog, so the answer is given before waiting
    // on it.
    auto cancelled = menu->confirmLogout();
    answer("Cancel");
    QCoro::waitFor(std::move(cancelled));
    EXPECT_EQ(nav->top(), menu);
    // Cancel neither signs out nor leaves the menu.
    EXPECT_EQ(identity.signOuts, 0);

    tap(menu, "Log Out");
    answer("Log Out");
    ASSERT_TRUE(waitUntil([&] { return nav->topAs<screens::LoginScreen>() != nullptr; }));
    // The login screen replaces the whole stack, not just the menu.
    EXPECT_EQ(nav->screens().size(), 1u);
    EXPECT_EQ(identity.signOuts, 1);
    EXPECT_EQ(preferences->getBool("isLoggedIn"), false);
    // loggedInUserEmail is not set in this test, yet it must also be absent afterwards.
    for (const char* gone : {"loggedInUserUid", "loggedInUserEmail", "userEmail"})
        EXPECT_FALSE(preferences->containsKey(gone)) << gone;
    EXPECT_GE(logIndex("LOGOUT SUCCESS - Firebase currentUser: " + cloud::describe(std::nullopt).toStdString()), 0);
}

// The LAN and Drive clean-ups may fail and the logout goes on; a failed sign-out ends it, and
// the user stays on the menu still marked as signed in.
TEST_F(MenuTest, LogOutGoesOnPastFailedCleanUpsButStopsAtAFailedSignOut) {
    const struct {
        const char* name;
        bool cleanUpsFail, signOutFails;
        std::vector<std::string> logged;
    } cases[] = {
        {"clean-ups fail", true, false,
         {"Local Sync cleanup error: server busy", "Google Drive disconnect error: no network",
          "LOGOUT SUCCESS - Firebase currentUser: null"}},
        {"sign-out fails", false, true,
         {"LOCAL SYNC CLEANUP SUCCESS", "GOOGLE DRIVE DISCONNECTED", "Logout error: sign-out refused"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so log lookups see only that case's lines.
        logLines.clear();
        signIn("u1");
        preferences->setBool("isLoggedIn", true);
        preferences->setString("loggedInUserUid", "u1");
        preferences->setString("userEmail", "drive@b.co");
        // The lambdas hold a reference to c, which lives through the whole iteration, including
        // the logout they serve.
        context->stopLocalSync = [&c]() -> QCoro::Task<void> {
            if (c.cleanUpsFail) throw AppError("server busy");
            co_return;
        };
        context->disconnectGoogleDrive = [&c]() -> QCoro::Task<void> {
            if (c.cleanUpsFail) throw AppError("no network");
            co_return;
        };
        identity.onSignOut = [&c] {
            if (c.signOutFails) throw AppError("sign-out refused");
        };
        auto* menu = open();
        // Called directly, with no confirm dialog.
        QCoro::waitFor(menu->logout());
        for (const std::string& line : c.logged) EXPECT_GE(logIndex(line), 0) << line;
        if (c.signOutFails) {
            // A failed sign-out leaves the screens and every preference as they were.
            EXPECT_EQ(nav->top(), menu);
            EXPECT_EQ(preferences->getBool("isLoggedIn"), true);
            EXPECT_EQ(preferences->getString("loggedInUserUid"), QString("u1"));
            EXPECT_EQ(preferences->getString("userEmail"), QString("drive@b.co"));
        } else {
            ASSERT_TRUE(waitUntil([&] { return nav->topAs<screens::LoginScreen>() != nullptr; }));
            EXPECT_EQ(nav->screens().size(), 1u);
            EXPECT_EQ(preferences->getBool("isLoggedIn"), false);
            EXPECT_FALSE(preferences->containsKey("loggedInUserUid"));
        }
    }
}

class StartupTest : public ShellTest {
protected:
    StartupSteps fakeSteps() {
        StartupSteps steps;
        // Records that start-up reached the cloud step without touching any network.
        steps.initializeCloud = [this]() -> QCoro::Task<void> {
            cloudInitialized = true;
            co_return;
        };
        steps.registerBackgroundHandler = [] {};
        steps.initializeStore = [] {};
        steps.initializeNotifications = [this]() -> QCoro::Task<void> {
            // Lets a test make notification set-up fail without stopping start-up.
            if (notificationsFail) throw AppError("push unavailable");
            co_return;
        };
        return steps;
    }
    QuorvaneApp* start() {
        QuorvaneApp* root = nullptr;
        QCoro::waitFor(appMain(*context, fakeSteps(), [&](QuorvaneApp* app) {
            root = app;
            // The test owns the root view; TearDown frees it before the shell is torn down.
            rootOwner.reset(app);
        }));
        // appMain ends with the notification set-up started, not finished: wait for its last line.
        EXPECT_TRUE(waitUntil([this] {
            return std::any_of(logLines.begin(), logLines.end(), [](const std::string& l) {
                return l.rfind("NOTIFICATION INIT: completed", 0) == 0 ||
                       l.rfind("Notification initialization failed", 0) == 0;
            });
        }));
        return root;
    }
    bool cloudInitialized = false;
    bool notificationsFail = false;
    std::unique_ptr<QuorvaneApp> rootOwner;
    void TearDown() override {
        // The root view must go before the fixture's context, which it uses.
        rootOwner.reset();
        ShellTest::TearDown();
    }
};

// The log lines without their timing prefixes, and whether the times never decrease.
std::pair<std::vector<std::string>, bool> steps(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    long last = -1;
    bool monotonic = true;
    const std::string prefix = "STARTUP TIME ";
    for (const auto& l : lines) {
        if (l.rfind(prefix, 0) == 0) {
            const size_t ms = l.find(" ms: ");
            // For "STARTUP TIME 123 ms: Nestra initialized" this reads 123 and keeps "Nestra
            // initialized"; the 5 skipped is the length of " ms: ".
            const long t = std::stol(l.substr(prefix.size(), ms - prefix.size()));
            monotonic &= t >= last;
            last = t;
            out.push_back(l.substr(ms + 5));
        } else if (l.rfind("STARTUP", 0) == 0 || l.rfind("=====", 0) == 0 || l.rfind("NOTIFICATION", 0) == 0 ||
                   l.rfind("Notification", 0) == 0) {
            out.push_back(l);
        }
    }
    return {out, monotonic};
}

TEST_F(StartupTest, LogsEveryStepInOrderAndShowsSignInWhenNobodyIsSignedIn) {
    QuorvaneApp* root = start();
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(cloudInitialized);
    EXPECT_FALSE(root->loggedIn());
    EXPECT_NE(root->navigator()->topAs<screens::LoginScreen>(), nullptr);
    const auto [lines, monotonic] = steps(logLines);
    const std::vector<std::string> expected{
        "UI bindings initialized", "Firebase initialized", "Background notification handler registered",
        "Nestra initialized", "invoicesBox opened", "companyBox opened", "notificationsBox opened",
        "productsBox opened", "stockLedgerBox opened", "pendingSyncBox opened", "stockNotesBox opened",
        "Unfinished stock operations finished: 0", "===== APP START AUTH CHECK =====", "STARTUP USER UID: null", "STARTUP USER EMAIL: null",
        "Auth status checked", "Root view started", "NOTIFICATION INIT: started"};
    // More lines may follow the fixed list, such as the notification line with its time.
    ASSERT_GE(lines.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(expected.size())), expected);
    EXPECT_TRUE(monotonic);
    EXPECT_TRUE(lines.back().rfind("NOTIFICATION INIT: completed in ", 0) == 0) << lines.back();
    // These boxes are opened by start-up itself, not by the fixture.
    for (const char* box : {"notificationsBox", "productsBox", "stockLedgerBox", "pendingSyncBox", "stockNotesBox"})
        EXPECT_TRUE(store->isBoxOpen(box)) << box;
}

// A stock adjustment whose product write landed and whose ledger event did not, when the program
// was killed: start-up sets the stock back before the first screen and says so in the log.
TEST_F(StartupTest, FinishesAStockOperationLeftUnfinishedBeforeTheFirstScreen) {
    ProductModel soap;
    soap.id = "p1";
    soap.userUid = "u1";
    soap.companyId = "c1";
    soap.name = "Soap";
    soap.openingStock = 10;
    // Opening stock 10 and current 7: the adjustment's product write has landed and its ledger
    // event has not.
    soap.currentStock = 7;  // the adjustment's product write
    for (const char* name : {"productsBox", kStockNotesBox}) await(store->openBox(name));
    await(store->box("productsBox").put(soap.storageKey(), soap.toMap()));
    StockNote note;
    note.label = "Stock adjustment of Soap";
    // The note records the stock before and after, 10 and 7, so recovery knows what to set it back
    // to.
    note.products.push_back({soap.storageKey(), "Soap", 10, 7});
    note.events.push_back("stock_1_0123456789abcdef");
    await(store->box(kStockNotesBox).put("note_1", note.toValue()));

    QuorvaneApp* root = start();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(ProductModel::fromMap(store->box("productsBox").get(soap.storageKey())).currentStock, 10);
    // The note is removed once its operation is undone.
    EXPECT_EQ(store->box(kStockNotesBox).length(), 0u);
    const int told = logIndex("STOCK RECOVERY: Stock adjustment of Soap was not finished when the program stopped and "
                              "has been undone (1 product's stock set back, 0 ledger events removed).");
    ASSERT_GE(told, 0);
    const auto [lines, monotonic] = steps(logLines);
    const auto finished = std::find(lines.begin(), lines.end(), "Unfinished stock operations finished: 1");
    const auto auth = std::find(lines.begin(), lines.end(), "===== APP START AUTH CHECK =====");
    // Recovery runs before the auth check that chooses the first screen.
    EXPECT_TRUE(finished < auth) << "finished before the first screen is chosen";
    EXPECT_LT(told, logIndex("===== APP START AUTH CHECK ====="));
}

// What start-up finished is told once the first screen shows, in dialogs the user confirms one
// after the other, after the store's own notices: a stock adjustment that a kill had cut short
// names its product; a note without a name for the user (a paired device's push, or a note of an
// older version) is only logged.
TEST_F(StartupTest, TellsTheFinishedOperationsInDialogsAfterTheStoreNotices) {
    for (const char* name : {"productsBox", kStockNotesBox}) await(store->openBox(name));
    const auto product = [&](const char* id, const char* name, double stock) {
        ProductModel p;
        p.id = id;
        p.userUid = "u1";
        p.companyId = "c1";
        p.name = name;
        p.openingStock = 10;
        p.currentStock = stock;
        await(store->box("productsBox").put(p.storageKey(), p.toMap()));
        return p.storageKey();
    };
    // Both cut short after their product write: each is undone.
    StockNote adjustment;
    adjustment.label = "Stock adjustment of Soap";
    // Only this note has a user label, so only it becomes a dialog; the paired device's note is
    // only logged.
    adjustment.userLabel = "Stock adjustment of Soap (-3.0)";
    adjustment.products.push_back({product("p1", "Soap", 7), "Soap", 10, 7});
    adjustment.events.push_back("stock_1_0123456789abcdef");
    await(store->box(kStockNotesBox).put("note_1", adjustment.toValue()));
    StockNote devices;
    devices.label = "Stock event dev_1 from a paired device";
    devices.products.push_back({product("p2", "Oil", 8), "Oil", 10, 8});
    devices.events.push_back("remote_dev_1");
    await(store->box(kStockNotesBox).put("note_2", devices.toValue()));

    QuorvaneApp* root = start();
    ASSERT_NE(root, nullptr);
    const QString told = "Stock adjustment of Soap (-3.0) was cut short when Quorvane stopped and has been undone: "
                         "everything it had changed is back as it was. Do it again if it is still needed.";
    // One entry, for the note with a user label.
    EXPECT_EQ(root->finishedOperations(), QStringList{told});
    EXPECT_GE(logIndex("STOCK RECOVERY: Stock event dev_1 from a paired device was not finished when the program "
                       "stopped and has been undone (1 product's stock set back, 0 ledger events removed)."),
              0);

    root->resize(1280, 720);
    root->show();
    bool done = false;
    // The store's notices are shown first, before the finished operations.
    const QStringList storeNotices{"The data file was repaired."};
    auto showing = [&]() -> QCoro::Task<void> {
        co_await showStartupNotices(root, storeNotices);
        done = true;
    };
    // Started here and left running; each dialog waits for its OK, which confirmTop presses.
    QCoro::Task<void> task = showing();
    // Title and texts of the dialog on top, confirmed with its button.
    const auto confirmTop = [&]() {
        std::vector<QString> texts;
        // Returns an empty list when no dialog appears or the top layer is not a dialog, which
        // fails the comparison below.
        if (!waitUntil([&] { return !root->navigator()->layers().empty(); })) return texts;
        auto* dialog = dynamic_cast<ui::Dialog*>(root->navigator()->layers().back());
        if (!dialog) return texts;
        texts.push_back(dialog->titleLabel()->text());
        for (auto* label : dialog->panel()->findChildren<QLabel*>())
            if (label != dialog->titleLabel() && !label->text().isEmpty()) texts.push_back(label->text());
        for (auto* b : dialog->findChildren<QPushButton*>())
            if (b->text() == "OK") b->click();
        // Waits for the dialog to close, so the next call sees the one that follows.
        waitUntil([&] { return root->navigator()->layers().empty(); });
        return texts;
    };
    EXPECT_EQ(confirmTop(), (std::vector<QString>{"Data files", "The data file was repaired."}));
    EXPECT_EQ(confirmTop(), (std::vector<QString>{"Interrupted operation", told}));
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_TRUE(root->navigator()->layers().empty());
    EXPECT_EQ(store->box(kStockNotesBox).length(), 0u) << "told once: nothing is left for the next start";
}

TEST_F(StartupTest, OnlyTheIdentityServiceDecidesTheFirstScreen) {
    signIn("u7", "seven@shop.in");
    // Without the stored flag, a user known to the identity service must still reach the
    // dashboard.
    preferences->remove("isLoggedIn");
    // Start-up must continue past a failed notification set-up and only log it.
    notificationsFail = true;
    QuorvaneApp* root = start();
    EXPECT_TRUE(root->loggedIn());
    EXPECT_NE(root->navigator()->topAs<DashboardScreen>(), nullptr);
    EXPECT_GE(logIndex("STARTUP USER UID: u7"), 0);
    EXPECT_GE(logIndex("STARTUP USER EMAIL: seven@shop.in"), 0);
    EXPECT_GE(logIndex("Notification initialization failed: push unavailable"), 0);
}

TEST_F(StartupTest, AFailingBoxEndsStartUpWithoutARootView) {
    // Every open of the notifications box fails with EACCES, not only the first.
    faults->inject({.op = nestra::FaultOp::Open, .nth = 1, .error = EACCES, .sticky = true,
                    .pathSuffix = "notificationsbox.nestra"});
    bool ranApp = false;
    std::optional<std::string> error;
    // QCoro's waitFor does not pass exceptions on, so the failure is caught here.
    auto run = [&]() -> QCoro::Task<void> {
        try {
            co_await appMain(*context, fakeSteps(), [&](QuorvaneApp* app) {
                ranApp = true;
                // Deleted here, because no fixture member owns this root view.
                delete app;
            });
        } catch (const std::exception& e) {
            error = e.what();
        }
    };
    QCoro::waitFor(run());
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("notificationsbox"), std::string::npos) << *error;
    EXPECT_FALSE(ranApp);
    bool companyBoxLine = false;
    for (const auto& l : logLines) companyBoxLine |= l.find("ms: companyBox opened") != std::string::npos;
    // Boxes opened before the failing one are logged, which shows where start-up stopped.
    EXPECT_TRUE(companyBoxLine);
    // The auth check never runs, so no first screen is chosen.
    EXPECT_EQ(logIndex("===== APP START AUTH CHECK ====="), -1);
}

}  // namespace
}  // namespace quorvane::testing
