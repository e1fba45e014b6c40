/*
 * Client for the identity service's REST endpoints: e-mail/password sign-in and sign-up, the
 * password-reset mail, sign-out, and ID-token refresh through the secure-token endpoint. One
 * Session holds the user, the refresh token and a cached ID token with its expiry. Only the uid,
 * e-mail and refresh token are written to the credential store, under a key derived from the
 * project. restoreSession reads them back at start without an ID token, so the first getIdToken
 * refreshes. _generation rises on every session change, and coroutines compare it across their
 * awaits, so a sign-in or sign-out that lands meanwhile wins.
 */
#include "cloud/auth.h"

#include <QDateTime>
#include <QUrl>
#include <QUrlQuery>

#include "cloud/http_transport.h"
#include "cloud/json_support.h"
#include "util/log.h"

namespace quorvane::cloud {

namespace {

// Identity tokens are refreshed this long before they expire.
constexpr qint64 kRefreshMarginMs = 5 * 60 * 1000;
// What the service grants when its answer names no lifetime.
constexpr qint64 kDefaultTokenLifetimeMs = 3600 * 1000;

// One row per service error name. Several names can share an application code: EMAIL_NOT_FOUND and
// USER_NOT_FOUND both become user-not-found, each with its own message.
struct Mapping {
    const char* restCode;
    const char* code;
    const char* message;
};

// The service's error names and what the application calls them.
constexpr Mapping kMappings[] = {
    {"EMAIL_NOT_FOUND", "user-not-found", "There is no account with this e-mail address."},
    {"USER_NOT_FOUND", "user-not-found", "The account no longer exists."},
    {"INVALID_PASSWORD", "wrong-password", "The password is wrong."},
    {"INVALID_LOGIN_CREDENTIALS", "invalid-credential", "The e-mail address or the password is wrong."},
    {"INVALID_IDP_RESPONSE", "invalid-credential", "The e-mail address or the password is wrong."},
    {"INVALID_EMAIL", "invalid-email", "The e-mail address is badly formatted."},
    {"MISSING_EMAIL", "missing-email", "An e-mail address is required."},
    {"MISSING_PASSWORD", "missing-password", "A password is required."},
    {"USER_DISABLED", "user-disabled", "This account has been disabled."},
    {"TOO_MANY_ATTEMPTS_TRY_LATER", "too-many-requests", "Too many attempts from this device; try again later."},
    {"RESET_PASSWORD_EXCEED_LIMIT", "too-many-requests", "Too many password reset requests; try again later."},
    {"EMAIL_EXISTS", "email-already-in-use", "This e-mail address is already used by another account."},
    {"WEAK_PASSWORD", "weak-password", "The password is too weak."},
    {"OPERATION_NOT_ALLOWED", "operation-not-allowed", "Sign-in with e-mail and password is not enabled for this project."},
    {"PASSWORD_LOGIN_DISABLED", "operation-not-allowed", "Sign-in with e-mail and password is not enabled for this project."},
    {"EXPIRED_OOB_CODE", "expired-action-code", "The action code has expired."},
    {"INVALID_OOB_CODE", "invalid-action-code", "The action code is invalid or was already used."},
    {"TOKEN_EXPIRED", "user-token-expired", "The session has expired; please sign in again."},
    {"INVALID_ID_TOKEN", "invalid-user-token", "The session is no longer valid; please sign in again."},
    {"INVALID_REFRESH_TOKEN", "invalid-user-token", "The session is no longer valid; please sign in again."},
    {"CREDENTIAL_TOO_OLD_LOGIN_AGAIN", "requires-recent-login", "Please sign in again."},
    {"QUOTA_EXCEEDED", "quota-exceeded", "The project's quota for this operation is exceeded."},
    {"API_KEY_INVALID", "invalid-api-key", "The project's API key is not valid."},
    {"CONFIGURATION_NOT_FOUND", "configuration-not-found", "The identity service has no configuration for this project."},
    {"PROJECT_NOT_FOUND", "project-not-found", "The identity service does not know this project."},
};

// The service's own texts are shown and logged: they lose every secret of the request first.
AuthError errorFromReply(const HttpResponse& response) {
    // The body is read leniently. Text that is not JSON, or JSON with no error, leaves raw empty,
    // and the result is an internal-error that names the HTTP status.
    std::string raw;
    try {
        const Json body = parseJson(response.body, "The identity service's reply");
        if (body.is_object() && body.contains("error")) {
            const Json& error = body["error"];
            if (auto message = stringAt(error, "message")) raw = *message;
            if (raw.empty()) {
                // The secure-token endpoint answers {"error": "invalid_grant", ...} in OAuth form.
                if (auto code = stringAt(body, "error_description")) raw = *code;
            }
        }
    } catch (const FormatError&) {
    }
    // "WEAK_PASSWORD : Password should be at least 6 characters": a name, then a detail.
    std::string name = raw;
    std::string detail;
    // A name without the separator is used whole and detail stays empty, so the table's own
    // message is shown.
    if (const auto colon = raw.find(" : "); colon != std::string::npos) {
        name = raw.substr(0, colon);
        detail = raw.substr(colon + 3);
    }
    // Any message that begins with this phrase is treated as the API_KEY_INVALID row.
    if (name.rfind("API key not valid", 0) == 0) name = "API_KEY_INVALID";
    for (const Mapping& m : kMappings) {
        if (name == m.restCode) {
            QString message = QString::fromUtf8(m.message);
            // The service's detail replaces the table text, passed through withoutSecrets with the
            // secrets post attached to the response.
            if (!detail.empty()) message = withoutSecrets(qstr(detail), response.secrets, 300);
            return AuthError(QString::fromUtf8(m.code), message);
        }
    }
    if (raw.empty()) {
        return AuthError(QString::fromUtf8("internal-error"), "The identity service refused the request (HTTP " +
                                                               QString::number(response.status) + ").");
    }
    // An unknown name keeps the internal-error code, and its raw text is shown only after
    // withoutSecrets.
    return AuthError(QString::fromUtf8("internal-error"),
                     "The identity service refused the request: " + withoutSecrets(qstr(raw), response.secrets, 300));
}

// An Insecure transport error keeps its own text under internal-error. Every other transport
// failure becomes network-request-failed with the transport's text appended.
AuthError errorFromTransport(const TransportError& e) {
    if (e.kind() == TransportError::Kind::Insecure) {
        return AuthError(QString::fromUtf8("internal-error"), QString::fromStdString(e.what()));
    }
    return AuthError(QString::fromUtf8("network-request-failed"),
                     "A network error occurred while reaching the identity service: " + QString::fromStdString(e.what()));
}

// Sessions that the refresh answer ends for good: the user must sign in again.
bool endsSession(const QString& code) {
    // Only these four codes make getIdToken drop the session. Other refusals, such as
    // too-many-requests, leave it in place so a later call can retry.
    return code == QLatin1String("user-token-expired") || code == QLatin1String("invalid-user-token") ||
           code == QLatin1String("user-not-found") || code == QLatin1String("user-disabled");
}

HttpHeaders jsonHeaders() { return {qMakePair(QByteArray("Content-Type"), QByteArray("application/json"))}; }

HttpHeaders formHeaders() {
    return {qMakePair(QByteArray("Content-Type"), QByteArray("application/x-www-form-urlencoded"))};
}

// Accepts the lifetime in seconds, as a decimal string or an integer. Unparsable, zero, negative,
// or ten days or longer all fall back to one hour. For example, "3600" gives 3,600,000 ms, while
// 864000 (exactly ten days) gives the default.
qint64 lifetimeMs(const Json& reply, const char* key) {
    bool ok = false;
    qint64 seconds = 0;
    if (auto text = stringAt(reply, key)) {
        seconds = QString::fromStdString(*text).toLongLong(&ok);
    } else if (reply.contains(key) && reply[key].is_number_integer()) {
        seconds = reply[key].get<qint64>();
        ok = true;
    }
    return ok && seconds > 0 && seconds < 10 * 24 * 3600 ? seconds * 1000 : kDefaultTokenLifetimeMs;
}

}  // namespace

// idTokenExpiresAtMs is in epoch milliseconds. An empty idToken, as after restoreSession, forces a
// refresh on first use.
struct Auth::Session {
    CloudUser user;
    QString refreshToken;
    QString idToken;
    qint64 idTokenExpiresAtMs = 0;
};

// Shows only the uid and e-mail; a missing user or missing e-mail prints null.
QString describe(const std::optional<CloudUser>& user) {
    if (!user) return QString::fromUtf8("null");
    return "CloudUser(uid: " + user->uid + ", email: " + user->email.value_or(QString::fromUtf8("null")) + ")";
}

// Without a store, the session is kept by a memory store and lasts only this run.
Auth::Auth(Config config, std::shared_ptr<CredentialStore> store, HttpLimits limits)
    : _config(std::move(config)),
      _store(store ? std::move(store) : makeMemoryCredentialStore()),
      _http(std::make_unique<HttpTransport>(limits, 1024 * 1024)) {}

Auth::~Auth() = default;

QString Auth::sessionKey() const {
    // Keyed by project id, or by the API key when there is none, so sessions of different projects
    // do not overwrite each other.
    const QString project = _config.project.projectId.isEmpty() ? _config.project.apiKey : _config.project.projectId;
    return "identity-session:" + project;
}

void Auth::requireConfigured() const {
    // Called before any request is built, so an unconfigured build fails with kNotConfigured
    // rather than at the network.
    if (_config.project.apiKey.isEmpty()) {
        throw AuthError(kNotConfigured, QString::fromUtf8("The cloud project is not configured (no API key in the "
                                                       "config file), so accounts cannot be used."));
    }
}

std::optional<CloudUser> Auth::currentUser() const {
    if (!_session) return std::nullopt;
    return _session->user;
}

// Fails silently. A missing API key, an unreadable store, or a malformed or incomplete stored
// record all leave the user signed out.
QCoro::Task<void> Auth::restoreSession() {
    if (_config.project.apiKey.isEmpty()) co_return;
    const uint64_t generation = _generation;
    std::optional<QString> stored;
    try {
        stored = co_await _store->read(sessionKey());
    } catch (const std::exception&) {
        co_return;
    }
    // A sign-in or sign-out while the store was read wins.
    if (!stored || generation != _generation) co_return;
    Json json;
    try {
        json = parseJson(stored->toUtf8(), "The stored session");
    } catch (const FormatError&) {
        co_return;
    }
    const auto uid = stringAt(json, "uid");
    const auto refreshToken = stringAt(json, "refreshToken");
    if (!uid || uid->empty() || !refreshToken || refreshToken->empty()) co_return;
    auto session = std::make_unique<Session>();
    session->user.uid = qstr(*uid);
    if (auto email = stringAt(json, "email")) session->user.email = qstr(*email);
    session->refreshToken = qstr(*refreshToken);
    // The restored session has no ID token and an expiry of zero, so getIdToken refreshes on its
    // first call.
    _session = std::move(session);
    ++_generation;
}

// Transport failures become AuthError here. The request's secrets go onto the response so
// errorFromReply can strip them from any text it shows.
QCoro::Task<HttpResponse> Auth::post(QString url, HttpHeaders headers, QByteArray body, QList<QString> secrets) {
    HttpResponse response;
    try {
        response = co_await _http->send("POST", QUrl(url), std::move(headers), std::move(body));
    } catch (const TransportError& e) {
        throw errorFromTransport(e);
    }
    response.secrets += secrets;
    co_return response;
}

QString Auth::endpoint(const QString& base, const QString& path) const {
    QUrlQuery query;
    // The API key is percent-encoded into the key query parameter of every identity and token URL.
    query.addQueryItem(QString::fromUtf8("key"), QString::fromLatin1(QUrl::toPercentEncoding(_config.project.apiKey)));
    return base + path + "?" + query.toString(QUrl::FullyEncoded);
}

// Shared by sign-in and sign-up; method is the path after /v1/accounts:. Any non-200 status
// becomes a mapped AuthError. A 200 reply without a uid, ID token or refresh token is an
// internal-error, and no session is adopted in either case.
QCoro::Task<std::optional<CloudUser>> Auth::emailPasswordRequest(const char* method, QString email,
                                                                  QString password) {
    requireConfigured();
    Json body = Json::object();
    body["email"] = sstr(email);
    body["password"] = sstr(password);
    body["returnSecureToken"] = true;
    // A named list, not a braced one: g++ 12 mishandles braced arguments of coroutines.
    const QList<QString> secrets(1, password);
    const HttpResponse response =
        co_await post(endpoint(_config.identityToolkitUrl(), QString::fromUtf8("/v1/accounts:") + method),
                      jsonHeaders(), toBytes(body), secrets);
    if (response.status != 200) throw errorFromReply(response);
    Json reply;
    try {
        reply = parseJson(response.body, "The identity service's reply");
    } catch (const FormatError& e) {
        throw AuthError(QString::fromUtf8("internal-error"), QString::fromStdString(e.what()));
    }
    const auto uid = stringAt(reply, "localId");
    const auto idToken = stringAt(reply, "idToken");
    const auto refreshToken = stringAt(reply, "refreshToken");
    if (!uid || uid->empty() || !idToken || !refreshToken || refreshToken->empty()) {
        throw AuthError(QString::fromUtf8("internal-error"),
                        QString::fromUtf8("The identity service's reply did not name the signed-in user."));
    }
    auto session = std::make_unique<Session>();
    session->user.uid = qstr(*uid);
    // An empty e-mail in the reply leaves the user without one.
    if (auto replyEmail = stringAt(reply, "email"); replyEmail && !replyEmail->empty()) {
        session->user.email = qstr(*replyEmail);
    }
    session->refreshToken = qstr(*refreshToken);
    session->idToken = qstr(*idToken);
    session->idTokenExpiresAtMs = QDateTime::currentMSecsSinceEpoch() + lifetimeMs(reply, "expiresIn");
    // Copied before the session is moved into adopt, which leaves the local pointer empty.
    const CloudUser user = session->user;
    co_await adopt(std::move(session));
    co_return user;
}

// The session and generation change before the await, so a refresh in flight sees the new
// generation and retries for this session.
QCoro::Task<void> Auth::adopt(std::unique_ptr<Session> session) {
    _session = std::move(session);
    ++_generation;
    co_await persist();
}

// Only the uid, e-mail and refresh token are stored; the ID token and its expiry stay in memory.
QCoro::Task<void> Auth::persist() {
    if (!_session) co_return;
    Json stored = Json::object();
    stored["uid"] = sstr(_session->user.uid);
    if (_session->user.email) stored["email"] = sstr(*_session->user.email);
    stored["refreshToken"] = sstr(_session->refreshToken);
    try {
        co_await _store->write(sessionKey(), QString::fromUtf8(toBytes(stored)));
    } catch (const std::exception&) {
        // The session still holds for this run.
    }
}

QCoro::Task<std::optional<CloudUser>> Auth::signInWithEmailAndPassword(QString email, QString password) {
    co_return co_await emailPasswordRequest("signInWithPassword", std::move(email), std::move(password));
}

QCoro::Task<std::optional<CloudUser>> Auth::createUserWithEmailAndPassword(QString email, QString password) {
    co_return co_await emailPasswordRequest("signUp", std::move(email), std::move(password));
}

// Only the status is checked, and no secrets are passed because the body holds only the e-mail.
QCoro::Task<void> Auth::sendPasswordResetEmail(QString email) {
    requireConfigured();
    Json body = Json::object();
    body["requestType"] = "PASSWORD_RESET";
    body["email"] = sstr(email);
    const HttpResponse response =
        co_await post(endpoint(_config.identityToolkitUrl(), QString::fromUtf8("/v1/accounts:sendOobCode")),
                      jsonHeaders(), toBytes(body), QList<QString>());
    if (response.status != 200) throw errorFromReply(response);
}

QCoro::Task<void> Auth::signOut() {
    // The stored session goes first: when the store cannot remove it, its error reaches the
    // caller and the user stays signed in, here as at the next start.
    co_await _store->remove(sessionKey());
    _session.reset();
    ++_generation;
}

// Clears memory first, the reverse of signOut, so the session ends in this run even when removing
// the stored copy fails.
QCoro::Task<void> Auth::endRevokedSession() {
    _session.reset();
    ++_generation;
    try {
        co_await _store->remove(sessionKey());
    } catch (const std::exception& e) {
        // The caller gets the service's refusal; a stored copy left behind is refused the same
        // way at its first use after the next start.
        log::line(std::string("Ended session still stored: ") + e.what());
    }
}

// Serves the cached token while more than five minutes remain; a token expiring in four minutes is
// refreshed. forceRefresh always refreshes. Without a session the answer is none, and nothing is
// sent.
QCoro::Task<std::optional<QString>> Auth::getIdToken(bool forceRefresh) {
    if (!_session) co_return std::nullopt;
    if (!forceRefresh && !_session->idToken.isEmpty() &&
        _session->idTokenExpiresAtMs - kRefreshMarginMs > QDateTime::currentMSecsSinceEpoch()) {
        // A copy: co_return of an lvalue of another type moves from it.
        co_return std::optional<QString>(_session->idToken);
    }
    requireConfigured();
    const uint64_t generation = _generation;
    QUrlQuery form;
    form.addQueryItem(QString::fromUtf8("grant_type"), QString::fromUtf8("refresh_token"));
    form.addQueryItem(QString::fromUtf8("refresh_token"),
                      QString::fromLatin1(QUrl::toPercentEncoding(_session->refreshToken)));
    const QList<QString> secrets(1, _session->refreshToken);
    HttpResponse response;
    std::exception_ptr failure;
    try {
        response = co_await post(endpoint(_config.secureTokenUrl(), QString::fromUtf8("/v1/token")),
                                 formHeaders(), form.toString(QUrl::FullyEncoded).toUtf8(), secrets);
    } catch (const AuthError&) {
        failure = std::current_exception();
    }
    if (failure && generation == _generation) std::rethrow_exception(failure);
    // Somebody signed in or out meanwhile: answer for the session that holds now.
    if (generation != _generation) co_return co_await getIdToken(forceRefresh);
    if (response.status != 200) {
        AuthError error = errorFromReply(response);
        // A refusal that ends the session clears it in memory and in the store before the error is
        // thrown.
        if (endsSession(error.code())) co_await endRevokedSession();
        throw error;
    }
    Json reply;
    try {
        reply = parseJson(response.body, "The identity service's reply");
    } catch (const FormatError& e) {
        throw AuthError(QString::fromUtf8("internal-error"), QString::fromStdString(e.what()));
    }
    const auto idToken = stringAt(reply, "id_token");
    if (!idToken || idToken->empty()) {
        throw AuthError(QString::fromUtf8("internal-error"), QString::fromUtf8("The identity service sent no token."));
    }
    _session->idToken = qstr(*idToken);
    _session->idTokenExpiresAtMs = QDateTime::currentMSecsSinceEpoch() + lifetimeMs(reply, "expires_in");
    // The store is rewritten only when the service sends a different, non-empty refresh token.
    if (auto refreshToken = stringAt(reply, "refresh_token");
        refreshToken && !refreshToken->empty() && qstr(*refreshToken) != _session->refreshToken) {
        _session->refreshToken = qstr(*refreshToken);
        co_await persist();
    }
    // _session is checked again because persist awaited, and a sign-out may have reset it
    // meanwhile.
    co_return _session ? std::optional<QString>(_session->idToken) : std::nullopt;
}

}  // namespace quorvane::cloud
