// The identity service: accounts with e-mail and password, the signed-in user and their
// identity token, over the service's public REST protocol (accounts and secure-token endpoints).
//
// The session (user id, e-mail and refresh token) is kept in the credential store, so a user
// stays signed in across restarts; identity tokens live in memory and are refreshed when they
// are about to expire. Failures throw AuthError with the codes the account screens switch on:
// "user-not-found", "wrong-password", "invalid-credential", "invalid-email", "user-disabled",
// "too-many-requests", "email-already-in-use", "weak-password", "operation-not-allowed",
// "missing-password", "invalid-action-code", "expired-action-code", "user-token-expired",
// "invalid-user-token", "network-request-failed", "not-configured", ...
#pragma once

#include <QString>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "cloud/cloud_error.h"
#include "cloud/config.h"
#include "cloud/credential_store.h"
#include "cloud/http_transport.h"

namespace quorvane::cloud {

struct CloudUser {
    QString uid;
    std::optional<QString> email;
    friend bool operator==(const CloudUser&, const CloudUser&) = default;
};

// "CloudUser(uid: <uid>, email: <email or null>)", for log lines.
QString describe(const std::optional<CloudUser>& user);

class Auth {
public:
    // `limits` bound every request's time (tests shorten them).
    Auth(Config config, std::shared_ptr<CredentialStore> store, HttpLimits limits = {});
    ~Auth();
    Auth(const Auth&) = delete;
    Auth& operator=(const Auth&) = delete;

    // Reads the session kept by an earlier run; afterwards currentUser() answers with it.
    // A missing or unreadable session means nobody is signed in. Never throws.
    QCoro::Task<void> restoreSession();

    // The signed-in user, or none. Synchronous: read wherever per-user data is keyed.
    std::optional<CloudUser> currentUser() const;

    // Each gives the signed-in user (never none on success: the service always names the user).
    QCoro::Task<std::optional<CloudUser>> signInWithEmailAndPassword(QString email, QString password);
    QCoro::Task<std::optional<CloudUser>> createUserWithEmailAndPassword(QString email, QString password);
    QCoro::Task<void> sendPasswordResetEmail(QString email);
    // Forgets the session in the credential store, then here. When the store cannot remove it,
    // raises the store's error and the user stays signed in. Never fails for want of a network.
    QCoro::Task<void> signOut();

    // The signed-in user's identity token, refreshed when forced or within five minutes of its
    // expiry; none when nobody is signed in. A refresh that the service refuses because the
    // account is gone, disabled or its session revoked signs the user out and throws AuthError.
    QCoro::Task<std::optional<QString>> getIdToken(bool forceRefresh = false);

    const Config& config() const { return _config; }

private:
    struct Session;
    QCoro::Task<std::optional<CloudUser>> emailPasswordRequest(const char* method, QString email,
                                                                QString password);
    // `secrets`: what the body carries that no error text may repeat (passwords, tokens).
    QCoro::Task<HttpResponse> post(QString url, HttpHeaders headers, QByteArray body, QList<QString> secrets);
    QString endpoint(const QString& base, const QString& path) const;
    QCoro::Task<void> adopt(std::unique_ptr<Session> session);
    QCoro::Task<void> persist();
    // The service ended the session: it ends here whatever the credential store answers.
    QCoro::Task<void> endRevokedSession();
    QString sessionKey() const;
    void requireConfigured() const;

    Config _config;
    std::shared_ptr<CredentialStore> _store;
    std::unique_ptr<HttpTransport> _http;
    std::unique_ptr<Session> _session;
    uint64_t _generation = 0;  // bumped by every sign-in and sign-out
};

}  // namespace quorvane::cloud
