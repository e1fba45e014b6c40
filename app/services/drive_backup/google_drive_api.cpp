/*
 * Wraps the Drive v3 REST calls the backup needs around an authorising HTTP client. Each public
 * method builds a URL from the base, a path and a percent-encoded query, then sends it through the
 * client. parseReply checks for a 2xx status and a JSON object, and fileOf maps that object to a
 * DriveFile. download skips JSON parsing and returns the raw body once the status check passes.
 */
#include "services/drive_backup/google_drive_api.h"

#include <QUrl>
#include <QUrlQuery>

#include "cloud/service_support.h"
#include "services/drive_backup/google_drive_service.h"
#include "util/errors.h"
#include "util/secure_random.h"

namespace quorvane {

using cloud::Json;

namespace {

// Names and values are both percent-encoded, and pairs are joined by '&' in the order given;
// duplicate names are kept. Example: ("q", "a b") gives "q=a%20b".
QString encodeQuery(const QList<QPair<QString, QString>>& items) {
    QString out;
    for (const auto& [name, value] : items) {
        if (!out.isEmpty()) out += '&';
        out += QString::fromLatin1(QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value));
    }
    return out;
}

// The coroutines below pass their query items as plain arguments: GCC 12 cannot hold an
// initializer list's array in a coroutine frame.
QUrl urlOf(const QString& base, const QString& path, const QList<QPair<QString, QString>>& query) {
    QUrl url(base + path);
    // An empty item list leaves the URL without a query part.
    if (!query.isEmpty()) url.setQuery(encodeQuery(query), QUrl::StrictMode);
    return url;
}

QUrl urlOf(const QString& base, const QString& path, const char* name, const QString& value) {
    return urlOf(base, path, QList<QPair<QString, QString>>{{QString::fromUtf8(name), value}});
}

QUrl uploadUrl(const QString& base, const QString& fields) {
    return urlOf(base, QString::fromUtf8("/upload/drive/v3/files"),
                 {{QString::fromUtf8("uploadType"), QString::fromUtf8("multipart")}, {QString::fromUtf8("fields"), fields}});
}

QUrl listUrl(const QString& base, const DriveListRequest& request) {
    QList<QPair<QString, QString>> query{{QString::fromUtf8("q"), request.query},
                                         {QString::fromUtf8("spaces"), QString::fromUtf8("drive")},
                                         {QString::fromUtf8("pageSize"), QString::number(request.pageSize)},
                                         {QString::fromUtf8("fields"), request.fields}};
    // orderBy is sent only when it is set, so an empty value leaves the ordering to Drive.
    if (!request.orderBy.isEmpty()) query.append({QString::fromUtf8("orderBy"), request.orderBy});
    return urlOf(base, QString::fromUtf8("/drive/v3/files"), query);
}

void throwIfRefused(const cloud::HttpResponse& response) {
    // Any 2xx status passes. Every other status becomes an HttpError carrying the text that
    // failureFromResponse builds.
    if (response.status / 100 == 2) return;
    const cloud::ServiceFailure failure = cloud::failureFromResponse(response, QString::fromUtf8("Google Drive"));
    throw HttpError(failure.message.toStdString());
}

Json parseReply(const cloud::HttpResponse& response) {
    throwIfRefused(response);
    Json body = cloud::parseJson(response.body, "The Google Drive reply");
    if (!body.is_object()) throw HttpError("The Google Drive reply could not be read: it is not a JSON object.");
    return body;
}

DriveFile fileOf(const Json& j) {
    DriveFile f;
    // A value that is not an object yields a DriveFile with empty texts and size -1 instead of
    // raising.
    if (!j.is_object()) return f;
    f.id = cloud::qstr(cloud::stringAt(j, "id").value_or(""));
    f.name = cloud::qstr(cloud::stringAt(j, "name").value_or(""));
    f.mimeType = cloud::qstr(cloud::stringAt(j, "mimeType").value_or(""));
    f.createdTime = cloud::qstr(cloud::stringAt(j, "createdTime").value_or(""));
    f.modifiedTime = cloud::qstr(cloud::stringAt(j, "modifiedTime").value_or(""));
    // Drive writes int64 fields as texts.
    if (const auto size = cloud::stringAt(j, "size")) {
        bool ok = false;
        const qint64 n = cloud::qstr(*size).toLongLong(&ok);
        // A size text that does not parse as an integer leaves size at -1. Example: "1024" gives
        // 1024, while "1.5k" gives -1.
        if (ok) f.size = n;
    }
    return f;
}

// Header lists are made outside the coroutines: GCC 12 cannot put string-literal arrays in a
// coroutine's braced initialisers.
cloud::HttpHeaders acceptJson() { return {{QByteArray("Accept"), QByteArray("application/json")}}; }

cloud::HttpHeaders sendJson() {
    return {{QByteArray("Content-Type"), QByteArray("application/json; charset=UTF-8")},
            {QByteArray("Accept"), QByteArray("application/json")}};
}

cloud::HttpHeaders sendMultipart(const QByteArray& boundary) {
    return {{QByteArray("Content-Type"), "multipart/related; boundary=" + boundary},
            {QByteArray("Accept"), QByteArray("application/json")}};
}

}  // namespace

// Backslashes are escaped before quotes; in the other order, the backslash added before each quote
// would be doubled again. Example: it's becomes it\'s, and a\b becomes a\\b.
QString driveQueryLiteral(const QString& text) {
    QString out = text;
    out.replace(QLatin1Char('\\'), QString::fromUtf8("\\\\"));
    out.replace(QLatin1Char('\''), QString::fromUtf8("\\'"));
    return out;
}

DriveApi::DriveApi(std::shared_ptr<DriveHttpClient> client, QString baseUrl)
    : _base(std::move(baseUrl)), _client(std::move(client)) {}

QCoro::Task<QList<DriveFile>> DriveApi::list(DriveListRequest request) {
    const cloud::HttpResponse response = co_await _client->send("GET", listUrl(_base, request), acceptJson());
    const Json body = parseReply(response);
    QList<DriveFile> files;
    const auto it = body.find("files");
    if (it != body.end() && it->is_array()) {
        for (const Json& f : *it) files.append(fileOf(f));
    }
    co_return files;
}

QCoro::Task<DriveFile> DriveApi::create(Json metadata, QString fields) {
    const cloud::HttpResponse response = co_await _client->send(
        "POST", urlOf(_base, QString::fromUtf8("/drive/v3/files"), "fields", fields),
        sendJson(), cloud::toBytes(metadata));
    co_return fileOf(parseReply(response));
}

QCoro::Task<DriveFile> DriveApi::upload(Json metadata, QByteArray content, QByteArray contentType, QString fields) {
    // A boundary that the content does not contain.
    QByteArray boundary;
    do {
        // A new 32-hex-digit boundary is drawn until the content does not contain it, so no bytes
        // of the content can be taken for a part delimiter.
        boundary = "quorvane_" + QByteArray::fromStdString(secureRandom::hexDigits(32));
    } while (content.contains(boundary));
    QByteArray body;
    // The extra 1024 bytes leave room for the part headers and metadata; the array still grows if
    // the metadata is longer.
    body.reserve(content.size() + 1024);
    // The body holds the JSON metadata part and then the content part, each opened by
    // "--boundary", with "--boundary--" closing the whole.
    body += "--" + boundary + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n";
    body += cloud::toBytes(metadata);
    body += "\r\n--" + boundary + "\r\nContent-Type: " + contentType + "\r\nContent-Length: " +
            QByteArray::number(content.size()) + "\r\n\r\n";
    body += content;
    body += "\r\n--" + boundary + "--\r\n";
    const cloud::HttpResponse response = co_await _client->send(
        "POST",
        uploadUrl(_base, fields),
        sendMultipart(boundary), body,
        cloud::HttpExchange::Transfer);
    co_return fileOf(parseReply(response));
}

QCoro::Task<QByteArray> DriveApi::download(QString fileId) {
    // The id is percent-encoded as a single path segment, so a '/' inside it cannot change the
    // path.
    const QString path = "/drive/v3/files/" + QString::fromLatin1(QUrl::toPercentEncoding(fileId));
    const cloud::HttpResponse response = co_await _client->send(
        "GET", urlOf(_base, path, "alt", QString::fromUtf8("media")), {}, {},
        cloud::HttpExchange::Transfer);
    // No JSON parse is done here, because the body is the file's bytes. An empty body is returned
    // as is, for the caller to reject.
    throwIfRefused(response);
    co_return response.body;
}

QCoro::Task<Json> DriveApi::about(QString fields) {
    const cloud::HttpResponse response = co_await _client->send(
        "GET", urlOf(_base, QString::fromUtf8("/drive/v3/about"), "fields", fields),
        acceptJson());
    co_return parseReply(response);
}

}  // namespace quorvane
