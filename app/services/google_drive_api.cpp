/*
 * Wraps Google Drive v3 REST calls over an injected HTTP client. Each method builds a URL from the
 * base, a path and a percent-encoded query, then sends it through `_client`. JSON replies go
 * through `parseReply`, which turns any non-2xx status or non-object body into an `HttpError`, and
 * `fileOf` maps each object to a `DriveFile`. `upload` assembles its own multipart/related body
 * around a random boundary. `download` returns the raw bytes after the status check, with no JSON
 * parsing.
 */
#include "services/google_drive_api.h"

#include <QUrl>
#include <QUrlQuery>

#include "cloud/service_support.h"
#include "services/google_drive_service.h"
#include "util/errors.h"
#include "util/secure_random.h"

namespace quorvane {

using cloud::Json;

namespace {

// Encodes each name and value on its own and joins the pairs with '&' in list order, keeping any
// duplicates; an empty list gives an empty text. For example ("q", "name = 'a b'") becomes
// "q=name%20%3D%20%27a%20b%27".
QString encodeQuery(const QList<QPair<QString, QString>>& items) {
    QString out;
    for (const auto& [name, value] : items) {
        if (!out.isEmpty()) out += '&';
        out += QString::fromLatin1(QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value));
    }
    return out;
}

QUrl urlOf(const QString& base, const QString& path, const QList<QPair<QString, QString>>& query) {
    QUrl url(base + path);
    // An empty query is not set, so the URL gets no trailing '?'. The text is already fully
    // percent-encoded by `encodeQuery`, so it is handed over as an encoded query in StrictMode.
    if (!query.isEmpty()) url.setQuery(encodeQuery(query), QUrl::StrictMode);
    return url;
}

void throwIfRefused(const cloud::HttpResponse& response) {
    // Integer division accepts every status from 200 to 299, such as 204 (204 / 100 == 2); a 304
    // or 404 falls through and throws.
    if (response.status / 100 == 2) return;
    const cloud::ServiceFailure failure = cloud::failureFromResponse(response, QStringLiteral("Google Drive"));
    throw HttpError(failure.message.toStdString());
}

Json parseReply(const cloud::HttpResponse& response) {
    throwIfRefused(response);
    Json body = cloud::parseJson(response.body, "The Google Drive reply");
    // A body that parses but is an array or a scalar is refused here, so callers can look up keys
    // without checking its type.
    if (!body.is_object()) throw HttpError("The Google Drive reply could not be read: it is not a JSON object.");
    return body;
}

// A missing or non-text field is left empty, and a non-object gives a default `DriveFile`. In
// `list`, such an entry is still appended as an empty file.
DriveFile fileOf(const Json& j) {
    DriveFile f;
    if (!j.is_object()) return f;
    f.id = cloud::qstr(cloud::stringAt(j, "id").value_or(""));
    f.name = cloud::qstr(cloud::stringAt(j, "name").value_or(""));
    f.mimeType = cloud::qstr(cloud::stringAt(j, "mimeType").value_or(""));
    f.createdTime = cloud::qstr(cloud::stringAt(j, "createdTime").value_or(""));
    f.modifiedTime = cloud::qstr(cloud::stringAt(j, "modifiedTime").value_or(""));
    // Drive writes int64 fields as texts.
    if (const auto size = cloud::stringAt(j, "size")) {
        bool ok = false;
        // `size` keeps its default when the text is not a whole number: "12345" gives 12345, while
        // "12.5" or "" leaves it unset.
        const qint64 n = cloud::qstr(*size).toLongLong(&ok);
        if (ok) f.size = n;
    }
    return f;
}

}  // namespace

QString driveQueryLiteral(const QString& text) {
    QString out = text;
    // Backslashes are doubled before quotes are escaped. The other order would double the
    // backslash added for each quote, so O'Brien\x becomes O\'Brien\\x only in this order.
    out.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    out.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return out;
}

DriveApi::DriveApi(std::shared_ptr<DriveHttpClient> client, QString baseUrl)
    : _base(std::move(baseUrl)), _client(std::move(client)) {}

QCoro::Task<QList<DriveFile>> DriveApi::list(DriveListRequest request) {
    QList<QPair<QString, QString>> query{{QStringLiteral("q"), request.query},
                                         {QStringLiteral("spaces"), QStringLiteral("drive")},
                                         {QStringLiteral("pageSize"), QString::number(request.pageSize)},
                                         {QStringLiteral("fields"), request.fields}};
    // Only the first page comes back: no page token is sent or followed. A reply with no "files"
    // array gives an empty list.
    if (!request.orderBy.isEmpty()) query.append({QStringLiteral("orderBy"), request.orderBy});
    const cloud::HttpResponse response =
        co_await _client->send("GET", urlOf(_base, QStringLiteral("/drive/v3/files"), query), {{"Accept", "application/json"}});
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
        "POST", urlOf(_base, QStringLiteral("/drive/v3/files"), {{QStringLiteral("fields"), fields}}),
        {{"Content-Type", "application/json; charset=UTF-8"}, {"Accept", "application/json"}}, cloud::toBytes(metadata));
    co_return fileOf(parseReply(response));
}

QCoro::Task<DriveFile> DriveApi::upload(Json metadata, QByteArray content, QByteArray contentType, QString fields) {
    // A boundary that the content does not contain.
    QByteArray boundary;
    // The boundary is drawn again until the content does not contain it, because a boundary inside
    // the content would end the media part early.
    do {
        boundary = "quorvane_" + QByteArray::fromStdString(secureRandom::hexDigits(32));
    } while (content.contains(boundary));
    QByteArray body;
    body.reserve(content.size() + 1024);
    // Layout: the metadata part comes first, then the media part with its own type and length,
    // then the closing "--boundary--".
    body += "--" + boundary + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n";
    body += cloud::toBytes(metadata);
    body += "\r\n--" + boundary + "\r\nContent-Type: " + contentType + "\r\nContent-Length: " +
            QByteArray::number(content.size()) + "\r\n\r\n";
    body += content;
    body += "\r\n--" + boundary + "--\r\n";
    const cloud::HttpResponse response = co_await _client->send(
        "POST",
        urlOf(_base, QStringLiteral("/upload/drive/v3/files"),
              {{QStringLiteral("uploadType"), QStringLiteral("multipart")}, {QStringLiteral("fields"), fields}}),
        {{"Content-Type", "multipart/related; boundary=" + boundary}, {"Accept", "application/json"}}, body,
        cloud::HttpExchange::Transfer);
    co_return fileOf(parseReply(response));
}

QCoro::Task<QByteArray> DriveApi::download(QString fileId) {
    // The id is percent-encoded so that a '/' or '?' in it cannot change the path or start a
    // query.
    const QString path = "/drive/v3/files/" + QString::fromLatin1(QUrl::toPercentEncoding(fileId));
    const cloud::HttpResponse response = co_await _client->send(
        "GET", urlOf(_base, path, {{QStringLiteral("alt"), QStringLiteral("media")}}), {}, {},
        cloud::HttpExchange::Transfer);
    throwIfRefused(response);
    // A 2xx body is returned as sent, without parsing, since media downloads are not JSON.
    co_return response.body;
}

QCoro::Task<Json> DriveApi::about(QString fields) {
    const cloud::HttpResponse response = co_await _client->send(
        "GET", urlOf(_base, QStringLiteral("/drive/v3/about"), {{QStringLiteral("fields"), fields}}),
        {{"Accept", "application/json"}});
    co_return parseReply(response);
}

}  // namespace quorvane
