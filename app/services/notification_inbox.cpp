/*
 * Keeps the device's notification inbox in a store box. Push messages from the messaging service,
 * and the newest sent broadcasts from a cloud collection, become records with a fresh id, a read
 * flag and a time, and reads, marks and deletions work on that same box. initialize wires the
 * messaging signals, which pass each message through storePushMessage to addNotification, where
 * alreadyStored screens duplicates by message id or broadcast id. Deleting a broadcast record
 * first saves its id to the preferences and, when a uid is known, to the cloud, and
 * syncAdminBroadcastHistory reads those ids back to drop and skip such broadcasts. Changing
 * operations end with refreshUnreadCount, which emits only when the count moves.
 */
#include "services/notification_inbox.h"

#include <algorithm>

#include "cloud/firestore.h"
#include "cloud/messaging.h"
#include "models/notification_record.h"
#include "nestra.h"
#include "platform/preferences.h"
#include "util/clock.h"
#include "util/date_time.h"
#include "util/log.h"
#include "util/value_text.h"

namespace quorvane {

namespace {

using nestra::Value;

constexpr const char* kRule = "================================";
// Cloud collection that syncAdminBroadcastHistory queries twice: once for deleted broadcasts and
// once for the newest ones.
constexpr const char* kBroadcasts = "broadcast_notifications";
// Upper bound on broadcasts fetched, newest first, in one history sync.
constexpr int kHistoryLimit = 50;

void logLine(const QString& text) { log::line(text.toStdString()); }
void logLine(const char* text) { log::line(text); }

QString errorText(const std::exception& e) { return QString::fromUtf8(e.what()); }

QString textOf(const Value& v) { return QString::fromStdString(textForm(v)); }

// Passes the optional through unchanged, so an absent message id stays absent until
// addNotification turns it into an empty string.
std::optional<QString> orNone(const std::optional<QString>& v) { return v; }

// Shows an absent value as the word null in log lines.
QString nullable(const std::optional<QString>& v) { return v ? *v : QStringLiteral("null"); }

// The push message's title or body: the notification part's, then the data map's entry as text.
QString pushText(const std::optional<QString>& fromNotification, const Value::Map& data, const char* key,
                 const QString& fallback) {
    // A present notification field wins even when it is empty text, and the data map is then not
    // consulted.
    if (fromNotification) return *fromNotification;
    // A data entry that is missing or null falls through to the fallback. For example, data
    // {title: 5} with no notification part gives "5".
    if (const Value* v = data.find(key); v && !v->isNull()) return textOf(*v);
    return fallback;
}

// A push message's log block under its heading.
void logPushMessage(const char* heading, const cloud::RemoteMessage& message) {
    const auto title = message.notification ? message.notification->title : std::nullopt;
    const auto body = message.notification ? message.notification->body : std::nullopt;
    logLine(kRule);
    logLine(heading);
    logLine("Message ID: " + nullable(message.messageId));
    logLine("Title: " + nullable(title));
    logLine("Body: " + nullable(body));
    // The data map is wrapped in a Value so that textForm can render the whole map on one line.
    logLine("Data: " + textOf(Value(message.data)));
    logLine(kRule);
}

// The record time of a broadcast: its creation time, or now when it has none.
std::string broadcastTime(const Value& createdAt) {
    // A UTC creation time is formatted as UTC and any other date as local time. A missing or
    // non-date createdAt gets the local time of this sync.
    if (createdAt.isDateTime()) {
        const nestra::DateTime& t = createdAt.asDateTime();
        return t.isUtc ? formatIsoUtc(t.micros) : formatIsoLocal(t.micros);
    }
    return formatIsoLocal(clock::nowMicros());
}

}  // namespace

// Only stores the references and the uid callback; nothing is requested until initialize runs.
NotificationInbox::NotificationInbox(nestra::Nestra& engine, platform::Preferences& preferences,
                                     cloud::Firestore& firestore, cloud::Messaging& messaging, CurrentUid currentUid,
                                     QObject* parent)
    : QObject(parent),
      _engine(engine),
      _preferences(preferences),
      _firestore(firestore),
      _messaging(messaging),
      _currentUid(std::move(currentUid)) {}

NotificationInbox::~NotificationInbox() = default;

bool NotificationInbox::isOpen() const { return _engine.isBoxOpen(notification::kBoxName); }

nestra::Box& NotificationInbox::box() const { return _engine.box(notification::kBoxName); }

QCoro::Task<void> NotificationInbox::initialize() {
    logLine(kRule);
    logLine("NotificationService initialize");
    logLine("Platform Web: false");
    logLine(kRule);

    // Each push step has its own try, so a failed permission request does not stop the token step,
    // the signal wiring or the launching message.
    try {
        const cloud::AuthorizationStatus status = co_await _messaging.requestPermission();
        logLine("Notification permission: " + cloud::toString(status));
    } catch (const std::exception& e) {
        logLine("Notification Permission Error: " + errorText(e));
    }

    try {
        logLine("Getting MOBILE FCM TOKEN...");
        const std::optional<QString> token = co_await _messaging.getToken();
        // Only a non-empty token is saved. An absent or empty token leaves any previously saved
        // token in the preferences.
        if (token && !token->isEmpty()) {
            // The token itself never goes to the log.
            logLine(kRule);
            logLine("FCM TOKEN:");
            logLine(kRule);
            _preferences.setString(platform::prefs::fcmToken, *token);
        } else {
            logLine("FCM TOKEN IS NULL OR EMPTY");
        }
    } catch (const std::exception& e) {
        logLine("FCM Token Error: " + errorText(e));
    }

    // These connections live as long as the inbox (the process).
    connect(&_messaging, &cloud::Messaging::tokenRefreshed, this, [this](const QString& token) {
        logLine("NEW FCM TOKEN: (received)");
        try {
            _preferences.setString(platform::prefs::fcmToken, token);
        } catch (const std::exception& e) {
            logLine("Token Save Error: " + errorText(e));
        }
    });
    // Foreground messages are logged in full, then stored with the fallback body "New notification
    // received" when neither the notification part nor the data gives a body.
    connect(&_messaging, &cloud::Messaging::messageReceived, this, [this](const cloud::RemoteMessage& message) {
        logPushMessage("FCM FOREGROUND MESSAGE RECEIVED", message);
        takePushMessage(message, "New notification received");
    });
    // A tapped message that was already stored on arrival has the same message id, so
    // alreadyStored drops the second copy.
    connect(&_messaging, &cloud::Messaging::messageOpenedApp, this, [this](const cloud::RemoteMessage& message) {
        logLine("Notification opened: " + nullable(message.messageId));
        takePushMessage(message, "Notification");
    });

    try {
        // The launching message is awaited rather than handed off, so it is in the box before the
        // history sync and the count refresh.
        const std::optional<cloud::RemoteMessage> initial = co_await _messaging.getInitialMessage();
        if (initial) {
            logLine("App opened from notification");
            co_await storePushMessage(*initial, QStringLiteral("Notification"));
        }
    } catch (const std::exception& e) {
        logLine("Initial Notification Error: " + errorText(e));
    }

    co_await syncAdminBroadcastHistory();
    // syncAdminBroadcastHistory does not refresh the count itself, so its additions and removals
    // are counted here.
    refreshUnreadCount();
    logLine("NotificationService initialized successfully");
}

void NotificationInbox::takePushMessage(const cloud::RemoteMessage& message, const QString& fallbackBody) {
    // Started without waiting; addNotification logs its own failures.
    [](NotificationInbox* self, cloud::RemoteMessage m, QString fallback) -> QCoro::Task<void> {
        co_await self->storePushMessage(std::move(m), std::move(fallback));
    }(this, message, fallbackBody);
}

QCoro::Task<void> NotificationInbox::storePushMessage(cloud::RemoteMessage message, QString fallbackBody) {
    const auto title = message.notification ? message.notification->title : std::nullopt;
    const auto body = message.notification ? message.notification->body : std::nullopt;
    // The title falls back to the default title; the body falls back to the caller's fallback.
    co_await addNotification(pushText(title, message.data, "title", notification::kDefaultTitle),
                             pushText(body, message.data, "body", fallbackBody), message.data,
                             orNone(message.messageId));
}

bool NotificationInbox::alreadyStored(const QString& messageId, const std::string& broadcastId) const {
    const std::string wanted = messageId.toStdString();
    // Scans every stored value, so each check is linear in the size of the box. Non-map values
    // never match.
    for (const Value& v : box().values()) {
        if (!v.isMap()) continue;
        // An empty message id never matches. The key is tested before textForm, so a record
        // without messageId is not compared.
        if (!wanted.empty() && v.asMap().find("messageId") && textForm(v["messageId"]) == wanted) return true;
        // The broadcast check runs only for a non-empty id and goes through isAdminBroadcast and
        // broadcastIdOf, so it ignores the message id.
        if (!broadcastId.empty() && notification::isAdminBroadcast(v) && notification::broadcastIdOf(v) == broadcastId)
            return true;
    }
    return false;
}

std::string NotificationInbox::freshId() const {
    std::string id = clock::uniqueId();
    while (box().containsKey(nestra::StoreKey(id))) id = clock::uniqueId();
    return id;
}

QCoro::Task<void> NotificationInbox::addNotification(QString title, QString body, Value::Map data,
                                                     std::optional<QString> messageId) {
    try {
        // With the box closed, nothing is stored and the count is not touched.
        if (!isOpen()) {
            logLine("Notification box is not open");
            co_return;
        }
        std::string broadcastId;
        // The broadcast id comes from broadcastId, or else from notificationId, and is written
        // back as broadcastId. For example, data {type: broadcast, notificationId: "n7"} is stored
        // with broadcastId "n7".
        if (data.find("type") && textForm(data.get("type")) == notification::kBroadcastType) {
            const Value* source = data.find("broadcastId");
            if (!source) source = data.find("notificationId");
            broadcastId = source ? textOrEmpty(*source) : std::string();
            if (!broadcastId.empty()) data.set("broadcastId", Value(broadcastId));
        }
        // An absent message id becomes empty: alreadyStored skips that check, and the record
        // stores an empty messageId.
        const QString wantedId = messageId.value_or(QString());
        if (alreadyStored(wantedId, broadcastId)) {
            // The log shows the message id, or the broadcast id when there is no message id.
            logLine("Duplicate notification ignored: " + (wantedId.isEmpty() ? QString::fromStdString(broadcastId) : wantedId));
            co_return;
        }
        const std::string id = freshId();
        Value::Map record;
        record.set("id", Value(id));
        record.set("messageId", Value(wantedId.toStdString()));
        record.set("title", Value(title.toStdString()));
        record.set("body", Value(body.toStdString()));
        // The time is the local moment of storing, not the moment the push was sent.
        record.set("time", Value(formatIsoLocal(clock::nowMicros())));
        record.set("read", Value(false));
        record.set("data", Value(std::move(data)));
        // If the put fails, the catch below logs the failure and the count is not refreshed.
        co_await box().put(nestra::StoreKey(id), Value(std::move(record)));
        refreshUnreadCount();
        logLine("Notification saved successfully: " + title);
    } catch (const std::exception& e) {
        logLine("Save Notification Error: " + errorText(e));
    }
}

std::vector<Value::Map> NotificationInbox::getNotifications() const {
    std::vector<Value::Map> records;
    if (!isOpen()) return records;
    // Values that are not maps are left out of the list.
    for (const Value& v : box().values())
        if (v.isMap()) records.push_back(v.asMap());
    std::vector<std::pair<int64_t, size_t>> order;
    order.reserve(records.size());
    // Each sort time is computed once and paired with the record's index, so comparisons do not
    // recompute it from the record.
    for (size_t i = 0; i < records.size(); ++i) order.emplace_back(notification::sortTimeOf(Value(records[i])), i);
    // std::sort is not stable, so records with equal sort times come out in no fixed order.
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<Value::Map> sorted;
    sorted.reserve(records.size());
    for (const auto& [time, i] : order) sorted.push_back(std::move(records[i]));
    return sorted;
}

std::vector<notification::NotificationCard> NotificationInbox::getNotificationCards() const {
    std::vector<notification::NotificationCard> cards;
    // getNotifications returns fresh copies, so each record can be moved into cardOf.
    for (Value::Map& record : getNotifications()) cards.push_back(notification::cardOf(Value(std::move(record))));
    return cards;
}

int NotificationInbox::getUnreadCount() const {
    if (!isOpen()) return 0;
    int count = 0;
    for (const Value& v : box().values())
        if (v.isMap() && !(v["read"].isBool() && v["read"].asBool())) ++count;
    return count;
}

void NotificationInbox::refreshUnreadCount() {
    if (!isOpen()) return;
    const int count = getUnreadCount();
    // Because _unreadCount starts at 0, a first refresh that finds nothing unread emits no signal.
    if (count == _unreadCount) return;
    _unreadCount = count;
    emit unreadCountChanged(count);
}

QCoro::Task<void> NotificationInbox::markAsRead(QString id) {
    if (!isOpen()) co_return;
    const nestra::StoreKey key(id.toStdString());
    const Value stored = box().get(key);
    // An unknown id, or a stored value that is not a map, changes nothing.
    if (!stored.isMap()) co_return;
    Value::Map record = stored.asMap();
    record.set("read", Value(true));
    co_await box().put(key, Value(std::move(record)));
    refreshUnreadCount();
}

QCoro::Task<void> NotificationInbox::markAllAsRead() {
    if (!isOpen()) co_return;
    // Each record is a copy, and each is rewritten even if it is already read. Records without an
    // id are skipped, and the puts run one after another.
    for (Value::Map record : getNotifications()) {
        const std::string id = textOrEmpty(record.get("id"));
        if (id.empty()) continue;
        record.set("read", Value(true));
        co_await box().put(nestra::StoreKey(id), Value(std::move(record)));
    }
    refreshUnreadCount();
}

QCoro::Task<void> NotificationInbox::deleteNotification(QString id) {
    if (!isOpen()) co_return;
    const nestra::StoreKey key(id.toStdString());
    const Value stored = box().get(key);
    // The broadcast id is remembered before the record is deleted, so a later history sync neither
    // restores it nor keeps a copy of it.
    if (stored.isMap() && notification::isAdminBroadcast(stored)) {
        const std::string broadcastId = notification::broadcastIdOf(stored);
        if (!broadcastId.empty()) co_await rememberDeletedBroadcast(QString::fromStdString(broadcastId));
    }
    // The box is checked again because it may have closed during the awaited remember step.
    if (!isOpen()) co_return;
    co_await box().deleteKey(key);
    refreshUnreadCount();
}

QCoro::Task<void> NotificationInbox::clearAll() {
    if (!isOpen()) co_return;
    // Every admin broadcast in the box is remembered as deleted, one awaited write at a time,
    // before the whole box is cleared.
    for (const Value::Map& record : getNotifications()) {
        const Value value(record);
        if (!notification::isAdminBroadcast(value)) continue;
        const std::string broadcastId = notification::broadcastIdOf(value);
        if (!broadcastId.empty()) co_await rememberDeletedBroadcast(QString::fromStdString(broadcastId));
    }
    if (!isOpen()) co_return;
    co_await box().clear();
    refreshUnreadCount();
}

QCoro::Task<void> NotificationInbox::syncAdminBroadcastHistory() {
    if (!isOpen()) co_return;
    try {
        std::set<QString> deleted = co_await deletedBroadcastIds();
        // Results are held in locals: g++ 12 ends a co_await temporary too early in a range-for.
        // Queries are built as locals too: a braced temporary inside a co_await expression is
        // destroyed twice by g++ 12.
        cloud::Query::Equal isDeleted;
        isDeleted.field = QStringLiteral("status");
        isDeleted.value = Value("deleted");
        cloud::Query deletedQuery(kBroadcasts, isDeleted);
        // Broadcasts marked deleted in the cloud join the user's own deleted ids for both passes
        // below.
        const std::vector<cloud::Document> deletedDocs = co_await _firestore.runQuery(deletedQuery);
        for (const cloud::Document& doc : deletedDocs) deleted.insert(doc.id);

        // Removal pass over a copy of the keys: deleting while iterating the box is refused.
        std::vector<nestra::StoreKey> keys;
        for (const nestra::StoreKey& key : box().keys()) keys.push_back(key);
        for (const nestra::StoreKey& key : keys) {
            const Value v = box().get(key);
            // Only records carrying data.broadcastId are checked. This includes pushes to which
            // addNotification added a broadcastId, so they are removed here as well.
            if (!v.isMap() || !v["data"].isMap() || v["data"]["broadcastId"].isNull()) continue;
            if (deleted.count(textOf(v["data"]["broadcastId"]))) co_await box().deleteKey(key);
        }

        cloud::Query::Order byNewest;
        byNewest.field = QStringLiteral("createdAt");
        byNewest.descending = true;
        // No filter: the newest kHistoryLimit broadcasts by createdAt, whatever their status,
        // filtered below.
        cloud::Query newestQuery(kBroadcasts, std::nullopt, byNewest, kHistoryLimit);
        const std::vector<cloud::Document> newest = co_await _firestore.runQuery(newestQuery);
        for (const cloud::Document& doc : newest) {
            if (deleted.count(doc.id)) continue;
            // Only broadcasts whose status equals "sent" are copied.
            if (!(doc.data.get("status") == Value("sent"))) continue;
            // A message id built from the prefix and the document id lets a later sync find this
            // copy. The broadcast id check also catches a copy that arrived as a push.
            const QString messageId = notification::kBroadcastMessagePrefix + doc.id;
            // The box is checked again for each document, since it may close during the awaited
            // put of the previous one.
            if (!isOpen() || alreadyStored(messageId, doc.id.toStdString())) continue;
            const Value& title = doc.data.get("title");
            const Value& body = doc.data.get("body");
            Value::Map data;
            data.set("type", Value(notification::kBroadcastType));
            data.set("broadcastId", Value(doc.id.toStdString()));
            const std::string imageUrl = textOrEmpty(doc.data.get("imageUrl"));
            if (!imageUrl.empty()) data.set("imageUrl", Value(imageUrl));
            const std::string id = freshId();
            Value::Map record;
            record.set("id", Value(id));
            record.set("messageId", Value(messageId.toStdString()));
            // A null title becomes the default title; a missing body becomes empty text.
            record.set("title", Value(title.isNull() ? std::string(notification::kDefaultTitle) : textForm(title)));
            record.set("body", Value(textOrEmpty(body)));
            record.set("time", Value(broadcastTime(doc.data.get("createdAt"))));
            record.set("read", Value(false));
            record.set("data", Value(std::move(data)));
            co_await box().put(nestra::StoreKey(id), Value(std::move(record)));
        }
    } catch (const std::exception& e) {
        logLine("Admin broadcast history sync error: " + errorText(e));
    }
}

QString NotificationInbox::deletedBroadcastPrefsKey() const {
    const std::optional<QString> uid = _currentUid();
    // Each signed-in user gets a separate list; with no uid, the key ends in "local". For uid
    // "u1", the key is the prefix followed by "u1".
    return QString(platform::prefs::deletedAdminBroadcastsPrefix) + (uid ? *uid : QStringLiteral("local"));
}

QCoro::Task<std::set<QString>> NotificationInbox::deletedBroadcastIds() {
    const QString key = deletedBroadcastPrefsKey();
    // A missing preferences list counts as empty.
    const QStringList stored = _preferences.getStringList(key).value_or(QStringList());
    std::set<QString> ids(stored.begin(), stored.end());
    const std::optional<QString> uid = _currentUid();
    // With nobody signed in, only the local list is used.
    if (!uid) co_return ids;
    try {
        const QString markers = "users/" + *uid + "/deleted_notifications";
        const std::vector<cloud::Document> docs = co_await _firestore.listDocuments(markers);
        for (const cloud::Document& doc : docs) ids.insert(doc.id);
        // The merged set is written back, so the local list grows to include the cloud markers. If
        // the cloud call fails, the local ids are returned as they were.
        _preferences.setStringList(key, QStringList(ids.begin(), ids.end()));
    } catch (const std::exception& e) {
        logLine("Deleted notification cloud sync error: " + errorText(e));
    }
    co_return ids;
}

QCoro::Task<void> NotificationInbox::rememberDeletedBroadcast(QString broadcastId) {
    // An empty id is ignored before anything is written.
    if (broadcastId.isEmpty()) co_return;
    const QString key = deletedBroadcastPrefsKey();
    QStringList stored = _preferences.getStringList(key).value_or(QStringList());
    // The id is appended only once, so repeated deletions do not grow the list.
    if (!stored.contains(broadcastId)) stored.append(broadcastId);
    _preferences.setStringList(key, stored);
    const std::optional<QString> uid = _currentUid();
    if (!uid) co_return;
    try {
        // The marker's document id is the broadcast id, and deletedBroadcastIds reads it back as
        // doc.id.
        const QString path = "users/" + *uid + "/deleted_notifications/" + broadcastId;
        const QStringList stamped(QStringLiteral("deletedAt"));
        co_await _firestore.setDocument(path, Value::Map(), false, stamped);
    } catch (const std::exception& e) {
        logLine("Deleted notification save error: " + errorText(e));
    }
}

std::function<void()> NotificationInbox::watch(std::function<void()> onChange) {
    if (!isOpen()) return [] {};
    // The subscription is held through a shared pointer, so the returned cancel function can be
    // copied and still cancel the same subscription.
    auto subscription = std::make_shared<nestra::Subscription>(
        box().watch([onChange = std::move(onChange)](const nestra::BoxEvent&) { onChange(); }));
    return [subscription] { subscription->cancel(); };
}

// Static: it touches no inbox state and stores nothing.
QCoro::Task<void> NotificationInbox::handleBackgroundMessage(cloud::RemoteMessage message) {
    try {
        logPushMessage("BACKGROUND FCM MESSAGE", message);
    } catch (const std::exception& e) {
        logLine("Background Notification Error: " + errorText(e));
    }
    co_return;
}

}  // namespace quorvane
