/*
 * Serves in-process replies shaped like Google's OAuth token endpoint and the Drive v3 files,
 * upload, media and about endpoints, with every request reaching handle through the server's
 * handler. Files live in one list that create, upload and tests all fill through addFile, which
 * assigns ids and creation times; list, media and find read it back. handle checks a request in a
 * fixed order: the token path first, then any one-shot override whose key prefixes the path, then
 * the bearer token, then the route. browser plays the user's consent step by sending a deferred
 * request to the consent URL's redirect_uri.
 */
#include "drive_backup/fake_google.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>

namespace quorvane::testing {

namespace {

// Builds an error body of the form {"error":{"code":status,"message":message}} and sends it with
// that HTTP status.
FakeReply refuse(int status, const QString& message) {
    QJsonObject error{{"code", status}, {"message", message}};
    return FakeReply::json(status, QJsonDocument(QJsonObject{{"error", error}}).toJson(QJsonDocument::Compact));
}

FakeReply jsonReply(const QJsonObject& object) {
    return FakeReply::json(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Drops each backslash and keeps the character after it, so the query text O\'Brien yields
// O'Brien; a lone backslash at the very end has no follower and is kept.
QString unescape(QString literal) {
    QString out;
    for (qsizetype i = 0; i < literal.size(); ++i) {
        if (literal[i] == '\\' && i + 1 < literal.size()) ++i;
        out += literal[i];
    }
    return out;
}

// modifiedTime repeats createdTime, and size is given only for zip files, as a decimal string.
QJsonObject fileJson(const FakeDriveFile& f) {
    QJsonObject o{{"id", f.id}, {"name", f.name}, {"mimeType", f.mimeType}, {"createdTime", f.createdTime},
                  {"modifiedTime", f.createdTime}};
    if (f.mimeType == "application/zip") o["size"] = QString::number(f.content.size());
    return o;
}

// One clause of a Drive query: a test of a file.
using Clause = std::function<bool(const FakeDriveFile&)>;

// Parses the query forms the backup writes; none when the query holds anything else.
std::optional<QList<Clause>> parseQuery(const QString& query) {
    // A single-quoted literal whose inside may hold backslash escapes such as \', so a quote
    // inside a value does not end it; group 1 is the still-escaped text that unescape then
    // decodes.
    static const QString lit = QStringLiteral("'((?:[^'\\\\]|\\\\.)*)'");
    static const QRegularExpression name("name = " + lit);
    static const QRegularExpression mime("mimeType = " + lit);
    static const QRegularExpression trashed(QStringLiteral("trashed = false"));
    static const QRegularExpression parents(lit + " in parents");
    static const QRegularExpression property("appProperties has \\{ key=" + lit + " and value=" + lit + " \\}");
    static const QRegularExpression conjunction(QStringLiteral(" and "));
    QList<Clause> clauses;
    qsizetype at = 0;
    // Anchoring at the offset makes each clause start exactly where the previous separator ended,
    // so unknown text between clauses cannot be skipped over.
    const auto matchAt = [&](const QRegularExpression& re) {
        return re.match(query, at, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
    };
    while (true) {
        QRegularExpressionMatch m;
        if ((m = matchAt(name)).hasMatch()) {
            const QString v = unescape(m.captured(1));
            clauses.append([v](const FakeDriveFile& f) { return f.name == v; });
        } else if ((m = matchAt(mime)).hasMatch()) {
            const QString v = unescape(m.captured(1));
            clauses.append([v](const FakeDriveFile& f) { return f.mimeType == v; });
        } else if ((m = matchAt(trashed)).hasMatch()) {
            clauses.append([](const FakeDriveFile& f) { return !f.trashed; });
        } else if ((m = matchAt(parents)).hasMatch()) {
            const QString v = unescape(m.captured(1));
            clauses.append([v](const FakeDriveFile& f) {
                // The literal root stands for a file with no parents at all.
                return v == "root" ? f.parents.isEmpty() : f.parents.contains(v);
            });
        } else if ((m = matchAt(property)).hasMatch()) {
            const QString k = unescape(m.captured(1)), v = unescape(m.captured(2));
            // value() gives an empty string for an absent key, so the contains test keeps a
            // missing property from matching an empty value.
            clauses.append([k, v](const FakeDriveFile& f) { return f.appProperties.value(k) == v && f.appProperties.contains(k); });
        } else {
            return std::nullopt;
        }
        // After each clause the query must either end or continue with " and "; for example "name
        // = 'Backups' and trashed = false" gives two clauses, while an empty query or an or
        // between clauses gives none.
        at = m.capturedEnd();
        if (at == query.size()) return clauses;
        const auto sep = matchAt(conjunction);
        if (!sep.hasMatch()) return std::nullopt;
        at = sep.capturedEnd();
    }
}

}  // namespace

QJsonObject jsonOf(const QByteArray& bytes) { return QJsonDocument::fromJson(bytes).object(); }

FakeGoogle::FakeGoogle() {
    // Captures this, so the handler must not outlive the object.
    server.setHandler([this](const RecordedRequest& r) { return handle(r); });
}

QString FakeGoogle::addFile(FakeDriveFile file) {
    // Ids come from the next counter value, giving file1, file2 and so on; a caller-set id is
    // kept.
    if (file.id.isEmpty()) file.id = "file" + QString::number(_nextId++);
    if (file.createdTime.isEmpty()) {
        // Each new file without a time gets the minute ++_clock % 60, so later files compare later
        // as strings until the counter reaches a multiple of 60, where the minute returns to 00.
        file.createdTime = QString("2025-03-05T03:%1:00.000Z").arg(++_clock % 60, 2, 10, QChar('0'));
    }
    _files.append(file);
    return file.id;
}

// The pointer points into the file list and is only good until the list next changes.
const FakeDriveFile* FakeGoogle::find(const QString& id) const {
    for (const auto& f : _files)
        if (f.id == id) return &f;
    return nullptr;
}

QList<FakeDriveFile> FakeGoogle::folders(const QString& name) const {
    QList<FakeDriveFile> out;
    for (const auto& f : _files)
        if (f.name == name && f.mimeType == "application/vnd.google-apps.folder") out.append(f);
    return out;
}

std::function<bool(const QUrl&)> FakeGoogle::browser() {
    return [this](const QUrl& consent) {
        ++browserOpens;
        lastConsent = consent;
        const QUrlQuery q(consent);
        // Ignore records the consent and its count but sends no redirect, leaving the caller
        // waiting.
        if (browserAction == BrowserAction::Ignore) return true;
        // The redirect goes to redirect_uri with a slash appended; Redirect returns the issued
        // code with the original state, WrongState a different code and state, Decline an
        // access_denied error with the original state.
        QUrl redirect(q.queryItemValue("redirect_uri", QUrl::FullyDecoded) + "/");
        QUrlQuery back;
        switch (browserAction) {
            case BrowserAction::Redirect:
                back.addQueryItem("code", QString::fromLatin1(QUrl::toPercentEncoding(issuedCode)));
                back.addQueryItem("state", q.queryItemValue("state", QUrl::FullyEncoded));
                break;
            case BrowserAction::WrongState:
                back.addQueryItem("code", "stolen");
                back.addQueryItem("state", "not-the-state");
                break;
            case BrowserAction::Decline:
                back.addQueryItem("error", "access_denied");
                back.addQueryItem("state", q.queryItemValue("state", QUrl::FullyEncoded));
                break;
            case BrowserAction::Ignore:
                break;
        }
        redirect.setQuery(back.query(QUrl::FullyEncoded), QUrl::StrictMode);
        // The zero-delay timer lets the browser callback return before the redirect request
        // starts; the status of that request is kept in lastRedirectStatus.
        QTimer::singleShot(0, &server, [this, redirect] {
            QNetworkReply* reply = _network.get(QNetworkRequest(redirect));
            QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply] {
                lastRedirectStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                reply->deleteLater();
            });
        });
        return true;
    };
}

FakeReply FakeGoogle::handle(const RecordedRequest& request) {
    const QByteArray path = request.path();
    // The token path is answered before overrides and the bearer check, so overrides never replace
    // it and it needs no Authorization header.
    if (path == "/token") return token(request);
    // The first override in the container's order whose key prefixes the path is returned once and
    // erased; returning right after the erase keeps the loop from using the erased iterator.
    for (auto it = overrides.begin(); it != overrides.end(); ++it) {
        if (path.startsWith(it.key())) {
            FakeReply reply = it.value();
            overrides.erase(it);
            return reply;
        }
    }
    // Only the current access token is accepted, so after a refresh the old one gets 401.
    if (request.header("Authorization") != "Bearer " + accessToken.toUtf8()) {
        return refuse(401, "Request had invalid authentication credentials.");
    }
    if (request.method == "GET" && path == "/drive/v3/files") return list(request);
    if (request.method == "POST" && path == "/drive/v3/files") return create(request);
    if (request.method == "POST" && path == "/upload/drive/v3/files") return upload(request);
    if (request.method == "GET" && path.startsWith("/drive/v3/files/")) return media(request);
    if (request.method == "GET" && path == "/drive/v3/about") {
        // The about endpoint answers only the exact fields selection
        // user(displayName,emailAddress).
        if (request.query().queryItemValue("fields", QUrl::FullyDecoded) != "user(displayName,emailAddress)") {
            return refuse(400, "unexpected fields");
        }
        return jsonReply(QJsonObject{{"user", user}});
    }
    return refuse(404, "Not found");
}

FakeReply FakeGoogle::token(const RecordedRequest& request) {
    const QUrlQuery form(QString::fromUtf8(request.body));
    const auto field = [&](const char* name) { return form.queryItemValue(name, QUrl::FullyDecoded); };
    // Content type is checked before client credentials, and both before the grant type.
    if (request.header("Content-Type") != "application/x-www-form-urlencoded") return refuse(400, "form expected");
    if (field("client_id") != kClientId || field("client_secret") != kClientSecret) {
        return FakeReply::json(401, R"({"error":"invalid_client","error_description":"The OAuth client was not found."})");
    }
    const QString grant = field("grant_type");
    if (grant == "authorization_code") {
        ++tokenRequests;
        const QUrlQuery consent(lastConsent);
        // PKCE S256 check: the verifier's SHA-256 in unpadded base64url must equal the
        // code_challenge of the last consent URL.
        const QByteArray challenge =
            QCryptographicHash::hash(field("code_verifier").toLatin1(), QCryptographicHash::Sha256)
                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        // The first mismatch in the order code, redirect_uri, verifier names the error; nullptr
        // means all three match.
        const char* wrong = field("code") != issuedCode ? "code"
                            : field("redirect_uri") != consent.queryItemValue("redirect_uri", QUrl::FullyDecoded)
                                ? "redirect_uri"
                            : challenge != consent.queryItemValue("code_challenge").toLatin1() ? "code_verifier"
                                                                                               : nullptr;
        if (wrong) {
            // Echoes the code, as some servers do: the client must hide it.
            return FakeReply::json(400, QByteArray(R"({"error":"invalid_grant","error_description":"Bad )") + wrong +
                                            " for code " + field("code").toUtf8() + "\"}");
        }
        return jsonReply({{"access_token", accessToken}, {"expires_in", expiresIn}, {"refresh_token", refreshToken},
                          {"id_token", "id-token-1"}, {"token_type", "Bearer"}});
    }
    if (grant == "refresh_token") {
        ++refreshRequests;
        if (field("refresh_token") != refreshToken) {
            return FakeReply::json(400, R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})");
        }
        // The first refresh makes access-2, the second access-3; this reply carries no new refresh
        // token.
        accessToken = "access-" + QString::number(refreshRequests + 1);
        return jsonReply({{"access_token", accessToken}, {"expires_in", expiresIn}, {"token_type", "Bearer"}});
    }
    return FakeReply::json(400, R"({"error":"unsupported_grant_type"})");
}

FakeReply FakeGoogle::list(const RecordedRequest& request) {
    const QUrlQuery q = request.query();
    // spaces must be drive, q must parse, and orderBy may only be empty or createdTime desc, or
    // the request is refused with 400.
    if (q.queryItemValue("spaces") != "drive") return refuse(400, "spaces must be drive");
    const auto clauses = parseQuery(q.queryItemValue("q", QUrl::FullyDecoded));
    if (!clauses) return refuse(400, "Invalid Value: q");
    QList<FakeDriveFile> matched;
    for (const auto& f : _files)
        if (std::all_of(clauses->begin(), clauses->end(), [&](const Clause& c) { return c(f); })) matched.append(f);
    const QString order = q.queryItemValue("orderBy", QUrl::FullyDecoded);
    if (order == "createdTime desc") {
        // Times are compared as text, which follows time order for the fixed ISO form addFile
        // writes; the stable sort keeps insertion order for equal times.
        std::stable_sort(matched.begin(), matched.end(),
                         [](const auto& a, const auto& b) { return a.createdTime > b.createdTime; });
    } else if (!order.isEmpty()) {
        return refuse(400, "Invalid Value: orderBy");
    }
    // A missing, unparsable or non-positive pageSize returns every match.
    const int pageSize = q.queryItemValue("pageSize").toInt();
    QJsonArray out;
    for (const auto& f : matched.mid(0, pageSize > 0 ? pageSize : matched.size())) out.append(fileJson(f));
    return jsonReply({{"files", out}});
}

FakeReply FakeGoogle::create(const RecordedRequest& request) {
    // Metadata-only create, as used for folders: only name, mime type and parents are taken, with
    // no content, description or appProperties.
    const QJsonObject meta = jsonOf(request.body);
    FakeDriveFile f;
    f.name = meta["name"].toString();
    f.mimeType = meta["mimeType"].toString();
    for (const auto& p : meta["parents"].toArray()) f.parents.append(p.toString());
    const QString id = addFile(f);
    return jsonReply(fileJson(*find(id)));
}

FakeReply FakeGoogle::upload(const RecordedRequest& request) {
    if (request.query().queryItemValue("uploadType") != "multipart") return refuse(400, "multipart expected");
    const QByteArray type = request.header("Content-Type");
    const QByteArray prefix = "multipart/related; boundary=";
    if (!type.startsWith(prefix)) return refuse(400, "multipart/related expected");
    const QByteArray boundary = "--" + type.mid(prefix.size());
    const QByteArray& body = request.body;
    // --b CRLF headers CRLF CRLF metadata CRLF --b CRLF headers CRLF CRLF content CRLF --b-- CRLF
    const qsizetype first = body.indexOf(boundary + "\r\n");
    const qsizetype second = body.indexOf("\r\n" + boundary + "\r\n", first + 1);
    const qsizetype end = body.lastIndexOf("\r\n" + boundary + "--\r\n");
    if (first != 0 || second < 0 || end < second) return refuse(400, "malformed multipart body");
    const QByteArray part1 = body.mid(boundary.size() + 2, second - boundary.size() - 2);
    const QByteArray part2 = body.mid(second + boundary.size() + 4, end - second - boundary.size() - 4);
    // Headers and content of a part are split at the first blank line; a part without one is
    // refused.
    const auto split = [](const QByteArray& part, QByteArray& headers, QByteArray& content) {
        const qsizetype at = part.indexOf("\r\n\r\n");
        if (at < 0) return false;
        headers = part.left(at);
        content = part.mid(at + 4);
        return true;
    };
    QByteArray h1, metaBytes, h2, content;
    if (!split(part1, h1, metaBytes) || !split(part2, h2, content)) return refuse(400, "malformed part");
    if (!h1.contains("Content-Type: application/json")) return refuse(400, "metadata part must be JSON");
    if (!h2.contains("Content-Type: application/zip")) return refuse(400, "media part must be application/zip");
    // A media part's Content-Length is checked only when present, and must equal the content size.
    if (h2.contains("Content-Length:") && !h2.contains("Content-Length: " + QByteArray::number(content.size()))) {
        return refuse(400, "media length mismatch");
    }
    const QJsonObject meta = jsonOf(metaBytes);
    FakeDriveFile f;
    f.name = meta["name"].toString();
    f.mimeType = meta["mimeType"].toString();
    f.description = meta["description"].toString();
    for (const auto& p : meta["parents"].toArray()) f.parents.append(p.toString());
    const QJsonObject props = meta["appProperties"].toObject();
    for (auto it = props.begin(); it != props.end(); ++it) f.appProperties[it.key()] = it.value().toString();
    f.content = content;
    const QString id = addFile(f);
    return jsonReply(fileJson(*find(id)));
}

FakeReply FakeGoogle::media(const RecordedRequest& request) {
    if (request.query().queryItemValue("alt") != "media") return refuse(400, "alt=media expected");
    // The id is the percent-decoded rest of the path after /drive/v3/files/; an unknown id gets
    // 404.
    const QString id = QUrl::fromPercentEncoding(request.path().mid(QByteArray("/drive/v3/files/").size()));
    const FakeDriveFile* f = find(id);
    if (!f) return refuse(404, "File not found: " + id);
    FakeReply reply;
    reply.body = f->content;
    // The download is always labelled application/zip whatever mime type the stored file has.
    reply.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/zip")));
    return reply;
}

}  // namespace quorvane::testing
