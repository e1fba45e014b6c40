// The notification set-up of the application: joins the context's inbox to the bell's counter,
// fills the context's entries for the inbox (the recount and the notification screen) and gives
// start-up its two notification steps. The inbox itself is NotificationInbox
// (services/notification_inbox.h); this desktop build has no push channel, so it is filled from
// the broadcast history at each start.
#pragma once

#include <qcoro/qcorotask.h>

namespace quorvane {

class AppContext;
namespace cloud {
struct RemoteMessage;
}

namespace NotificationService {

// Fills context.refreshUnreadCount and context.notificationScreen and makes the inbox's count
// drive context.unreadCount (when set). Call once, after the context's unreadCount is in place.
void install(AppContext& context);

// Start-up's notification set-up: push set-up, the broadcast history copy, the first count.
QCoro::Task<void> initialize(AppContext& context);

// The handler of push messages that arrive while the program is in the background.
QCoro::Task<void> backgroundHandler(cloud::RemoteMessage message);

}  // namespace NotificationService

}  // namespace quorvane
