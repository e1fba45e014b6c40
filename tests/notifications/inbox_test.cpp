// The inbox: push intake and duplicates, the history copy with the three sources of deleted
// broadcasts, the unread count, ordering, and the memory of deleted broadcasts.
#include "inbox_fixture.h"

#include <QSignalSpy>

#include "util/clock.h"
#include "util/date_time.h"

namespace quorvane::testing {
namespace {

using nestra::Value;

// The push data for a broadcast carries type admin_broadcast and the id under the given key:
// notificationId as a push sends it, broadcastId as the history copy writes it.
Value::Map broadcastData(const char* idKey, const char* id) {
    Value::Map data;
    data.set("type", Value("admin_broadcast"));
    data.set(idKey, Value(id));
    return data;
}

// Records are deduplicated by a non-empty message id, or for broadcasts by their broadcast id
// under either key. Empty or missing message ids never match, so both records stay.
TEST_F(InboxTest, DuplicatesAreStoredOnce) {
    struct Case {
        const char* name;
        std::optional<QString> first, second;  // message ids
        Value::Map firstData, secondData;
        size_t stored;
    };
    const std::vector<Case> cases = {
        {"same message id", "m1", "m1", {}, {}, 1},
        {"empty message ids", "", "", {}, {}, 2},
        {"no message ids", std::nullopt, std::nullopt, {}, {}, 2},
        {"different message ids", "m1", "m2", {}, {}, 2},
        // One broadcast as a push (notificationId) and again under the history's message id.
        {"same broadcast, other message id", "push-9", "admin_broadcast_b9", broadcastData("notificationId", "b9"),
         broadcastData("broadcastId", "b9"), 1},
        {"other broadcasts", "push-1", "push-2", broadcastData("broadcastId", "b1"), broadcastData("broadcastId", "b2"), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The inbox is cleared between cases, so each pair is counted on its own.
        await(inbox->clearAll());
        add("first", c.firstData, c.first);
        add("second", c.secondData, c.second);
        EXPECT_EQ(inbox->getNotifications().size(), c.stored);
    }
}

// A pushed broadcast's notificationId is copied to broadcastId. The record also starts unread and
// carries its store key as its id.
TEST_F(InboxTest, PushedBroadcastTakesItsNotificationIdAsBroadcastId) {
    add("News", broadcastData("notificationId", "b7"), "m7");
    const auto records = inbox->getNotifications();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].get("data")["broadcastId"], Value("b7"));
    EXPECT_EQ(records[0].get("messageId"), Value("m7"));
    EXPECT_EQ(records[0].get("read"), Value(false));
    EXPECT_EQ(records[0].get("id"), Value(box->keyAt(0).toString()));
}

TEST_F(InboxTest, NewRecordNeverReplacesAStoredOne) {
    clock::FakeClock fixed(1'700'000'000'000'000);
    // A record from an earlier run stored under the id the clock gives next.
    const std::string taken = std::to_string(fixed.now());
    await(task(box->put(nestra::StoreKey(taken), Value(Value::Map{{Value("id"), Value(taken)}, {Value("title"), Value("old")}}))));
    for (int i = 0; i < 5; ++i) add("new " + QString::number(i));
    // Six records remain, the old one and five new. Every new record took an id other than the
    // occupied one, and the old title is untouched.
    EXPECT_EQ(box->length(), 6u);
    EXPECT_EQ(box->get(nestra::StoreKey(taken))["title"], Value("old"));
}

// Only a and its boolean true count as read. b (false), c (missing), d ("true") and e (1) count as
// unread, which makes 4. The non-map entry is skipped both in the count and in the list.
TEST_F(InboxTest, UnreadCountTakesOnlyTheBooleanTrueAsRead) {
    const std::vector<std::pair<const char*, Value>> records = {
        {"a", Value(true)}, {"b", Value(false)}, {"c", Value()}, {"d", Value("true")}, {"e", Value(1)}};
    for (const auto& [key, read] : records) {
        Value::Map record{{Value("id"), Value(key)}};
        if (!read.isNull()) record.set("read", read);
        await(task(box->put(nestra::StoreKey(key), Value(record))));
    }
    await(task(box->put(nestra::StoreKey("not a map"), Value("text"))));
    EXPECT_EQ(inbox->getUnreadCount(), 4);
    EXPECT_EQ(inbox->getNotifications().size(), 5u);

    QSignalSpy changes(inbox.get(), &NotificationInbox::unreadCountChanged);
    // The signal fires only when the number changes, so the repeated refresh adds nothing.
    inbox->refreshUnreadCount();
    inbox->refreshUnreadCount();  // unchanged: no second signal
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes[0][0].toInt(), 4);

    await(inbox->markAsRead("b"));
    EXPECT_EQ(inbox->unreadCount(), 3);
    await(inbox->markAllAsRead());
    EXPECT_EQ(inbox->unreadCount(), 0);
    // markAllAsRead leaves the non-map entry as it was.
    EXPECT_EQ(box->get(nestra::StoreKey("not a map")), Value("text"));
}

// Records sort newest first, and an unparsable time is treated as the year 2000, which places
// "bad" between 2010 and 1999.
TEST_F(InboxTest, NewestTimeFirstAndUnparsableTimesCountAsTheYear2000) {
    const std::vector<std::pair<const char*, const char*>> times = {
        {"old", "1999-06-01T10:00:00.000"}, {"bad", "yesterday"}, {"new", "2025-03-05T09:07:00.000"},
        {"mid", "2010-01-01T00:00:00.000"}};
    for (const auto& [key, time] : times)
        await(task(box->put(nestra::StoreKey(key), Value(Value::Map{{Value("id"), Value(key)}, {Value("time"), Value(time)}}))));
    std::vector<std::string> order;
    for (const auto& r : inbox->getNotifications()) order.push_back(r.get("id").asString());
    EXPECT_EQ(order, (std::vector<std::string>{"new", "mid", "bad", "old"}));
}

// A broadcast can be deleted in three ways: a preferences list, a cloud marker or status deleted.
// After any of them, the next history sync drops the stored copy and does not bring it back.
TEST_F(InboxTest, HistoryCopyLeavesOutBroadcastsDeletedInEachWay) {
    struct Case {
        const char* name;
        std::function<void(InboxTest&)> markDeleted;  // marks broadcast "b2" deleted
        QStringList remembered;                       // this device's list afterwards
    };
    const std::vector<Case> cases = {
        {"preferences list", [](InboxTest& t) {
             t.preferences->setStringList("deleted_admin_broadcasts_u1", {"b2"});
         }, {"b2"}},
        {"cloud marker", [](InboxTest& t) {
             t.documents.put("users/u1/deleted_notifications/b2", {{"deletedAt", stamp("2025-01-01T00:00:00Z")}});
         }, {"b2"}},  // the cloud marker is merged into this device's list
        {"status deleted", [](InboxTest& t) {
             t.putBroadcast("b2", "deleted", "2025-03-02T00:00:00Z");
         }, {}},
    };
    // Signing in as u1 keys the preferences list as deleted_admin_broadcasts_u1.
    uid = "u1";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The store, the list and the marker are reset, so each case starts from the same three
        // broadcasts.
        await(task(box->clear()));
        preferences->remove("deleted_admin_broadcasts_u1");
        documents.remove("users/u1/deleted_notifications/b2");
        putBroadcast("b1", "sent", "2025-03-01T00:00:00Z");
        putBroadcast("b2", "sent", "2025-03-02T00:00:00Z");
        // b3 is queued, not sent, so the copy never includes it.
        putBroadcast("b3", "queued", "2025-03-03T00:00:00Z");
        // First start: both sent broadcasts are copied.
        await(inbox->syncAdminBroadcastHistory());
        EXPECT_EQ(storedBroadcastIds(), (std::vector<std::string>{"b1", "b2"}));
        // b2 is deleted; the next start drops it, read or not, and does not copy it again.
        c.markDeleted(*this);
        // All records are marked read first, which shows that a read copy is dropped as well.
        await(inbox->markAllAsRead());
        await(inbox->syncAdminBroadcastHistory());
        EXPECT_EQ(storedBroadcastIds(), (std::vector<std::string>{"b1"}));
        await(inbox->syncAdminBroadcastHistory());
        EXPECT_EQ(storedBroadcastIds(), (std::vector<std::string>{"b1"}));
        // Both the cloud marker and the preferences list leave b2 in this device's list. Status
        // deleted adds nothing to it.
        EXPECT_EQ(preferences->getStringList("deleted_admin_broadcasts_u1").value_or(QStringList()), c.remembered);
    }
}

// The history copy keeps the newest 50 sent broadcasts and fills each record's title, body,
// message id, time and data.
TEST_F(InboxTest, HistoryCopyTakesTheNewest50AndItsFields) {
    for (int i = 0; i < 60; ++i)
        putBroadcast(QString("b%1").arg(i, 2, 10, QChar('0')), "sent",
                     QString("2025-03-05T03:%1:00Z").arg(i, 2, 10, QChar('0')), "Title", i == 59 ? "https://x.test/a.jpg" : "");
    // This document has no title, and at 04:30 UTC it is the newest of all.
    documents.put("broadcast_notifications/untitled", {{"status", text("sent")}, {"createdAt", stamp("2025-03-05T04:30:00Z")}});
    await(inbox->syncAdminBroadcastHistory());
    const auto ids = storedBroadcastIds();
    ASSERT_EQ(ids.size(), 50u);
    // Of 61 sent broadcasts, the newest 50 are "untitled" plus b11 to b59. b00 to b10 are left
    // out, and b11 sorts first among the ids.
    EXPECT_EQ(ids.front(), "b11");  // b00..b10 are older than the newest 50 (with "untitled")
    const auto records = inbox->getNotifications();
    // Newest first: "untitled" (10:00 local), then b59 at 09:29 local time.
    EXPECT_EQ(records[0].get("title"), Value("Quorvane Pro"));
    EXPECT_EQ(records[0].get("body"), Value(""));
    // The message id is admin_broadcast_ followed by the id. 03:59 UTC is stored as the local time
    // 09:29, with milliseconds and no zone.
    EXPECT_EQ(records[1].get("messageId"), Value("admin_broadcast_b59"));
    EXPECT_EQ(records[1].get("time"), Value("2025-03-05T09:29:00.000"));
    // The data holds the type and the broadcastId, plus imageUrl only when the document has one,
    // so record 2 has no imageUrl.
    EXPECT_EQ(records[1].get("data"), Value(Value::Map{{Value("type"), Value("admin_broadcast")},
                                                       {Value("broadcastId"), Value("b59")},
                                                       {Value("imageUrl"), Value("https://x.test/a.jpg")}}));
    EXPECT_FALSE(records[2].get("data").asMap().contains(std::string_view("imageUrl")));
}

// b1, stored from a push under notificationId, matches the history's b1 by broadcast id. Each id
// is stored once.
TEST_F(InboxTest, BroadcastPushedEarlierIsNotCopiedAgain) {
    add("Pushed", broadcastData("notificationId", "b1"), "push-msg-1");
    putBroadcast("b1", "sent", "2025-03-01T00:00:00Z");
    putBroadcast("b2", "sent", "2025-03-02T00:00:00Z");
    await(inbox->syncAdminBroadcastHistory());
    EXPECT_EQ(storedBroadcastIds(), (std::vector<std::string>{"b1", "b2"}));
}

TEST_F(InboxTest, HistoryFailureIsLoggedAndKeepsTheInbox) {
    add("kept");
    // Every request now fails with 503, so the sync can only fail.
    cloud.server().setHandler([](const RecordedRequest&) { return error(503, "UNAVAILABLE", "down"); });
    await(inbox->syncAdminBroadcastHistory());
    // The existing record survives the failed sync, and the error is logged under its fixed
    // prefix.
    EXPECT_EQ(inbox->getNotifications().size(), 1u);
    EXPECT_NE(std::find_if(logged.begin(), logged.end(),
                           [](const std::string& l) { return l.starts_with("Admin broadcast history sync error: "); }),
              logged.end());
}

// Clearing remembers every stored broadcast id, but not push ids, under the signed-in user's key
// or under the local key when nobody is signed in. For a signed-in user it also writes cloud
// markers.
TEST_F(InboxTest, ClearAllRemembersEveryBroadcastLocallyAndInTheCloud) {
    for (auto [who, expectedKey] : {std::pair<std::optional<QString>, QString>{"u1", "deleted_admin_broadcasts_u1"},
                                    {std::nullopt, "deleted_admin_broadcasts_local"}}) {
        uid = who;
        // Each pass stores three broadcasts and two plain pushes, so the remembered list must hold
        // exactly b1 to b3.
        for (const char* b : {"b1", "b2", "b3"}) add(b, broadcastData("broadcastId", b), QString("m-") + b);
        add("push 1", {}, "p1");
        add("push 2");
        await(inbox->clearAll());
        EXPECT_EQ(box->length(), 0u);
        EXPECT_EQ(inbox->unreadCount(), 0);
        QStringList remembered = preferences->getStringList(expectedKey).value_or(QStringList());
        remembered.sort();
        EXPECT_EQ(remembered, (QStringList{"b1", "b2", "b3"}));
    }
    // Only the signed-in user's markers go to the cloud; a second device of u1 drops b2 too.
    documents.put("broadcast_notifications/b2", {{"status", text("sent")}, {"createdAt", stamp("2025-01-01T00:00:00Z")}});
    preferences->remove("deleted_admin_broadcasts_u1");
    uid = "u1";
    await(inbox->syncAdminBroadcastHistory());
    EXPECT_TRUE(storedBroadcastIds().empty());
}

TEST_F(InboxTest, DeletingAPushRecordRemembersNothing) {
    uid = "u1";
    add("push", {}, "p1");
    add("news", broadcastData("broadcastId", "b4"), "m4");
    const auto records = inbox->getNotifications();
    for (const auto& r : records) await(inbox->deleteNotification(QString::fromStdString(r.get("id").asString())));
    // Deleting an unknown id changes nothing.
    await(inbox->deleteNotification("no such id"));
    EXPECT_EQ(box->length(), 0u);
    // Deleting the broadcast remembers b4. Deleting the push adds nothing.
    EXPECT_EQ(preferences->getStringList("deleted_admin_broadcasts_u1"), QStringList{"b4"});
}

// Once the box is closed, adding logs a line and stores nothing, the reads return empty or zero,
// and the later calls complete without effect.
TEST_F(InboxTest, ClosedBoxMakesEveryOperationANoOp) {
    add("before");
    inbox->refreshUnreadCount();
    await(task(box->close()));
    add("after");
    EXPECT_TRUE(loggedLine("Notification box is not open"));
    EXPECT_TRUE(inbox->getNotifications().empty());
    EXPECT_EQ(inbox->getUnreadCount(), 0);
    inbox->refreshUnreadCount();
    // The last count, taken before closing, stays in place.
    EXPECT_EQ(inbox->unreadCount(), 1);  // left as it was
    await(inbox->markAllAsRead());
    await(inbox->clearAll());
    await(inbox->syncAdminBroadcastHistory());
}

// On the desktop, initialize logs its steps and syncs the history. The token and initial-message
// errors are logged without stopping it, and b1 becomes the one unread record.
TEST_F(InboxTest, InitializeOnTheDesktopFillsTheInboxFromTheHistory) {
    putBroadcast("b1", "sent", "2025-03-01T00:00:00Z");
    await(inbox->initialize());
    EXPECT_EQ(inbox->unreadCount(), 1);
    EXPECT_TRUE(loggedLine("NotificationService initialize"));
    EXPECT_TRUE(loggedLine("Notification permission: authorized"));
    EXPECT_TRUE(loggedLine("NotificationService initialized successfully"));
    for (const char* prefix : {"FCM Token Error: ", "Initial Notification Error: "})
        EXPECT_NE(std::find_if(logged.begin(), logged.end(), [&](const std::string& l) { return l.starts_with(prefix); }),
                  logged.end()) << prefix;

    // The streams are listened to: a foreground message and an opened one are stored, with the
    // title and body from the notification part, then from the data, then the fallbacks.
    cloud::RemoteMessage foreground;
    foreground.messageId = "f1";
    // f1 has no notification part, so its title comes from the data and its body falls back.
    foreground.data.set("title", Value("From data"));
    emit cloud.app().messaging().messageReceived(foreground);
    cloud::RemoteMessage opened;
    opened.messageId = "o1";
    // o1 takes its title from the notification part, and its missing body gets the other fallback.
    opened.notification = cloud::RemoteNotification{QString("Shown"), std::nullopt};
    emit cloud.app().messaging().messageOpenedApp(opened);
    // The repeated o1 is a duplicate message id, so it is stored only once.
    emit cloud.app().messaging().messageOpenedApp(opened);  // the same id again
    QSignalSpy counts(inbox.get(), &NotificationInbox::unreadCountChanged);
    while (inbox->unreadCount() < 3) ASSERT_TRUE(counts.wait(5000));
    std::map<std::string, std::pair<Value, Value>> byMessage;
    for (const auto& r : inbox->getNotifications())
        byMessage[r.get("messageId").asString()] = {r.get("title"), r.get("body")};
    EXPECT_EQ(byMessage["f1"], (std::pair<Value, Value>{Value("From data"), Value("New notification received")}));
    EXPECT_EQ(byMessage["o1"], (std::pair<Value, Value>{Value("Shown"), Value("Notification")}));
    EXPECT_EQ(inbox->getNotifications().size(), 3u);
}

}  // namespace
}  // namespace quorvane::testing
