// A fake of Google's token endpoint and of the part of Drive v3 the backup uses, on
// 127.0.0.1, plus a browser stand-in that follows the consent page's redirect.
//
// The fake checks what a real service would refuse: every Drive request must carry a live access
// token; list queries are parsed clause by clause (unknown clauses fail the request, so a query
// the client gets wrong shows); multipart uploads are split and their parts checked; the token
// endpoint checks the code, the client and the PKCE verifier against the consent request.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <memory>

#include "support/fake_http_server.h"

namespace quorvane::testing {

struct FakeDriveFile {
    QString id;
    QString name;
    QString mimeType;
    QStringList parents;
    QMap<QString, QString> appProperties;
    QString description;
    QString createdTime;  // RFC 3339
    bool trashed = false;
    QByteArray content;
};

class FakeGoogle {
public:
    static inline const QString kClientId = QStringLiteral("123456789012-testclient.apps.example");
    static inline const QString kClientSecret = QStringLiteral("TEST-secret-value");

    FakeGoogle();

    QString baseUrl() const { return server.baseUrl(); }
    // Config endpoints pointing at this fake.
    QString tokenUrl() const { return baseUrl() + "/token"; }
    QString consentUrl() const { return baseUrl() + "/consent"; }

    // Adds a file (a folder, or a zip with content), gives its id. createdTime defaults to a
    // time after every file before it.
    QString addFile(FakeDriveFile file);
    QList<FakeDriveFile> files() const { return _files; }
    const FakeDriveFile* find(const QString& id) const;
    QList<FakeDriveFile> folders(const QString& name) const;

    // The consent request the browser stand-in saw last, and what it does with it.
    enum class BrowserAction { Redirect, WrongState, Decline, Ignore };
    BrowserAction browserAction = BrowserAction::Redirect;
    QUrl lastConsent;
    int browserOpens = 0;
    // A browser stand-in for GoogleDriveService: records the consent page and, from the event
    // loop, sends the redirect the action calls for to the page's redirect address.
    std::function<bool(const QUrl&)> browser();
    // Status of the last redirect the stand-in sent (0: none answered yet).
    int lastRedirectStatus = 0;

    // Tokens. A token request is refused when it does not match the consent request.
    QString issuedCode = QStringLiteral("code/with+odd=chars");
    QString accessToken = QStringLiteral("access-1");
    QString refreshToken = QStringLiteral("refresh-1");
    int expiresIn = 3600;
    int tokenRequests = 0;
    int refreshRequests = 0;
    // The next Drive request of this path prefix is answered with this reply instead.
    QMap<QByteArray, FakeReply> overrides;

    // Account answered by "about".
    QJsonObject user{{"displayName", "Asha Traders"}, {"emailAddress", "asha@example.com"}};

    FakeHttpServer server;

private:
    FakeReply handle(const RecordedRequest& request);
    FakeReply token(const RecordedRequest& request);
    FakeReply list(const RecordedRequest& request);
    FakeReply create(const RecordedRequest& request);
    FakeReply upload(const RecordedRequest& request);
    FakeReply media(const RecordedRequest& request);

    QList<FakeDriveFile> _files;
    int _nextId = 1;
    int _clock = 0;
    QNetworkAccessManager _network;
};

// The JSON of a reply body or a request body.
QJsonObject jsonOf(const QByteArray& bytes);

}  // namespace quorvane::testing
