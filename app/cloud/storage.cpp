/*
 * Talks to the file storage service over HTTP for one configured bucket. putBytes uploads an
 * object with a media POST to the bucket's object list. downloadUrl reads the object's metadata
 * and builds a media address from its first download token. Each call first checks that a bucket
 * is configured and that the path has no empty segment, then gets headers, which add the signed-in
 * user's token under the "Firebase" scheme. Transport errors, non-200 replies, auth failures and
 * unreadable metadata are rethrown as StorageError with a storage-specific code.
 */
#include "cloud/storage.h"

#include <QUrl>
#include <QUrlQuery>

#include "cloud/auth.h"
#include "cloud/http_transport.h"
#include "cloud/service_support.h"

namespace quorvane::cloud {

namespace {

StorageError fromTransport(const TransportError& e) {
    // A timeout reads as "retry-limit-exceeded", and every other transport failure as
    // "network-request-failed".
    return StorageError(e.kind() == TransportError::Kind::Timeout ? QString::fromUtf8("retry-limit-exceeded")
                                                                  : QString::fromUtf8("network-request-failed"),
                        "File storage could not be reached: " + QString::fromStdString(e.what()));
}

StorageError fromResponse(const HttpResponse& response) {
    const ServiceFailure failure = failureFromResponse(response, QString::fromUtf8("File storage"));
    // Only the service's message is kept. The code comes from the status alone, so a 500 reply,
    // for example, becomes "unknown" with the service's text.
    QString code = QString::fromUtf8("unknown");
    switch (response.status) {
    case 401: code = QString::fromUtf8("unauthenticated"); break;
    case 403: code = QString::fromUtf8("unauthorized"); break;
    case 404: code = QString::fromUtf8("object-not-found"); break;
    case 412: code = QString::fromUtf8("bucket-not-found"); break;
    case 429: code = QString::fromUtf8("quota-exceeded"); break;
    default: break;
    }
    return StorageError(code, failure.message);
}

Json readReply(const HttpResponse& response) {
    try {
        return parseJson(response.body, "File storage's reply");
    } catch (const FormatError& e) {
        // A malformed reply reaches the caller as StorageError "unknown" instead of FormatError.
        throw StorageError(QString::fromUtf8("unknown"), QString::fromStdString(e.what()));
    }
}

}  // namespace

Storage::Storage(Config config, Auth* auth, HttpLimits limits)
    : _config(std::move(config)), _auth(auth), _http(std::make_unique<HttpTransport>(limits, 1024 * 1024)) {}

Storage::~Storage() = default;

void Storage::requireConfigured() const {
    // An empty bucket name means the project is not configured. Both public calls stop here before
    // any network work.
    if (_config.project.storageBucket.isEmpty()) {
        throw StorageError(kNotConfigured, QString::fromUtf8("The cloud project is not configured (no storage bucket "
                                                          "in the config file), so files cannot be uploaded."));
    }
}

QString Storage::bucketUrl() const {
    QString bucket = _config.project.storageBucket;
    if (bucket.startsWith(QLatin1String("gs://"))) bucket = bucket.mid(5);
    while (bucket.endsWith('/')) bucket.chop(1);
    return _config.storageUrl() + "/v0/b/" + QString::fromLatin1(QUrl::toPercentEncoding(bucket)) + "/o";
}

// Example: "images/a.jpg" gives bucketUrl() + "/images%2Fa.jpg".
QString Storage::objectUrl(const QString& path) const {
    // The whole object name is one path segment: its slashes are encoded too.
    return bucketUrl() + "/" + QString::fromLatin1(QUrl::toPercentEncoding(path));
}

QCoro::Task<HttpHeaders> Storage::headers() {
    HttpHeaders headers;
    std::optional<QByteArray> authorization;
    try {
        authorization = co_await bearerToken(_auth, "Firebase");
    } catch (const AuthError& e) {
        // A failed token fetch is reported as StorageError "unauthenticated", keeping the auth
        // message.
        throw StorageError(QString::fromUtf8("unauthenticated"), e.message());
    }
    // With nobody signed in, the request goes out without an Authorization header.
    if (authorization) headers.append(qMakePair(QByteArray("Authorization"), *authorization));
    co_return headers;
}

QCoro::Task<void> Storage::putBytes(QString path, QByteArray bytes, QString contentType) {
    requireConfigured();
    // Used only to check the path: an empty segment throws ArgumentError before any header or
    // network work. The returned segments are discarded.
    pathSegments(path, "storage");
    HttpHeaders requestHeaders = co_await headers();
    // An empty content type is sent as application/octet-stream.
    requestHeaders.append(qMakePair(QByteArray("Content-Type"), contentType.isEmpty()
                                                                         ? QByteArray("application/octet-stream")
                                                                         : contentType.toUtf8()));
    QUrlQuery query;
    query.addQueryItem(QString::fromUtf8("uploadType"), QString::fromUtf8("media"));
    query.addQueryItem(QString::fromUtf8("name"), QString::fromLatin1(QUrl::toPercentEncoding(path)));
    HttpResponse response;
    try {
        response = co_await _http->send(
            "POST", QUrl::fromEncoded((bucketUrl() + "?" + query.toString(QUrl::FullyEncoded)).toUtf8(), QUrl::StrictMode),
            requestHeaders, bytes, HttpExchange::Transfer);
    } catch (const TransportError& e) {
        throw fromTransport(e);
    }
    // Any status other than exactly 200 counts as a failure.
    if (response.status != 200) throw fromResponse(response);
}

QCoro::Task<QString> Storage::downloadUrl(QString path) {
    requireConfigured();
    pathSegments(path, "storage");
    const HttpHeaders requestHeaders = co_await headers();
    HttpResponse response;
    try {
        response = co_await _http->send("GET", QUrl::fromEncoded(objectUrl(path).toUtf8(), QUrl::StrictMode),
                                        requestHeaders);
    } catch (const TransportError& e) {
        throw fromTransport(e);
    }
    if (response.status != 200) throw fromResponse(response);
    const Json metadata = readReply(response);
    // A missing downloadTokens field reads as empty and ends in no-download-url below.
    const QString tokens = qstr(stringAt(metadata, "downloadTokens").value_or(std::string()));
    // Only the first entry of a comma-separated list is used: "t1, t2" gives "t1".
    const QString token = tokens.section(QLatin1Char(','), 0, 0).trimmed();
    if (token.isEmpty()) {
        throw StorageError(QString::fromUtf8("no-download-url"),
                           QString::fromUtf8("The stored file has no download address."));
    }
    QUrlQuery query;
    query.addQueryItem(QString::fromUtf8("alt"), QString::fromUtf8("media"));
    query.addQueryItem(QString::fromUtf8("token"), QString::fromLatin1(QUrl::toPercentEncoding(token)));
    // The result is objectUrl(path) + "?alt=media&token=...", built without another request.
    co_return objectUrl(path) + "?" + query.toString(QUrl::FullyEncoded);
}

}  // namespace quorvane::cloud
