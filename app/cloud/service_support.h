// Pieces that the document, storage and function clients share: the identity header, the
// services' error bodies and document paths.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include <qcoro/qcorotask.h>

#include "cloud/auth.h"
#include "cloud/http_transport.h"
#include "cloud/json_support.h"

namespace quorvane::cloud {

struct ServiceFailure {
    QString code;
    QString message;
};

// Lower-case words joined by hyphens: "PERMISSION_DENIED" → "permission-denied".
QString codeFromStatus(const QString& status);

// The code that a status of the RPC family stands for when the body names none
// (400 invalid-argument, 401 unauthenticated, 403 permission-denied, 404 not-found, ...).
QString codeFromHttpStatus(int status);

// Reads {"error": {"code": 403, "status": "PERMISSION_DENIED", "message": "..."}} (also inside
// a one-element list, or with "status" missing); falls back on the HTTP status. The service's
// texts come without the request's secrets (response.secrets) and capped.
ServiceFailure failureFromResponse(const HttpResponse& response, const QString& serviceName);

// Splits a slash-separated path into ids; throws ArgumentError for an empty path or segment.
QStringList pathSegments(const QString& path, const char* what);
// Each segment percent-encoded, joined by slashes: safe to put into a URL path.
QString encodedPath(const QStringList& segments);

// The "Authorization" header value for the signed-in user, or none when nobody is signed in.
// A failed token refresh throws the AuthError unchanged.
QCoro::Task<std::optional<QByteArray>> bearerToken(Auth* auth, QByteArray scheme = "Bearer");

}  // namespace quorvane::cloud
