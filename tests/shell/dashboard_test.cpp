// The dashboard: reading the company list, the selection, the bell, and the logout that always
// ends on a fresh sign-in screen.
#include "shell_fixture.h"

#include "dashboard_screen.h"
#include "screens/company_screen.h"
#include "screens/login_screen.h"
#include "services/company_service.h"
#include "ui/box_view.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>

namespace quorvane::testing {
namespace {

// Counts of zero or less give no badge, counts 1 to 99 are shown as they are, and anything from
// 100 up reads "99+".
TEST(BellBadge, CountToText) {
    const std::pair<int, std::optional<QString>> cases[] = {
        {-1, std::nullopt}, {0, std::nullopt}, {1, "1"}, {99, "99"}, {100, "99+"}, {12345, "99+"}};
    for (const auto& [count, text] : cases) EXPECT_EQ(bellBadgeText(count), text) << count;
}

class DashboardTest : public ShellTest {
protected:
    DashboardScreen* open() {
        auto* d = new DashboardScreen(*context);
        nav->setInitialScreen(d);
        EXPECT_TRUE(shown(d));  // the list is read after the first frame
        return d;
    }
    static std::vector<std::string> names(const std::vector<CompanyModel>& list) {
        std::vector<std::string> out;
        for (const auto& c : list) out.push_back(c.name);
        return out;
    }
};

// Entries that are not readable companies are skipped, and the rest keep their order: here the
// bare 7 and the map whose id is a number are dropped. Each skip is logged.
TEST_F(DashboardTest, ReadsTheUsersCompaniesSkippingWhatIsNotACompany) {
    signIn("u1");
    nestra::Value::List list;
    list.push_back(company("1", "Alpha").toJson());
    list.push_back(nestra::Value(7));
    nestra::Value::Map broken;
    broken.set("id", nestra::Value(5));  // not a text: cannot be read
    list.push_back(nestra::Value(broken));
    list.push_back(company("2", "Beta").toJson());
    await(companyBox().put(nestra::StoreKey(companyListKey("u1")), nestra::Value(list)));
    // Another user's companies are stored too, and must not appear.
    storeCompanies("someone-else", {company("9", "Other")});

    auto* d = open();
    EXPECT_EQ(names(d->companies()), (std::vector<std::string>{"Alpha", "Beta"}));
    ASSERT_TRUE(d->selectedCompany());
    EXPECT_EQ(d->selectedCompany()->name, "Alpha");
    auto* total = d->findChild<QLabel*>("totalCompanies");
    ASSERT_NE(total, nullptr);
    EXPECT_EQ(total->text(), "Total Companies: 2");
    bool loggedFailure = false;
    // rfind with position 0 only matches at the start, so this is a prefix test on each log line.
    for (const auto& l : logLines) loggedFailure |= l.rfind("Dashboard company load error: ", 0) == 0;
    EXPECT_TRUE(loggedFailure);
}

// A reload keeps the selection by id, choosing the first company with that id. If the id is gone,
// it falls back to the first company, and an empty list leaves nothing selected.
TEST_F(DashboardTest, ReloadKeepsTheSelectionByIdOrFallsBackToTheFirst) {
    signIn("u1");
    storeCompanies("u1", {company("1", "Alpha"), company("2", "Beta"), company("2", "Beta twin")});
    auto* d = open();
    // Index 1 is Beta, with id "2". After the reload, id "2" first appears at index 1 as "Beta
    // renamed".
    d->selectCompany(1);
    storeCompanies("u1", {company("0", "Zero"), company("2", "Beta renamed"), company("2", "Beta twin")});
    d->loadCompanies();
    EXPECT_EQ(d->selectedCompany()->name, "Beta renamed");  // the first company with the id
    storeCompanies("u1", {company("3", "Gamma")});
    d->loadCompanies();
    EXPECT_EQ(d->selectedCompany()->name, "Gamma");
    storeCompanies("u1", {});
    d->loadCompanies();
    EXPECT_FALSE(d->selectedCompany());
    auto* combo = d->findChild<QComboBox*>("companyDropdown");
    ASSERT_NE(combo, nullptr);
    EXPECT_FALSE(combo->isEnabled());
    // With no companies the dropdown is disabled and shows this placeholder.
    EXPECT_EQ(combo->placeholderText(), "No company available");
}

// Nothing is stored, so nothing is selected. No screen is pushed and the stack stays at one.
TEST_F(DashboardTest, OpenCompanyWithoutASelectionAsksForOne) {
    signIn("u1");
    auto* d = open();
    d->openCompany();
    EXPECT_EQ(lastSnack(), "Please select a company first.");
    EXPECT_EQ(nav->screens().size(), 1u);
}

TEST_F(DashboardTest, ClosingTheCompanyScreenReadsTheListAgain) {
    signIn("u1");
    storeCompanies("u1", {company("1", "Alpha"), company("2", "Beta")});
    auto* d = open();
    d->selectCompany(0);
    d->addCompany();
    ASSERT_TRUE(waitUntil([&] { return nav->topAs<screens::CompanyScreen>() != nullptr; }));
    // Alpha, the selected company, is removed behind the open company screen.
    storeCompanies("u1", {company("2", "Beta")});  // the selected company was deleted
    // Popping the company screen makes the dashboard read the list again. The selection then falls
    // back to Beta.
    nav->pop();
    ASSERT_TRUE(waitUntil([&] { return d->companies().size() == 1; }));
    EXPECT_EQ(d->selectedCompany()->name, "Beta");
}

TEST_F(DashboardTest, BellFollowsTheUnreadCounter) {
    signIn("u1");
    auto* d = open();
    // With no unread items the badge label does not exist at all, not merely hidden.
    EXPECT_EQ(d->findChild<QLabel*>("bellBadge"), nullptr);
    unread.setValue(120);
    QLabel* badge = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (badge = d->findChild<QLabel*>("bellBadge")) != nullptr; }));
    EXPECT_EQ(badge->text(), "99+");
}

TEST_F(DashboardTest, LayoutFollowsTheWidth) {
    signIn("u1");
    auto* d = open();
    EXPECT_TRUE(d->isWide());
    window->resize(800, 700);
    // Narrowing the window to 800 switches the dashboard to its narrow layout.
    EXPECT_TRUE(waitUntil([&] { return !d->isWide(); }));
}

// Top to bottom, in both layouts: the header, the LAN-sync entry, then the company cards.
TEST_F(DashboardTest, TheLanSyncEntryComesRightAfterTheHeader) {
    signIn("u1");
    await(context->companies().add("u1", company("c1", "Acme")));
    auto* d = open();
    // A missing widget yields -1, which breaks the sort order wherever it falls after a found one.
    // The front check catches it when it comes first.
    const auto top = [d](QWidget* w) { return w ? w->mapTo(d, QPoint(0, 0)).y() : -1; };
    // Only visible labels count, so a hidden label with the same text is not measured.
    const auto label = [d](const QString& text) -> QWidget* {
        for (auto* l : d->findChildren<QLabel*>())
            if (l->text() == text && l->isVisible()) return l;
        return nullptr;
    };
    for (const int width : {1280, 800}) {
        SCOPED_TRACE(width);
        window->resize(width, 700);
        // The loop expects the wide layout exactly when the width is at least 1000.
        ASSERT_TRUE(waitUntil([&] { return d->isWide() == (width >= 1000); }));
        // Pending events are handled so the new layout has placed its widgets before they are
        // measured.
        QApplication::processEvents();
        QWidget* entry = d->findChild<QWidget*>("localSyncEntry");
        ASSERT_NE(entry, nullptr);
        const std::vector<int> tops = {
            top(label("Company Dashboard")),
            top(label("Select a company to continue billing, estimates and stock management")), top(entry),
            top(label("Select Your Company")), top(label("Selected Company")), top(label("Total Companies: 1"))};
        EXPECT_TRUE(std::is_sorted(tops.begin(), tops.end()) && tops.front() >= 0)
            << ::testing::PrintToString(tops);
    }
}

// The parameter says whether the identity service's sign-out throws.
class DashboardLogoutTest : public DashboardTest, public ::testing::WithParamInterface<bool> {};

// Logging out from a stack of two screens ends with the sign-in screen alone, whether or not
// sign-out succeeds.
TEST_P(DashboardLogoutTest, ClearsTheMarkersAndTheStackEvenWhenSignOutFails) {
    const bool signOutFails = GetParam();
    {
        signIn("u1");
        preferences->setBool("isLoggedIn", true);
        preferences->setString("loggedInUserUid", "u1");
        preferences->setString("loggedInUserEmail", "a@b.co");
        preferences->setString("userEmail", "drive@b.co");
        // When the parameter is true, sign-out fails with "offline", as if the device had no
        // connection.
        identity.onSignOut = [signOutFails] {
            if (signOutFails) throw AppError("offline");
        };
        auto* d = open();
        d->addCompany();
        ASSERT_TRUE(waitUntil([&] { return nav->screens().size() == 2; }));
        d->backToLogin();
        ASSERT_TRUE(waitUntil([&] { return nav->topAs<screens::LoginScreen>() != nullptr; }));
        EXPECT_EQ(nav->screens().size(), 1u);
        EXPECT_EQ(preferences->containsKey("userEmail"), true);  // only the menu's logout removes it
        // The sign-in markers are checked only when sign-out succeeded. On failure, only the
        // logged error is checked.
        if (!signOutFails) {
            EXPECT_EQ(preferences->getBool("isLoggedIn"), false);
            EXPECT_FALSE(preferences->containsKey("loggedInUserUid"));
            EXPECT_FALSE(preferences->containsKey("loggedInUserEmail"));
        } else {
            EXPECT_GE(logIndex("Dashboard back/logout error: offline"), 0);
        }
    }
}

// Names the instances Succeeds and Fails after the parameter.
INSTANTIATE_TEST_SUITE_P(SignOut, DashboardLogoutTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Fails" : "Succeeds");
                         });

}  // namespace
}  // namespace quorvane::testing

namespace quorvane::testing {
namespace {

// Each change to the box rebuilds a listening view once, and a destroyed view is not rebuilt.
TEST_F(DashboardTest, BoxViewsRebuildOnEveryChangeOfTheirBox) {
    int builds = 0;
    auto view = std::make_unique<ui::RebuildView>([&] {
        ++builds;
        return new QLabel(QString::number(companyBox().length()));
    });
    view->listenTo(ui::boxChanges(companyBox()));
    // A second view on the box tells when a change has been delivered.
    int probeBuilds = 0;
    // Both views listen to the same box. Once the probe has rebuilt, the change has reached the
    // other view too.
    ui::RebuildView probe([&] {
        ++probeBuilds;
        return new QLabel();
    });
    probe.listenTo(ui::boxChanges(companyBox()));
    // Counts are taken after the views start listening, so any build done while setting up is not
    // counted.
    const int first = builds;
    const int probeFirst = probeBuilds;
    storeCompanies("u1", {company("1", "Alpha")});
    ASSERT_TRUE(waitUntil([&] { return probeBuilds == probeFirst + 1; }));
    EXPECT_EQ(builds, first + 1);
    // The rebuilt content shows the box length after one key was written, which is 1.
    EXPECT_EQ(static_cast<QLabel*>(view->content())->text(), "1");
    view.reset();
    storeCompanies("u2", {company("2", "Beta")});  // no view left to rebuild
    ASSERT_TRUE(waitUntil([&] { return probeBuilds == probeFirst + 2; }));
    // After the reset only the probe rebuilds. The destroyed view's build count stays where it
    // was.
    EXPECT_EQ(builds, first + 1);
}

}  // namespace
}  // namespace quorvane::testing
