/*
 * Turns the cloud services' failure replies into a code and a readable message, checks and
 * percent-encodes slash-separated paths, and builds the Authorization header value from the
 * signed-in user's identity token. failureFromResponse first takes a code from the HTTP status,
 * then lets the error body's own status override it. Callers check a path with pathSegments before
 * encodedPath joins it back.
 */
#include "cloud/service_support.h"

#include <QUrl>

#include "util/errors.h"

namespace quorvane::cloud {

QString codeFromStatus(const QString& status) {
    // Surrounding spaces go too: " RESOURCE_EXHAUSTED " becomes "resource-exhausted".
    return status.trimmed().toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
}

QString codeFromHttpStatus(int status) {
    switch (status) {
    case 400: return QString::fromUtf8("invalid-argument");
    case 401: return QString::fromUtf8("unauthenticated");
    case 403: return QString::fromUtf8("permission-denied");
    case 404: return QString::fromUtf8("not-found");
    case 409: return QString::fromUtf8("aborted");
    case 429: return QString::fromUtf8("resource-exhausted");
    case 499: return QString::fromUtf8("cancelled");
    case 500: return QString::fromUtf8("internal");
    case 501: return QString::fromUtf8("unimplemented");
    case 503: return QString::fromUtf8("unavailable");
    case 504: return QString::fromUtf8("deadline-exceeded");
    // Unlisted statuses split by range: 502 gives "internal", 418 gives "unknown".
    default: return status >= 500 ? QString::fromUtf8("internal") : QString::fromUtf8("unknown");
    }
}

ServiceFailure failureFromResponse(const HttpResponse& response, const QString& serviceName) {
    ServiceFailure failure{codeFromHttpStatus(response.status), {}};
    Json body;
    try {
        body = parseJson(response.body, "The error reply");
    } catch (const FormatError&) {
        // An unreadable body is treated as null, so no error object is found and the message falls
        // back to the generic text below.
        body = nullptr;
    }
    // Unwraps [{"error": {...}}] so that both reply shapes are read the same way.
    if (body.is_array() && body.size() == 1) body = body[0];
    const Json* error = nullptr;
    if (body.is_object()) {
        const auto it = body.find("error");
        if (it != body.end() && it->is_object()) error = &*it;
    }
    if (error) {
        // The service's own texts may echo the request: they lose its secrets before anyone sees them.
        if (auto status = stringAt(*error, "status"); status && !status->empty()) {
            const QString text = qstr(*status);
            // The cap is the text's own length, so the status is only scrubbed, never cut.
            failure.code = codeFromStatus(withoutSecrets(text, response.secrets, text.size()));
        }
        if (auto message = stringAt(*error, "message")) {
            failure.message = withoutSecrets(qstr(*message), response.secrets, 2000);
        }
    }
    if (failure.message.isEmpty()) {
        // Example: serviceName "File storage" and status 503 give "File storage refused the
        // request (HTTP 503)."
        failure.message = serviceName + " refused the request (HTTP " + QString::number(response.status) + ").";
    }
    return failure;
}

QStringList pathSegments(const QString& path, const char* what) {
    const QStringList segments = path.split(QLatin1Char('/'));
    for (const QString& segment : segments) {
        // split keeps empty parts, so "a//b", "/a", "a/" and "" (split into one empty part) all
        // throw.
        if (segment.isEmpty()) {
            throw ArgumentError(std::string("Invalid ") + what + " path \"" + path.toStdString() +
                                "\": it has an empty segment.");
        }
    }
    return segments;
}

QString encodedPath(const QStringList& segments) {
    QStringList encoded;
    encoded.reserve(segments.size());
    // Slashes inside one segment are encoded too: the segment "a/b c" becomes "a%2Fb%20c".
    for (const QString& segment : segments) encoded << QString::fromLatin1(QUrl::toPercentEncoding(segment));
    return encoded.join(QLatin1Char('/'));
}

QCoro::Task<std::optional<QByteArray>> bearerToken(Auth* auth, QByteArray scheme) {
    // With no Auth object or nobody signed in, no token is fetched and no header is produced.
    if (!auth || !auth->currentUser()) co_return std::nullopt;
    const std::optional<QString> token = co_await auth->getIdToken(false);
    if (!token) co_return std::nullopt;
    // Example: scheme "Bearer" and token "abc" give "Bearer abc".
    co_return scheme + ' ' + token->toUtf8();
}

}  // namespace quorvane::cloud
