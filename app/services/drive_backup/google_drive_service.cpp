/*
 * Connects the app to Google Drive through OAuth. connect returns usable stored credentials when
 * there are any and otherwise runs the browser sign-in, whose code _tokenRequest exchanges for
 * tokens. Every Drive request goes through DriveHttpClient::send, which asks _accessToken for a
 * token; that renews it with the refresh token when it is near expiry. _cached is the state shared
 * by all paths: _stored fills it from the credential store, _store sets it before writing, and
 * disconnect clears it. The secrets of each request are added to the reply's secrets so that error
 * text can mask them.
 */
#include "services/drive_backup/google_drive_service.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QUrlQuery>

#include "cloud/credential_store.h"
#include "cloud/json_support.h"
#include "services/drive_backup/oauth_loopback.h"
#include "util/clock.h"
#include "util/errors.h"
#include "util/secure_random.h"

namespace quorvane {

using cloud::Json;

namespace {

// An access token this close to its expiry is renewed before it is sent.
constexpr int64_t kRenewMarginMs = 60 * 1000;

int64_t nowMs() { return clock::nowMicros() / 1000; }

// Base64url without padding turns n random bytes into ceil(4n/3) characters: 32 bytes give 43
// characters and 48 bytes give 64.
QString randomUrlSafe(size_t bytes) {
    QByteArray raw(static_cast<qsizetype>(bytes), '\0');
    secureRandom::fill(reinterpret_cast<uint8_t*>(raw.data()), bytes);
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// With a refresh token, the credentials count as usable whatever their expiry, since they can be
// renewed. With an access token alone, expiresAtMs 0 counts as usable, but an expiry 30 s away
// does not, because it falls inside the 60 s margin. With no token at all they are never usable.
bool usable(const DriveCredentials& c) {
    if (c.accessToken.isEmpty() && c.refreshToken.isEmpty()) return false;
    const bool expired = c.expiresAtMs != 0 && c.expiresAtMs <= nowMs() + kRenewMarginMs;
    return !c.refreshToken.isEmpty() || (!c.accessToken.isEmpty() && !expired);
}

QString toText(const DriveCredentials& c) {
    Json j = Json::object();
    j["accessToken"] = cloud::sstr(c.accessToken);
    j["refreshToken"] = cloud::sstr(c.refreshToken);
    j["idToken"] = cloud::sstr(c.idToken);
    j["expiresAtMs"] = c.expiresAtMs;
    return QString::fromUtf8(cloud::toBytes(j));
}

// A malformed text raises from parseJson, while valid JSON that is not an object gives none.
// Missing token strings become empty, and a non-integer expiresAtMs leaves 0 (unknown).
std::optional<DriveCredentials> fromText(const QString& text) {
    const Json j = cloud::parseJson(text.toUtf8(), "The stored Google Drive credentials");
    if (!j.is_object()) return std::nullopt;
    DriveCredentials c;
    c.accessToken = cloud::qstr(cloud::stringAt(j, "accessToken").value_or(""));
    c.refreshToken = cloud::qstr(cloud::stringAt(j, "refreshToken").value_or(""));
    c.idToken = cloud::qstr(cloud::stringAt(j, "idToken").value_or(""));
    const auto it = j.find("expiresAtMs");
    if (it != j.end() && it->is_number_integer()) c.expiresAtMs = it->get<int64_t>();
    return c;
}

// Builds an x-www-form-urlencoded body by percent-encoding each name and value and joining the
// pairs with '&'. An empty list gives an empty body.
QByteArray formBody(const QList<QPair<QString, QString>>& fields) {
    QByteArray body;
    for (const auto& [name, value] : fields) {
        if (!body.isEmpty()) body += '&';
        body += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return body;
}

// Made outside the coroutines: GCC 12 cannot put string-literal arrays in a coroutine's braced
// initialisers.
cloud::HttpHeaders formHeaders() {
    return {{QByteArray("Content-Type"), QByteArray("application/x-www-form-urlencoded")},
            {QByteArray("Accept"), QByteArray("application/json")}};
}

using Form = QList<QPair<QString, QString>>;

// Request forms are made outside the coroutines (see formHeaders).
Form codeExchangeForm(const QString& code, const cloud::OAuthClient& client, const QString& redirectUri,
                      const QString& verifier) {
    return {{QString::fromUtf8("code"), code},
            {QString::fromUtf8("client_id"), client.clientId},
            {QString::fromUtf8("client_secret"), client.clientSecret},
            {QString::fromUtf8("redirect_uri"), redirectUri},
            {QString::fromUtf8("grant_type"), QString::fromUtf8("authorization_code")},
            {QString::fromUtf8("code_verifier"), verifier}};
}

Form refreshForm(const QString& refreshToken, const cloud::OAuthClient& client) {
    return {{QString::fromUtf8("client_id"), client.clientId},
            {QString::fromUtf8("client_secret"), client.clientSecret},
            {QString::fromUtf8("refresh_token"), refreshToken},
            {QString::fromUtf8("grant_type"), QString::fromUtf8("refresh_token")}};
}

// An empty third value is left out, so a renewal passes just the refresh token and the client
// secret.
QList<QString> secretsOf(const QString& a, const QString& b, const QString& c = {}) {
    QList<QString> out{a, b};
    if (!c.isEmpty()) out.append(c);
    return out;
}

}  // namespace

// The token is fetched for each request, so any request may be the one that triggers a renewal. It
// is added to the reply's secrets so that it cannot reach error text.
QCoro::Task<cloud::HttpResponse> DriveHttpClient::send(QByteArray method, QUrl url, cloud::HttpHeaders headers,
                                                       QByteArray body, cloud::HttpExchange exchange) {
    const QString token = co_await _service._accessToken();
    headers.append({QByteArray("Authorization"), "Bearer " + token.toUtf8()});
    cloud::HttpResponse response = co_await _service._transport.send(std::move(method), std::move(url),
                                                                      std::move(headers), std::move(body), exchange);
    response.secrets.append(token);
    co_return response;
}

// A null store is replaced by the one makeMemoryCredentialStore gives. The transport takes its
// limits and largest reply size from the options.
GoogleDriveService::GoogleDriveService(cloud::Config config, std::shared_ptr<cloud::CredentialStore> credentials,
                                       BrowserOpener openBrowser, GoogleDriveOptions options)
    : _config(std::move(config)),
      _credentials(credentials ? std::move(credentials) : cloud::makeMemoryCredentialStore()),
      _openBrowser(std::move(openBrowser)),
      _options(options),
      _transport(options.limits, options.maxReplyBytes) {}

GoogleDriveService::~GoogleDriveService() = default;

bool GoogleDriveService::isConfigured() const {
    return !_config.googleDrive.clientId.isEmpty() && !_config.googleDrive.clientSecret.isEmpty();
}

// An absent or empty stored text gives none and leaves _cached unset, so the next call reads the
// store again. A stored text that is not an object also leaves _cached empty.
QCoro::Task<std::optional<DriveCredentials>> GoogleDriveService::_stored() {
    // Returned as copies: GCC 12 moves from a member named in co_return.
    if (_cached) co_return std::optional<DriveCredentials>(_cached);
    const std::optional<QString> text = co_await _credentials->read(kCredentialKey);
    if (!text || text->isEmpty()) co_return std::nullopt;
    _cached = fromText(*text);
    co_return std::optional<DriveCredentials>(_cached);
}

QCoro::Task<void> GoogleDriveService::_store(DriveCredentials credentials) {
    // The cache is set before the write, so if the keyring write fails, the new credentials still
    // serve the running process.
    _cached = credentials;
    co_await _credentials->write(kCredentialKey, toText(credentials));
}

QCoro::Task<std::optional<DriveCredentials>> GoogleDriveService::connect() {
    try {
        std::optional<DriveCredentials> stored = co_await _stored();
        // Usable stored credentials are returned without any network call. Any failure, whether
        // from the store, the browser or the token request, becomes one AppError.
        if (stored && usable(*stored)) co_return stored;
        co_return co_await _signInWithBrowser();
    } catch (const std::exception& e) {
        throw AppError(std::string("Google Drive connection failed: ") + e.what());
    }
}

QCoro::Task<std::optional<DriveCredentials>> GoogleDriveService::_signInWithBrowser() {
    if (!isConfigured()) {
        throw StateError("Google Drive backup is not configured: the config file names no Google OAuth client.");
    }
    if (!_openBrowser) throw StateError("No browser is available for the Google sign-in.");
    // The state gets 43 characters and the verifier 64. The challenge is the base64url of the
    // verifier's 32-byte SHA-256 digest, which is also 43 characters.
    const QString state = randomUrlSafe(32);
    const QString verifier = randomUrlSafe(48);  // 64 characters, within PKCE's 43 to 128
    const QString challenge = QString::fromLatin1(
        QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));

    // The listener is created before the browser opens, so its redirect URI can go into the
    // consent URL and it is already waiting when the redirect arrives.
    OAuthLoopbackListener listener(_options.loopbackPort, state);
    QUrl consent(_config.googleOAuthUrl());
    QUrlQuery query;
    query.addQueryItem(QString::fromUtf8("client_id"), _config.googleDrive.clientId);
    query.addQueryItem(QString::fromUtf8("redirect_uri"), listener.redirectUri());
    query.addQueryItem(QString::fromUtf8("response_type"), QString::fromUtf8("code"));
    query.addQueryItem(QString::fromUtf8("scope"), QString::fromUtf8(kScopes));
    query.addQueryItem(QString::fromUtf8("state"), state);
    query.addQueryItem(QString::fromUtf8("code_challenge"), challenge);
    query.addQueryItem(QString::fromUtf8("code_challenge_method"), QString::fromUtf8("S256"));
    query.addQueryItem(QString::fromUtf8("access_type"), QString::fromUtf8("offline"));
    query.addQueryItem(QString::fromUtf8("prompt"), QString::fromUtf8("consent"));
    // Percent-encode everything that is not unreserved, so that "+" and "/" of values survive.
    QString encoded;
    for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (!encoded.isEmpty()) encoded += '&';
        encoded += QString::fromLatin1(QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value));
    }
    consent.setQuery(encoded, QUrl::StrictMode);
    if (!_openBrowser(consent)) throw AppError("The system browser could not be opened for the Google sign-in.");

    const std::optional<QString> code = co_await listener.waitForCode(_options.signInTimeoutMs);
    // A time-out or a declined consent gives none and stores nothing.
    if (!code) co_return std::nullopt;

    // The code, the client secret and the verifier are passed as secrets so that the token reply's
    // errors cannot echo them.
    DriveCredentials credentials =
        co_await _tokenRequest(codeExchangeForm(*code, _config.googleDrive, listener.redirectUri(), verifier),
                               secretsOf(*code, _config.googleDrive.clientSecret, verifier), QString());
    co_await _store(credentials);
    co_return credentials;
}

QCoro::Task<DriveCredentials> GoogleDriveService::_tokenRequest(QList<QPair<QString, QString>> form,
                                                                QList<QString> secrets, QString keepRefreshToken) {
    const QUrl url(_config.googleTokenUrl());
    cloud::HttpResponse response = co_await _transport.send(
        "POST", url, formHeaders(),
        formBody(form));
    response.secrets.append(secrets);
    Json body;
    // A body that fails to parse is an error only for a 2xx reply. For any other status it becomes
    // null, and the error message below is built from the status alone.
    try {
        body = cloud::parseJson(response.body, "The Google token reply");
    } catch (const FormatError&) {
        if (response.status / 100 == 2) throw;
        body = nullptr;
    }
    // For example, an HTTP 400 reply with {"error":"invalid_grant"} raises "the Google token
    // endpoint refused the request (HTTP 400): invalid_grant." Before they are added, the error is
    // cut to 200 characters and the description to 500, with secrets masked.
    if (response.status / 100 != 2 || !body.is_object()) {
        QString why = QString::fromUtf8("the Google token endpoint refused the request (HTTP %1)").arg(response.status);
        if (body.is_object()) {
            const QString error = cloud::qstr(cloud::stringAt(body, "error").value_or(""));
            const QString description = cloud::qstr(cloud::stringAt(body, "error_description").value_or(""));
            if (!error.isEmpty()) why += ": " + cloud::withoutSecrets(error, response.secrets, 200);
            if (!description.isEmpty()) why += " (" + cloud::withoutSecrets(description, response.secrets, 500) + ")";
        }
        throw HttpError((why + ".").toStdString());
    }
    DriveCredentials credentials;
    credentials.accessToken = cloud::qstr(cloud::stringAt(body, "access_token").value_or(""));
    credentials.refreshToken = cloud::qstr(cloud::stringAt(body, "refresh_token").value_or(""));
    // A reply without a refresh_token keeps the one passed in. The code exchange passes an empty
    // string, so there it stays empty unless Google sends one.
    if (credentials.refreshToken.isEmpty()) credentials.refreshToken = keepRefreshToken;
    credentials.idToken = cloud::qstr(cloud::stringAt(body, "id_token").value_or(""));
    if (credentials.accessToken.isEmpty()) throw HttpError("The Google token reply carries no access token.");
    const auto expires = body.find("expires_in");
    // An expires_in of 3599 gives now + 3,599,000 ms. A missing, non-numeric or non-positive value
    // leaves 0, which usable and _accessToken treat as not expired.
    if (expires != body.end() && expires->is_number() && expires->get<double>() > 0) {
        credentials.expiresAtMs = nowMs() + static_cast<int64_t>(expires->get<double>() * 1000);
    }
    co_return credentials;
}

QCoro::Task<std::optional<DriveCredentials>> GoogleDriveService::restoreConnection() {
    // Any failure, including unreadable stored text, gives none instead of raising.
    try {
        auto stored = co_await _stored();
        if (stored && usable(*stored)) co_return stored;
    } catch (const std::exception&) {
    }
    co_return std::nullopt;
}

QCoro::Task<void> GoogleDriveService::disconnect() {
    // The cache is cleared before the removal. If the removal fails, the next _stored call reads
    // the still-stored credentials from the keyring again.
    _cached.reset();
    co_await _credentials->remove(kCredentialKey);
}

QCoro::Task<std::shared_ptr<DriveHttpClient>> GoogleDriveService::getAuthenticatedClient() {
    std::optional<DriveCredentials> stored;
    try {
        // A failure to read the store counts the same as having no credentials.
        stored = co_await _stored();
    } catch (const std::exception&) {
        stored.reset();
    }
    if (!stored || !usable(*stored)) throw StateError("Google Drive is not connected.");
    // The client keeps a reference to this service, so the service must outlive every client it
    // hands out.
    co_return std::make_shared<DriveHttpClient>(*this);
}

QCoro::Task<QString> GoogleDriveService::_accessToken() {
    const std::optional<DriveCredentials> stored = co_await _stored();
    if (!stored || !usable(*stored)) throw StateError("Google Drive is not connected.");
    // Renewal is reached only when the access token is empty or near expiry. In that case usable
    // has already ensured that a refresh token exists.
    const bool expired = stored->accessToken.isEmpty() ||
                         (stored->expiresAtMs != 0 && stored->expiresAtMs <= nowMs() + kRenewMarginMs);
    if (!expired) co_return stored->accessToken;
    DriveCredentials renewed =
        co_await _tokenRequest(refreshForm(stored->refreshToken, _config.googleDrive),
                               secretsOf(stored->refreshToken, _config.googleDrive.clientSecret), stored->refreshToken);
    // A renewal reply without an id_token keeps the previous one. The renewed set is stored,
    // replacing the cache and the keyring entry.
    if (renewed.idToken.isEmpty()) renewed.idToken = stored->idToken;
    co_await _store(renewed);
    co_return renewed.accessToken;
}

}  // namespace quorvane
