// The connection to the user's Google Drive: OAuth 2.0 for installed applications (the system
// browser, a loopback redirect, PKCE with S256 and a random `state`), the credentials kept in the
// keyring between runs, and an HTTP client that authorises Drive requests and renews its access
// token. The Google account used here is independent of the account signed in to Quorvane.
//
// The OAuth client (id and secret) and the endpoints are settings of the config file; with no
// client configured, connect fails with a message saying so. Tokens, codes and the URLs that carry
// them are never logged: every request goes through the cloud transport, whose errors speak of
// the failure, never of the URL, and whose replies lose the request's secrets.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "cloud/config.h"
#include "cloud/http_transport.h"

namespace quorvane {

namespace cloud {
class CredentialStore;
}

struct DriveCredentials {
    QString accessToken;
    QString refreshToken;
    QString idToken;
    int64_t expiresAtMs = 0;  // ms since the epoch; 0: unknown
};

struct GoogleDriveOptions {
    quint16 loopbackPort = 8000;
    int signInTimeoutMs = 60 * 1000;
    // Every Drive and token request: small calls must be answered within the deadline, uploads
    // and downloads must keep moving.
    cloud::HttpLimits limits{30 * 1000, 30 * 1000, 1024};
    // The largest reply taken (a backup download is the largest).
    qint64 maxReplyBytes = qint64{256} << 20;
};

class GoogleDriveService;

// An HTTP client whose requests carry the current access token; the token is renewed with the
// refresh token first when it has expired (or is about to).
class DriveHttpClient {
public:
    explicit DriveHttpClient(GoogleDriveService& service) : _service(service) {}
    QCoro::Task<cloud::HttpResponse> send(QByteArray method, QUrl url, cloud::HttpHeaders headers,
                                          QByteArray body = {}, cloud::HttpExchange exchange = cloud::HttpExchange::Call);

private:
    GoogleDriveService& _service;
};

class GoogleDriveService {
public:
    // Opens the system browser on a URL; false when it could not. The application passes
    // QDesktopServices::openUrl; tests pass a stand-in.
    using BrowserOpener = std::function<bool(const QUrl&)>;

    static inline const QString kCredentialKey = QStringLiteral("googleDriveCredentials");
    static constexpr const char* kScopes =
        "openid profile email https://www.googleapis.com/auth/drive.file";

    GoogleDriveService(cloud::Config config, std::shared_ptr<cloud::CredentialStore> credentials,
                       BrowserOpener openBrowser, GoogleDriveOptions options = {});
    ~GoogleDriveService();
    GoogleDriveService(const GoogleDriveService&) = delete;
    GoogleDriveService& operator=(const GoogleDriveService&) = delete;

    // Whether the config names an OAuth client.
    bool isConfigured() const;

    // Stored credentials when there are usable ones; otherwise the browser sign-in. None when the
    // user does not complete it within the time-out (or declines). Any failure raises
    // AppError("Google Drive connection failed: <why>").
    QCoro::Task<std::optional<DriveCredentials>> connect();
    // The stored credentials only; never opens the browser; none on any failure.
    QCoro::Task<std::optional<DriveCredentials>> restoreConnection();
    // Forgets the credentials (memory and keyring); the keyring's failure passes to the caller.
    QCoro::Task<void> disconnect();
    // The authorising client; raises StateError("Google Drive is not connected.") without usable
    // credentials (none stored, or an expired access token without a refresh token).
    QCoro::Task<std::shared_ptr<DriveHttpClient>> getAuthenticatedClient();

    const cloud::Config& config() const { return _config; }
    const GoogleDriveOptions& options() const { return _options; }

private:
    friend class DriveHttpClient;
    QCoro::Task<std::optional<DriveCredentials>> _stored();
    QCoro::Task<void> _store(DriveCredentials credentials);
    QCoro::Task<std::optional<DriveCredentials>> _signInWithBrowser();
    QCoro::Task<DriveCredentials> _tokenRequest(QList<QPair<QString, QString>> form, QList<QString> secrets,
                                                QString keepRefreshToken);
    // The access token to send now, renewed first when it has expired.
    QCoro::Task<QString> _accessToken();

    cloud::Config _config;
    std::shared_ptr<cloud::CredentialStore> _credentials;
    BrowserOpener _openBrowser;
    GoogleDriveOptions _options;
    cloud::HttpTransport _transport;
    std::optional<DriveCredentials> _cached;
};

}  // namespace quorvane
