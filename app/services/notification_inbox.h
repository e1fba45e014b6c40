// The device's notification inbox: the records of "notificationsBox", the count of unread
// records that the bell shows, the intake of push messages and the copy of the administrators'
// broadcast history into the inbox, with the memory of broadcasts the user deleted (in the
// preferences under "deleted_admin_broadcasts_<uid or local>" and in the cloud as
// users/{uid}/deleted_notifications/{broadcastId}).
//
// Rules callers rely on:
// - Every inbox operation first checks that the box is open and does nothing (or answers empty)
//   when it is not.
// - A record is stored once: a push whose message id, or an admin broadcast whose broadcast id,
//   is already in the box is ignored (a broadcast can come both as a push and from the history,
//   under different message ids). The check and the write run in one step of the event loop.
// - A new record never replaces another: its id is a fresh clock value, and an id already in use
//   (a record from an earlier run whose clock was ahead) is skipped.
// - The unread count changes only through refreshUnreadCount, which every changing operation
//   calls (except syncAdminBroadcastHistory: initialize refreshes after it).
// - Cloud failures in the deleted-broadcast memory are logged and swallowed; store failures of
//   markAsRead, markAllAsRead, deleteNotification and clearAll reach the caller.
// The application context holds the one instance.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <set>
#include <vector>

#include <qcoro/qcorotask.h>

#include "models/notification_record.h"
#include "object/value.h"

namespace nestra {
class Nestra;
class Box;
}  // namespace nestra

namespace quorvane {

namespace cloud {
class Firestore;
class Messaging;
struct RemoteMessage;
}  // namespace cloud
namespace platform {
class Preferences;
}

class NotificationInbox : public QObject {
    Q_OBJECT
public:
    using CurrentUid = std::function<std::optional<QString>()>;

    // Each must outlive the inbox. `currentUid` names the signed-in user, or none.
    NotificationInbox(nestra::Nestra& engine, platform::Preferences& preferences, cloud::Firestore& firestore,
                      cloud::Messaging& messaging, CurrentUid currentUid, QObject* parent = nullptr);
    ~NotificationInbox() override;

    // Push set-up (permission, token, the three message streams, the launching message), then
    // the broadcast history copy and a refresh of the count. Each push step is guarded and logged.
    QCoro::Task<void> initialize();

    // Stores one record unless it is a duplicate (see above). Failures are logged, not raised.
    QCoro::Task<void> addNotification(QString title, QString body, nestra::Value::Map data,
                                      std::optional<QString> messageId);
    // Copies of every stored record, newest time first.
    std::vector<nestra::Value::Map> getNotifications() const;
    // What the cards show of getNotifications(), in the same order.
    std::vector<notification::NotificationCard> getNotificationCards() const;
    // Records whose `read` is not the boolean true; 0 when the box is closed.
    int getUnreadCount() const;
    // Sets the count to getUnreadCount when the box is open.
    void refreshUnreadCount();
    int unreadCount() const { return _unreadCount; }

    QCoro::Task<void> markAsRead(QString id);
    QCoro::Task<void> markAllAsRead();
    // Remembers a deleted admin broadcast first, so the history copy does not bring it back.
    QCoro::Task<void> deleteNotification(QString id);
    QCoro::Task<void> clearAll();

    // Drops records of deleted broadcasts and copies the newest 50 sent broadcasts that are
    // not yet in the box. Failures are logged and end the run.
    QCoro::Task<void> syncAdminBroadcastHistory();
    // The broadcast ids the user deleted: the preferences list, with the cloud markers merged
    // in and written back when somebody is signed in.
    QCoro::Task<std::set<QString>> deletedBroadcastIds();
    // Adds the id to the preferences list (a failure reaches the caller) and writes the cloud
    // marker when somebody is signed in (a failure is logged).
    QCoro::Task<void> rememberDeletedBroadcast(QString broadcastId);
    // The preferences key of the deleted-broadcast list for whoever is signed in now.
    QString deletedBroadcastPrefsKey() const;

    // Calls `onChange` after every change of the inbox box; gives the function that stops it.
    // Nothing is called while the box is closed.
    std::function<void()> watch(std::function<void()> onChange);

    // The handler of push messages that arrive in the background: logs them, stores nothing.
    static QCoro::Task<void> handleBackgroundMessage(cloud::RemoteMessage message);

signals:
    void unreadCountChanged(int count);

private:
    bool isOpen() const;
    nestra::Box& box() const;
    // Whether a stored record has this message id, or (for a non-empty broadcast id) is an
    // admin broadcast with this broadcast id.
    bool alreadyStored(const QString& messageId, const std::string& broadcastId) const;
    std::string freshId() const;
    void takePushMessage(const cloud::RemoteMessage& message, const QString& fallbackBody);
    QCoro::Task<void> storePushMessage(cloud::RemoteMessage message, QString fallbackBody);

    nestra::Nestra& _engine;
    platform::Preferences& _preferences;
    cloud::Firestore& _firestore;
    cloud::Messaging& _messaging;
    CurrentUid _currentUid;
    int _unreadCount = 0;
};

}  // namespace quorvane
