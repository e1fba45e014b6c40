// Errors of the cloud services. Each carries the service's error code (lower-case words joined
// by hyphens, e.g. "user-not-found", "permission-denied") and a message for people.
//
// The service decides the class, so callers can tell an identity failure from, say, a failed
// document write that follows it: sign-in and sign-up screens catch AuthError, the admin screens
// catch FunctionsError.
#pragma once

#include <QString>

#include "util/errors.h"

namespace quorvane::cloud {

class CloudError : public AppError {
public:
    // what() is the message, or the code when the service gave no message.
    CloudError(QString code, QString message);

    const QString& code() const { return _code; }
    // Possibly empty: some services answer with a code alone.
    const QString& message() const { return _message; }

private:
    QString _code;
    QString _message;
};

// The identity service (sign-in, sign-up, password reset, tokens).
class AuthError : public CloudError {
public:
    using CloudError::CloudError;
};

// The document store.
class FirestoreError : public CloudError {
public:
    using CloudError::CloudError;
};

// File storage.
class StorageError : public CloudError {
public:
    using CloudError::CloudError;
};

// Callable functions.
class FunctionsError : public CloudError {
public:
    using CloudError::CloudError;
};

// Push messaging.
class MessagingError : public CloudError {
public:
    using CloudError::CloudError;
};

// The code that every operation fails with while the config file lacks the options it needs.
inline const QString kNotConfigured = QStringLiteral("not-configured");

}  // namespace quorvane::cloud
