/*
 * Answers push-messaging calls on a platform without a push channel. The permission request
 * resolves to Authorized at once. Fetching the device token or the launching message fails through
 * the returned task with MessagingError carrying kUnsupported.
 */
#include "cloud/messaging.h"

namespace quorvane::cloud {

namespace {
const QString kUnsupported = QString::fromUtf8("unsupported-platform");
}  // namespace

QString toString(AuthorizationStatus status) {
    switch (status) {
    case AuthorizationStatus::Authorized: return QString::fromUtf8("authorized");
    case AuthorizationStatus::Denied: return QString::fromUtf8("denied");
    case AuthorizationStatus::NotDetermined: return QString::fromUtf8("notDetermined");
    case AuthorizationStatus::Provisional: return QString::fromUtf8("provisional");
    }
    // Reached only for a value outside the four enumerators, such as one cast from an integer,
    // which then reads as notDetermined.
    return QString::fromUtf8("notDetermined");
}

QCoro::Task<AuthorizationStatus> Messaging::requestPermission() {
    co_return AuthorizationStatus::Authorized;
}

QCoro::Task<std::optional<QString>> Messaging::getToken() {
    // The unreachable co_return below makes this a coroutine, so the error reaches the caller when
    // the task is awaited, not at the call itself.
    throw MessagingError(kUnsupported, QString::fromUtf8("Push messaging is not available on this platform: "
                                                      "there is no device token."));
    co_return std::nullopt;
}

QCoro::Task<std::optional<RemoteMessage>> Messaging::getInitialMessage() {
    throw MessagingError(kUnsupported, QString::fromUtf8("Push messaging is not available on this platform: "
                                                      "there is no launching message."));
    co_return std::nullopt;
}

}  // namespace quorvane::cloud
