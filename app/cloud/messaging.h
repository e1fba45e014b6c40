// Push messaging. This desktop build has no push channel: the permission request answers
// authorized without asking anybody, reading the device token or the launching message fails
// with MessagingError "unsupported-platform", and the message and token signals never fire.
// The background handler is kept, so start-up can register it as on any other platform.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "cloud/cloud_error.h"
#include "object/value.h"

namespace quorvane::cloud {

struct RemoteNotification {
    std::optional<QString> title;
    std::optional<QString> body;
};

struct RemoteMessage {
    RemoteMessage() = default;  // not an aggregate: safe to pass by value to coroutines

    std::optional<QString> messageId;
    std::optional<RemoteNotification> notification;
    nestra::Value::Map data;  // text keys, text values
};

enum class AuthorizationStatus { Authorized, Denied, NotDetermined, Provisional };

// "authorized", "denied", "notDetermined", "provisional".
QString toString(AuthorizationStatus status);

class Messaging : public QObject {
    Q_OBJECT
public:
    using BackgroundHandler = std::function<QCoro::Task<void>(RemoteMessage)>;

    QCoro::Task<AuthorizationStatus> requestPermission();
    QCoro::Task<std::optional<QString>> getToken();
    QCoro::Task<std::optional<RemoteMessage>> getInitialMessage();

    void onBackgroundMessage(BackgroundHandler handler) { _backgroundHandler = std::move(handler); }
    const BackgroundHandler& backgroundHandler() const { return _backgroundHandler; }

signals:
    void tokenRefreshed(const QString& token);
    void messageReceived(const quorvane::cloud::RemoteMessage& message);
    void messageOpenedApp(const quorvane::cloud::RemoteMessage& message);

private:
    BackgroundHandler _backgroundHandler;
};

}  // namespace quorvane::cloud
