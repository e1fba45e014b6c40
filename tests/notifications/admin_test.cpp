// The admin panel's check, broadcast sending and deletion as they fail on the desktop, and the
// history list following the document service.
#include "screen_fixture.h"

#include <QBuffer>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextCursor>

#include "admin/admin_panel_screen.h"
#include "admin/broadcast_history.h"
#include "admin/broadcast_screen.h"
#include "admin/broadcast_sending.h"
#include "screens/notification_cards.h"
#include "services/admin_status.h"
#include "ui/widgets.h"

namespace quorvane::testing {
namespace {

using nestra::Value;
using admin::AdminPanelScreen;
using admin::BroadcastHistoryView;

// The %1 is filled with the cloud function's name through QString::arg, so one template serves
// both the send test and the delete test.
constexpr const char* kNoFunctions =
    "Cloud functions are not available in the desktop app (\"%1\" was not called).";

// The tests below use the context, nav, identity, documents, adminDocuments, server and picker
// members that this fixture inherits from ScreenTest.
class AdminTest : public ScreenTest {
protected:
    // The screen is made the navigator's first screen, and its pointer is handed back so tests can
    // drive its fields, buttons and history directly.
    admin::AdminNotificationScreen* openSender() {
        auto* s = new admin::AdminNotificationScreen(*context, 10);
        nav->setInitialScreen(s);
        return s;
    }
    // Both conditions must hold at once. A view still loading, or a list left over with another
    // number of rows, keeps the wait going. For example, with rows = 1, an empty state or a
    // two-row list both fail the check.
    bool historyShows(BroadcastHistoryView* h, int rows) {
        return waitUntil([&] { return h->state() == BroadcastHistoryView::State::list && h->model()->rowCount() == rows; });
    }
};

// The panel grants access only when someone is signed in and admin_users/u1 holds isAdmin as the
// boolean true. The text "true", the number 1, false, a missing document and a failing read all
// lead to the denied view.
TEST_F(AdminTest, PanelOpensOnlyForTheBooleanTrue) {
    // Each row sets the sign-in, the stored isAdmin value (or no document at all), whether the
    // read throws, and the view expected once the check ends.
    struct Case {
        const char* name;
        bool signedIn;
        std::optional<Value> isAdmin;  // none: no document
        bool failing;
        AdminPanelScreen::View view;
    };
    const std::vector<Case> cases = {
        {"nobody signed in", false, Value(true), false, AdminPanelScreen::View::denied},
        {"no document", true, std::nullopt, false, AdminPanelScreen::View::denied},
        {"isAdmin as text", true, Value("true"), false, AdminPanelScreen::View::denied},
        {"isAdmin as 1", true, Value(1), false, AdminPanelScreen::View::denied},
        {"isAdmin false", true, Value(false), false, AdminPanelScreen::View::denied},
        {"read fails", true, Value(true), true, AdminPanelScreen::View::denied},
        {"isAdmin true", true, Value(true), false, AdminPanelScreen::View::admin},
    };
    // Each pass resets the user, the stored documents and the document service, so one case cannot
    // carry state into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The user is cleared first, so "nobody signed in" starts without the u1 left behind by an
        // earlier case.
        identity.user.reset();
        if (c.signedIn) identity.user = cloud::CloudUser{"u1", QString("a@b.co")};
        adminDocuments.documents.clear();
        // The document is stored only when the case gives a value. The "no document" row therefore
        // reads nothing at all, which differs from reading isAdmin false.
        if (c.isAdmin) adminDocuments.documents["admin_users/u1"] = Value::Map{{Value("isAdmin"), *c.isAdmin}};
        // getDocument throws a permission-denied FirestoreError before it returns. The co_return
        // keeps the body a coroutine, so the throw comes out when the task is awaited.
        struct Failing : FakeDocuments {
            QCoro::Task<std::optional<Value::Map>> getDocument(QString) override {
                throw cloud::FirestoreError("permission-denied", "Missing or insufficient permissions.");
                co_return std::nullopt;
            }
        } failing;
        // The cast gives both arms of the conditional the same pointer type.
        context->documents = c.failing ? static_cast<CloudDocuments*>(&failing) : &adminDocuments;
        auto* panel = new AdminPanelScreen(*context);
        nav->setInitialScreen(panel);
        // The check runs asynchronously, so the view is read only after isChecking turns false. If
        // that never happens, the assert ends the test.
        ASSERT_TRUE(waitUntil([&] { return !panel->isChecking(); }));
        EXPECT_EQ(panel->view(), c.view);
        // The local failing object dies at the end of each pass, so the context is pointed back at
        // the fixture's documents before it goes.
        context->documents = &adminDocuments;
    }
}

// Once the admin view is up, the two panel actions push the e-way bill screen taken from the
// context's factory and the notification sender.
TEST_F(AdminTest, PanelOpensTheFeatureSwitchAndTheSender) {
    identity.user = cloud::CloudUser{"u1", QString("a@b.co")};
    adminDocuments.documents["admin_users/u1"] = Value::Map{{Value("isAdmin"), Value(true)}};
    auto* eway = new ui::Screen;
    // The factory returns a screen made in advance, so the top of the navigator can be compared by
    // pointer.
    context->ewayBillAdminScreen = [&] { return eway; };
    auto* panel = new AdminPanelScreen(*context);
    nav->setInitialScreen(panel);
    // The actions are called only after the panel has reached the admin view.
    ASSERT_TRUE(waitUntil([&] { return panel->view() == AdminPanelScreen::View::admin; }));
    panel->openEwayBillManagement();
    EXPECT_EQ(nav->top(), eway);
    // Popping returns to the panel before the second action pushes its screen.
    nav->pop();
    panel->openNotificationManagement();
    EXPECT_TRUE(nav->topAs<admin::AdminNotificationScreen>());
}

// This test covers the pure helpers: input checks, upload names and paths, and the texts for
// failed calls.
TEST(BroadcastRules, InputChecksAndUploadNames) {
    // A title of 101 characters is one past the limit.
    const QString tooLongTitle(101, 'x');
    // U+0915 is a single UTF-16 unit, so this title sits exactly at the 100-unit limit and must
    // pass.
    const QString longestTitle(100, QChar(0x0915));  // 100 UTF-16 code units
    const QString tooLongMessage(1001, 'x');
    // Each row is a title, a message and the expected problem text, where nullopt means the input
    // is accepted. The rows are an empty title, an empty message, 101 title units, 1001 message
    // units, and both fields exactly at their limits.
    const std::vector<std::tuple<QString, QString, std::optional<QString>>> inputs = {
        {"", "m", "Title aur Message dono bharna zaroori hai."},
        {"t", "", "Title aur Message dono bharna zaroori hai."},
        {tooLongTitle, "m", "Title 100 aur message 1000 characters ke andar rakhein."},
        {"t", tooLongMessage, "Title 100 aur message 1000 characters ke andar rakhein."},
        {longestTitle, QString(1000, 'x'), std::nullopt},
    };
    for (const auto& [title, message, problem] : inputs) EXPECT_EQ(admin::broadcastInputError(title, message), problem);

    // Each row is a picked file name, the expected extension and its content type. No name, a .gif
    // and a name without an extension all fall back to jpg; "a.PNG" gives the lower-case png.
    const std::vector<std::tuple<std::optional<QString>, QString, QString>> names = {
        {std::nullopt, "jpg", "image/jpeg"},   {QString("quorvane_notification.jpg"), "jpg", "image/jpeg"},
        {QString("a.PNG"), "png", "image/png"}, {QString("a.webp"), "webp", "image/webp"},
        {QString("a.jpeg"), "jpeg", "image/jpeg"}, {QString("a.gif"), "jpg", "image/jpeg"},
        {QString("noext"), "jpg", "image/jpeg"},
    };
    for (const auto& [name, ext, type] : names) {
        EXPECT_EQ(admin::uploadExtension(name), ext);
        EXPECT_EQ(admin::uploadContentType(ext), type);
    }
    // The path is the uid and the millisecond number under admin_broadcast_images, followed by the
    // extension.
    EXPECT_EQ(admin::uploadPath("u1", 1700000000123, "jpg"), "admin_broadcast_images/u1/1700000000123.jpg");

    // A FunctionsError yields the first prefix, its code and a closing parenthesis, and its empty
    // message is unused. Any other error yields the second prefix plus its message, as the next
    // line shows.
    EXPECT_EQ(admin::callFailureText(cloud::FunctionsError("internal", ""), "Delete nahi ho saka. (", "Delete error: "),
              "Delete nahi ho saka. (internal)");
    EXPECT_EQ(admin::callFailureText(StateError("Please login again."), "x", "Error: "), "Error: Please login again.");
}

// Sending goes through a confirm dialog. On the desktop the cloud call fails with the functions
// text, and the fields and the button are left ready for another try.
TEST_F(AdminTest, SendingFailsOnTheDesktopWithTheFunctionsText) {
    identity.user = cloud::CloudUser{"u1", QString("a@b.co")};
    auto* s = openSender();
    // A title of spaces counts as empty: nothing is asked or sent.
    s->titleField()->setText("   ");
    // The message is valid, so only the all-space title can be behind the rejection.
    s->messageField()->setText("Hello");
    s->sendButton()->click();
    EXPECT_EQ(lastSnack(), "Title aur Message dono bharna zaroori hai.");
    // No layer means no confirm dialog was opened for the rejected input.
    EXPECT_TRUE(nav->layers().empty());

    // " Update " passes the check, and the field still holds the spaces afterwards, so any
    // trimming applies only to the check.
    s->titleField()->setText(" Update ");
    s->sendButton()->click();
    // Cancel closes the dialog without starting a send.
    ASSERT_TRUE(pressDialogButton("Cancel"));
    QCoreApplication::processEvents();
    EXPECT_FALSE(s->isSending());

    s->sendButton()->click();
    ASSERT_TRUE(pressDialogButton("Send"));
    // The empty-field text from the first click is still recorded, so the wait needs a different
    // latest snack before it counts the call as finished.
    ASSERT_TRUE(waitUntil([&] { return !s->isSending() && !ui::SnackBar::recorded().empty() &&
                                       lastSnack() != "Title aur Message dono bharna zaroori hai."; }));
    EXPECT_EQ(lastSnack(), QString(kNoFunctions).arg("sendAdminBroadcastNotification"));
    EXPECT_EQ(s->titleField()->text(), " Update ");  // the fields keep their text
    // After the failure the button is enabled again, so the admin can retry.
    EXPECT_TRUE(s->sendButton()->isEnabled());
}

// The message field keeps at most 1,000 characters however they come (typed or pasted), and
// never half of a character that takes two.
TEST_F(AdminTest, TheMessageTakesAtMostAThousandCharacters) {
    // The limit is tested on the underlying QPlainTextEdit, so the paths taken by pasting and by
    // typing are both covered.
    auto* s = openSender();
    QPlainTextEdit* message = s->messageField()->textEdit();
    ASSERT_NE(message, nullptr);
    // The emoji takes two UTF-16 units. With 999 'x' before it the total would be 1001, so the
    // whole emoji is dropped and 999 units remain.
    const QString emoji = QString::fromUtf8("😀");
    // Each pair is the pasted text and what the field keeps: 1200 units cut to 1000, the emoji
    // case, and exactly 1000 kept whole.
    const std::vector<std::pair<QString, QString>> pasted = {
        {QString(1200, 'x'), QString(1000, 'x')},
        {QString(999, 'x') + emoji, QString(999, 'x')},
        {QString(1000, 'y'), QString(1000, 'y')},
    };
    for (const auto& [text, kept] : pasted) {
        // Clearing before each paste makes every row start from an empty field.
        message->clear();
        message->insertPlainText(text);
        EXPECT_EQ(s->messageField()->text(), kept) << text.size() << " pasted";
    }
    // The last row left 1000 'y', so the field is full for the typing checks that follow.
    message->moveCursor(QTextCursor::End);
    QTest::keyClicks(message, "zz");
    EXPECT_EQ(s->messageField()->text(), QString(1000, 'y')) << "typing at the end adds nothing";
    message->moveCursor(QTextCursor::Start);
    QTest::keyClicks(message, "a");
    EXPECT_EQ(s->messageField()->text(), QString(1000, 'y')) << "nor anywhere else";
}

// A picked picture is shrunk first. The send then tries the storage upload before calling the
// function, so the upload request appears even though the send fails.
TEST_F(AdminTest, APictureIsShrunkAndUploadedBeforeTheCall) {
    identity.user = cloud::CloudUser{"u1", QString("a@b.co")};
    // A 2000 × 1000 picture keeps its 2:1 shape when its longer side becomes 1280, which gives
    // 1280 × 640.
    QImage photo(2000, 1000, QImage::Format_RGB32);
    photo.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    photo.save(&buffer, "PNG");
    // The fake picker hands back the PNG bytes on the next pick.
    picker.next = [&] { return std::optional<QByteArray>(png); };
    auto* s = openSender();
    // Awaiting the pick ensures the compressed bytes and the button's name are set before they are
    // checked.
    await(s->pickImage());
    ASSERT_TRUE(s->imageBytes().has_value());
    EXPECT_EQ(QImage::fromData(*s->imageBytes()).size(), QSize(1280, 640));
    // The button shows this fixed name even though the picked bytes were PNG.
    EXPECT_EQ(s->imageButton()->text(), "quorvane_notification.jpg");

    // Requests from opening the screen are cleared, so only those made by this send are searched.
    server.clearRequests();
    s->titleField()->setText("T");
    s->messageField()->setText("M");
    s->sendButton()->click();
    ASSERT_TRUE(pressDialogButton("Send"));
    ASSERT_TRUE(waitUntil([&] { return !s->isSending() && !ui::SnackBar::recorded().empty(); }));
    // The in-memory service has no storage: the upload was tried, its failure is shown.
    EXPECT_TRUE(lastSnack().startsWith("Error: ")) << lastSnack().toStdString();
    bool uploaded = false;
    // Request targets are percent-encoded, and a slash may arrive as %2F, so each target is
    // decoded before the path prefix is searched for.
    for (const auto& r : server.requests())
        uploaded |= QUrl::fromPercentEncoding(r.target).contains("admin_broadcast_images/u1/");
    EXPECT_TRUE(uploaded);

    // Not an image at all.
    picker.next = [] { return std::optional<QByteArray>("not a picture"); };
    await(s->pickImage());
    EXPECT_EQ(lastSnack(), "Image compress nahi ho saki. JPG ya PNG image select karein.");
    picker.next = [] { return std::optional<QByteArray>(QByteArray()); };
    await(s->pickImage());
    EXPECT_EQ(lastSnack(), "Image file read nahi ho saki.");
}

// The history follows the document service as it changes. Deleted broadcasts are hidden, and the
// view moves between the list, empty and failed states.
TEST_F(AdminTest, HistoryFollowsTheDocumentService) {
    // Broadcast a was sent and b was deleted, so the first list has a single row.
    documents.put("broadcast_notifications/a", {{"status", text("sent")}, {"title", text("First")},
                                                {"createdAt", stamp("2025-03-05T03:37:00Z")}});
    documents.put("broadcast_notifications/b", {{"status", text("deleted")}, {"createdAt", stamp("2025-03-06T00:00:00Z")}});
    auto* s = openSender();
    BroadcastHistoryView* h = s->history();
    ASSERT_TRUE(historyShows(h, 1));
    const QModelIndex first = h->model()->index(0);
    EXPECT_EQ(first.data(screens::card_role::Title).toString(), "First");
    // The footer is the local time, a bullet and the status. 03:37 UTC appears as 09:07, five and
    // a half hours later, matching the local time these tests expect.
    EXPECT_EQ(first.data(screens::card_role::Footer).toString(), "2025-03-05 09:07 • sent");

    // A new broadcast without a time stamp is left out by the order (as the service does); one
    // with a time stamp but no title shows "Notification".
    documents.put("broadcast_notifications/c", {{"status", text("sent")}, {"createdAt", stamp("2025-03-07T00:00:00Z")}});
    // c is the newest, so it takes row 0 with the fallback title.
    ASSERT_TRUE(historyShows(h, 2));
    EXPECT_EQ(h->model()->index(0).data(screens::card_role::Title).toString(), "Notification");
    // Writing a again as deleted removes its row and leaves only c.
    documents.put("broadcast_notifications/a", {{"status", text("deleted")}, {"createdAt", stamp("2025-03-05T03:37:00Z")}});
    ASSERT_TRUE(historyShows(h, 1));

    // With only a deleted document left, the view reports the empty state rather than a list with
    // zero rows.
    documents.remove("broadcast_notifications/c");
    ASSERT_TRUE(waitUntil([&] { return h->state() == BroadcastHistoryView::State::empty; }));

    // Every request now answers 503. The view, still listening, moves to the failed state.
    server.setHandler([](const RecordedRequest&) { return error(503, "UNAVAILABLE", "down"); });
    ASSERT_TRUE(waitUntil([&] { return h->state() == BroadcastHistoryView::State::failed; }));
}

// The history reads the newest 50 and then hides the deleted ones. n10 to n59 are read, the
// deleted n50 to n59 are dropped, and n10 to n49 leave 40 rows.
TEST_F(AdminTest, HistoryCountsDeletedBroadcastsTowardsItsFifty) {
    for (int i = 0; i < 60; ++i)
        documents.put(QString("broadcast_notifications/n%1").arg(i, 2, 10, QChar('0')),
                      {{"status", text(i >= 50 ? "deleted" : "sent")},
                       {"createdAt", stamp(QString("2025-03-05T03:%1:00Z").arg(i, 2, 10, QChar('0')))}});
    auto* s = openSender();
    EXPECT_TRUE(historyShows(s->history(), 40));
}

TEST_F(AdminTest, GlobalDeleteFailsOnTheDesktopWithTheFunctionsText) {
    documents.put("broadcast_notifications/a", {{"status", text("sent")}, {"title", text("Sale")},
                                                {"createdAt", stamp("2025-03-05T03:37:00Z")}});
    auto* s = openSender();
    BroadcastHistoryView* h = s->history();
    ASSERT_TRUE(historyShows(h, 1));
    QListView* view = h->listView();
    // The click lands at the centre of the delete button's rect inside row 0, as computed by the
    // card delegate.
    const QRect item = view->visualRect(h->model()->index(0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      screens::NotificationCardDelegate::deleteButtonRect(item).center());
    // The click opens a confirmation layer, and its labels are then searched for the text that
    // names the "Sale" title.
    ASSERT_TRUE(waitUntil([&] { return !nav->layers().empty(); }));
    const auto labels = nav->layers().back()->findChildren<QLabel*>();
    bool asked = false;
    for (auto* l : labels)
        asked |= l->text() == "\"Sale\" sabhi users ki in-app notification history se next sync par remove hogi. "
                              "Phone tray mein pehle se aayi push wapas nahi li ja sakti.";
    EXPECT_TRUE(asked);
    // Confirming makes the delete call, which fails on the desktop.
    ASSERT_TRUE(pressDialogButton("Delete for all"));
    ASSERT_TRUE(waitUntil([&] { return !ui::SnackBar::recorded().empty(); }));
    EXPECT_EQ(lastSnack(), QString(kNoFunctions).arg("deleteAdminBroadcastNotification"));
    // After the failure no row is marked as being deleted, and the row stays because nothing was
    // removed.
    EXPECT_FALSE(h->deletingId().has_value());
    EXPECT_EQ(h->model()->rowCount(), 1);
}

}  // namespace
}  // namespace quorvane::testing

namespace quorvane::testing {
namespace {

// The local stand-in's switch that makes every local user an administrator answers only the
// admin_users documents that are missing; stored ones and other paths read as they are.
TEST_F(InboxTest, StandInCanMakeEveryLocalUserAnAdministrator) {
    // u2 has a stored document with isAdmin false, while u1 has none.
    documents.put("admin_users/u2", {{"isAdmin", QJsonObject{{"booleanValue", false}}}});
    // Each call reads admin_users/uid through the fake cloud's Firestore client and passes the
    // result to isAdministrator.
    const auto isAdmin = [&](const QString& uid) {
        return isAdministrator(runTask(cloud.firestore().getDocument("admin_users/" + uid)));
    };
    EXPECT_FALSE(isAdmin("u1"));
    // The switch answers only missing admin_users documents. u1 now reads as admin, u2 keeps its
    // stored false, and app_settings/features is still absent.
    documents.setEveryoneAdmin(true);
    EXPECT_TRUE(isAdmin("u1"));
    EXPECT_FALSE(isAdmin("u2"));
    EXPECT_FALSE(runTask(cloud.firestore().getDocument("app_settings/features")).has_value());
}

}  // namespace
}  // namespace quorvane::testing
