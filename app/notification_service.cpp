/*
 * Wires the context's notification inbox into the application. install fills the context's
 * callbacks and ties the inbox's count to the bell counter. The two tasks forward start-up and
 * background messages to the inbox.
 */
#include "notification_service.h"

#include "app_context.h"
#include "cloud/messaging.h"
#include "screens/notification_screen.h"
#include "services/notification_inbox.h"
#include "ui/listenable.h"

namespace quorvane::NotificationService {

void install(AppContext& context) {
    NotificationInbox& inbox = context.notifications();
    // Captures the inbox by reference, so the inbox must outlive every call through this entry.
    context.refreshUnreadCount = [&inbox] { inbox.refreshUnreadCount(); };
    context.notificationScreen = [&context]() -> ui::Screen* { return new screens::NotificationScreen(context); };
    // The counter is set to the current count at once, so it is right before the first change
    // signal arrives. With the counter as the connection's context, Qt drops the connection when
    // the counter is destroyed.
    if (ui::ValueNotifier<int>* counter = context.unreadCount) {
        counter->setValue(inbox.unreadCount());
        QObject::connect(&inbox, &NotificationInbox::unreadCountChanged, counter,
                         [counter](int count) { counter->setValue(count); });
    }
}

QCoro::Task<void> initialize(AppContext& context) { co_await context.notifications().initialize(); }

QCoro::Task<void> backgroundHandler(cloud::RemoteMessage message) {
    co_await NotificationInbox::handleBackgroundMessage(std::move(message));
}

}  // namespace quorvane::NotificationService
