// The inbox screen, offscreen: the "Mark all as read" button follows the count, taps and the
// bin act on the box (or do nothing for a record without id), clearing asks first, and
// pictures show only for https addresses that load.
#include "screen_fixture.h"

#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QSignalSpy>
#include <QTcpServer>
#include <QToolButton>

#include "dashboard_screen.h"
#include "quorvane_app.h"
#include "screens/notification_cards.h"
#include "screens/notification_screen.h"
#include "util/date_time.h"

namespace quorvane::testing {
namespace {

using nestra::Value;

// Builds a stored inbox record. An empty id leaves the "id" key out entirely, which is how tests
// model a record without id. An empty image address still stores "data", as an empty map.
Value::Map record(const std::string& id, bool read, const std::string& imageUrl = {}) {
    Value::Map r;
    if (!id.empty()) r.set("id", Value(id));
    r.set("title", Value("Title " + id));
    r.set("body", Value("Body"));
    r.set("time", Value("2025-03-05T09:07:00.000"));
    r.set("read", Value(read));
    Value::Map data;
    if (!imageUrl.empty()) data.set("imageUrl", Value(imageUrl));
    r.set("data", Value(data));
    return r;
}

class NotificationScreenTest : public ScreenTest {
protected:
    // Makes the screen the navigator's first screen, so it shows in the window the fixture opened,
    // and returns it so the test can reach its model and buttons.
    screens::NotificationScreen* open() {
        auto* screen = new screens::NotificationScreen(*context);
        nav->setInitialScreen(screen);
        return screen;
    }
    // Clicks a row's card (its left part) or its delete button.
    void click(screens::NotificationScreen* s, int row, bool deleteButton) {
        QListView* view = s->listView();
        // The row's rectangle comes from the view's current geometry, so the list must already be
        // laid out in the shown window when a click is made.
        const QRect item = view->visualRect(s->model()->index(row));
        // The bin point is the centre of the rectangle the card delegate computes for its delete
        // button, so the click follows the bin wherever the delegate puts it. The card point is 40
        // right and 30 down from the row's top left corner.
        const QPoint at = deleteButton ? screens::NotificationCardDelegate::deleteButtonRect(item).center()
                                       : item.topLeft() + QPoint(40, 30);
        // Clicks go to the viewport because item rectangles are in viewport coordinates.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    }
};

// One read record at first: there is nothing to mark, so mark-all is disabled, but the box is not
// empty, so clear-all is enabled.
TEST_F(NotificationScreenTest, MarkAllFollowsTheUnreadCount) {
    putRecord("1", record("1", true));
    auto* s = open();
    EXPECT_FALSE(s->markAllButton()->isEnabled());
    EXPECT_TRUE(s->clearAllButton()->isEnabled());
    // The add is awaited, so the unread count already reads 1 at the next checks. The model's row
    // count is waited for rather than checked, since it may catch up later.
    await(inbox().addNotification("New", "arrived", {}, QString("m1")));  // as a push would
    EXPECT_TRUE(s->markAllButton()->isEnabled());
    EXPECT_EQ(unread.value(), 1);
    ASSERT_TRUE(waitUntil([&] { return s->model()->rowCount() == 2; }));
    // Marking all works asynchronously; the button turning disabled is the sign the unread count
    // reached zero.
    s->markAllButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !s->markAllButton()->isEnabled(); }));
    EXPECT_EQ(unread.value(), 0);
}

TEST_F(NotificationScreenTest, TapsAndDeleteActOnTheRightRecords) {
    putRecord("1", record("1", false));
    // Stored under key "2" but with no id field, so idAt gives an empty string for its row and
    // rowOf("") finds it.
    putRecord("2", record("", false));  // no id: its tap and bin do nothing
    putRecord("3", record("3", true));
    auto* s = open();
    ASSERT_EQ(s->model()->rowCount(), 3);
    // Finds the row whose id matches, or -1. Rows are searched by id because the screen's order
    // need not follow the keys' order.
    const auto rowOf = [&](const QString& id) {
        for (int r = 0; r < s->model()->rowCount(); ++r)
            if (s->model()->idAt(r) == id) return r;
        return -1;
    };
    int writes = 0;
    // Counts every change the inbox reports while watched; the returned function is called at the
    // end to stop watching.
    const auto stop = inbox().watch([&] { ++writes; });

    // Three clicks that must write nothing: a tap on a record already read, and a tap and a bin
    // click on the record without id.
    click(s, rowOf("3"), false);  // already read: nothing is written
    click(s, rowOf(""), false);
    click(s, rowOf(""), true);
    // One round of event processing lets any write queued by those clicks arrive before the count
    // is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(writes, 0);

    click(s, rowOf("1"), false);
    // A tap on an unread record stores it again with "read" true.
    ASSERT_TRUE(waitUntil([&] { return box().get(nestra::StoreKey("1"))["read"] == Value(true); }));
    // The bin removes record 3 even though it is read, leaving two of the three records.
    click(s, rowOf("3"), true);
    ASSERT_TRUE(waitUntil([&] { return !box().containsKey(nestra::StoreKey("3")); }));
    EXPECT_EQ(box().length(), 2u);
    stop();
}

TEST_F(NotificationScreenTest, DeletingTheLastRecordShowsTheEmptyStateAtOnce) {
    putRecord("1", record("1", false));
    auto* s = open();
    EXPECT_FALSE(s->showsEmptyState());
    // Row 0 is the only row, so its bin empties the box.
    click(s, 0, true);
    ASSERT_TRUE(waitUntil([&] { return s->showsEmptyState(); }));
    // The deleted record was unread, so the unread count also falls to zero.
    EXPECT_TRUE(waitUntil([&] { return unread.value() == 0; }));
}

// Cancel in the confirmation dialog must leave both records; only "Delete All" empties the box.
TEST_F(NotificationScreenTest, ClearAllAsksFirst) {
    putRecord("1", record("1", false));
    putRecord("2", record("2", true));
    auto* s = open();
    s->clearAllButton()->click();
    // pressDialogButton waits for a dialog layer first, so true here also proves that the button
    // opened a dialog.
    ASSERT_TRUE(pressDialogButton("Cancel"));
    QCoreApplication::processEvents();
    EXPECT_EQ(box().length(), 2u);
    s->clearAllButton()->click();
    ASSERT_TRUE(pressDialogButton("Delete All"));
    ASSERT_TRUE(waitUntil([&] { return s->showsEmptyState(); }));
    EXPECT_EQ(box().length(), 0u);
}

// Record 1 has an https address that fails, record 2 a plain http one, record 3 no picture; record
// 3's card height is the height without a picture.
TEST_F(NotificationScreenTest, PicturesShowOnlyForHttpsAndAFailureLeavesNoGap) {
    // An https address that cannot load (nothing listens there) and one over plain http.
    QTcpServer closed;
    // Listening without a port number gets a free loopback port; closing at once leaves a port
    // where nothing listens, so the https fetch fails.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const std::string dead = "https://127.0.0.1:" + std::to_string(closed.serverPort()) + "/a.jpg";
    closed.close();
    putRecord("1", record("1", true, dead));
    // The test HTTP server's base address is used as the plain http address.
    putRecord("2", record("2", true, server.baseUrl().toStdString() + "/b.jpg"));
    putRecord("3", record("3", true));
    auto* s = open();
    const auto rowOf = [&](const QString& id) {
        for (int r = 0; r < s->model()->rowCount(); ++r)
            if (s->model()->idAt(r) == id) return r;
        return -1;
    };
    // An http address gives an empty ImageUrl role, so the card never tries to load it.
    EXPECT_TRUE(s->model()->index(rowOf("2")).data(screens::card_role::ImageUrl).toString().isEmpty());
    // An https address is passed through unchanged.
    EXPECT_EQ(s->model()->index(rowOf("1")).data(screens::card_role::ImageUrl).toString(), QString::fromStdString(dead));
    const auto height = [&](const QString& id) { return s->listView()->sizeHintForRow(rowOf(id)); };
    // While loading the card keeps room for the picture; once it failed, none.
    EXPECT_GT(height("1"), height("3"));
    ASSERT_TRUE(waitUntil([&] { return height("1") == height("3"); }));
    // Renders the whole screen to a pixmap, which paints each visible card, including the card
    // whose picture failed.
    s->grab();  // paints every card without a crash
}

// A card is as high as its texts need at the list's width: a long body takes fewer lines, and the
// card less height, in a wide window than in a narrow one.
TEST_F(NotificationScreenTest, ACardIsAsHighAsItsTextsNeedAtTheListsWidth) {
    Value::Map long_ = record("1", false);
    // A body long enough to wrap at both widths, so its line count depends on the width.
    long_.set("body", Value(std::string(
        "Naya version aa gaya hai: e-way bill drafts ab saved rehte hain, product picker mein lambe naam kat kar "
        "dikhte hain, aur backup screen par last backup ka samay dikhta hai. Kripya app ko update karein.")));
    putRecord("1", long_);
    auto* s = open();
    ASSERT_TRUE(waitUntil([&] { return s->model()->rowCount() == 1; }));
    const auto height = [&] {
        // Pending events are processed first so a relayout after the resize has taken place before
        // the row's rectangle is read.
        QApplication::processEvents();
        return s->listView()->visualRect(s->model()->index(0)).height();
    };
    const int wide = height();
    const int wideWidth = s->listView()->viewport()->width();
    // The fixture's window is 900 wide; 500 narrows the list.
    window->resize(500, 800);
    // Waiting for the viewport to lose more than 200 pixels makes sure the list has followed the
    // resize; on timeout the width reached is printed.
    ASSERT_TRUE(waitUntil([&] { return s->listView()->viewport()->width() < wideWidth - 200; }))
        << s->listView()->viewport()->width();
    const int narrow = height();
    EXPECT_LT(wide, narrow) << "the card's height does not follow the width";
    EXPECT_LT(wide, 140) << "two lines of text and the time fit in a wide card";
}

TEST_F(NotificationScreenTest, TheBellShowsTheCountAndOpensTheInbox) {
    // The identity gets a signed-in user before the dashboard is built.
    identity.user = cloud::CloudUser{"u1", QString("a@b.co")};
    putRecord("1", record("1", false));
    putRecord("2", record("2", false));
    auto* dashboard = new DashboardScreen(*context);
    nav->setInitialScreen(dashboard);
    // The count is refreshed explicitly, after both unread records were put into the box, so the
    // badge can show 2.
    context->refreshUnreadCount();
    QLabel* badge = nullptr;
    // The badge is looked up by object name until it exists; the assignment inside the condition
    // keeps the pointer found.
    ASSERT_TRUE(waitUntil([&] { return (badge = window->findChild<QLabel*>("bellBadge")) != nullptr; }));
    EXPECT_EQ(badge->text(), "2");
    auto* bell = window->findChild<QToolButton*>("notificationBell");
    ASSERT_NE(bell, nullptr);
    bell->click();
    // topAs gives null until the inbox screen is on top of the navigator; the opened inbox lists
    // both records.
    ASSERT_TRUE(waitUntil([&] { return nav->topAs<screens::NotificationScreen>() != nullptr; }));
    EXPECT_EQ(nav->topAs<screens::NotificationScreen>()->model()->rowCount(), 2);
}

TEST_F(NotificationScreenTest, StartUpFillsTheInboxFromTheHistory) {
    // One broadcast with status "sent", created at 03:37 UTC, is put into the in-memory document
    // service that the cloud clients reach over loopback.
    documents.put("broadcast_notifications/b1", {{"status", text("sent")}, {"title", text("Hello")},
                                                 {"createdAt", stamp("2025-03-05T03:37:00Z")}});
    // Runs the application's own notification start-up step through initializeNotificationsSafely
    // and waits for it. The broadcast then counts as one unread notification, and the success line
    // appears in the captured log.
    await(initializeNotificationsSafely(StartupSteps::application(*context).initializeNotifications));
    EXPECT_EQ(unread.value(), 1);
    EXPECT_NE(std::find(logged.begin(), logged.end(), "NotificationService initialized successfully"), logged.end());
}

TEST(CardTexts, TimeFormatAndCardFields) {
    // Day/month/year and a 24-hour time. The value has no zone mark, so it is shown as parsed.
    EXPECT_EQ(notification::formatCardTime(*parseIsoDateTime("2025-03-05T09:07:00")), "05/03/2025 09:07");
    // Year 999 is printed without padding to four digits.
    EXPECT_EQ(notification::formatCardTime(*parseIsoDateTime("0999-12-31T23:59:00")), "31/12/999 23:59");
    // "read" holds the string "true", not a boolean, so the card counts as unread. "soon" does not
    // parse as a time, so the card has none. With no title the card falls back to "Quorvane Pro".
    const auto card = notification::cardOf(Value(Value::Map{{Value("read"), Value("true")}, {Value("time"), Value("soon")}}));
    EXPECT_EQ(card.title, "Quorvane Pro");
    EXPECT_FALSE(card.read);
    EXPECT_FALSE(card.time.has_value());
    // A plain string is not a date here, so the fallback text is shown.
    EXPECT_EQ(notification::broadcastDateText(Value("2025-03-05")), "Date unavailable");
    // A DateTime flagged true at 03:37 is shown as 09:07: 03:37 plus the 5:30 offset of the time
    // zone that main sets.
    EXPECT_EQ(notification::broadcastDateText(Value(nestra::DateTime{*parseIsoDateTime("2025-03-05T03:37:00Z"), true})),
              "2025-03-05 09:07");
}

}  // namespace
}  // namespace quorvane::testing
