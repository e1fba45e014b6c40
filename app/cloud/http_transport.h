// The one way the cloud clients speak HTTP: time limits on every request, HTTPS except to
// loopback hosts, no redirects followed (a redirect would carry the credentials elsewhere), replies
// bounded in size. Nothing here is logged: URLs and bodies may carry keys and tokens.
#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QPair>
#include <QString>
#include <QUrl>
#include <memory>

#include <qcoro/qcorotask.h>

#include "util/errors.h"

namespace quorvane::cloud {

struct HttpResponse {
    int status = 0;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    // The secret values that the request carried (its Authorization credentials, a "key" in its
    // address, and whatever the caller adds: passwords, refresh tokens). A server may echo its
    // request in an error text; such texts pass through withoutSecrets() before anyone sees them.
    QList<QString> secrets;
    // The first header of that name (case-insensitive), or empty.
    QByteArray header(const QByteArray& name) const;
};

// The text with every secret replaced by "[hidden]" (as it was sent, percent-encoded or escaped
// as in a JSON string), then cut to at most maxChars characters.
QString withoutSecrets(QString text, const QList<QString>& secrets, qsizetype maxChars);

// A request that got no HTTP answer, or no whole one. The message speaks of the failure, never of
// the URL.
class TransportError : public HttpError {
public:
    enum class Kind { Unreachable, Timeout, TooLarge, Insecure, Redirect };
    TransportError(Kind kind, const std::string& message) : HttpError(message), _kind(kind) {}
    Kind kind() const { return _kind; }

private:
    Kind _kind;
};

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// A small JSON exchange, or a transfer of a body that may be large (uploads, downloads).
enum class HttpExchange { Call, Transfer };

// How long a request may take. No limit restarts on every byte that arrives: a server that drips
// one byte a second must not hold a request for ever.
// - A call must be answered in full within callDeadlineMs of being sent.
// - A transfer may take as long as it needs while it moves: it is aborted when, in one of the
//   rateWindowMs windows that follow each other from the start of the request, fewer than
//   minBytesPerSecond bytes a second went up and came down together.
struct HttpLimits {
    int callDeadlineMs = 60 * 1000;
    int rateWindowMs = 30 * 1000;
    qint64 minBytesPerSecond = 1024;
};

class HttpTransport {
public:
    static constexpr qint64 kDefaultMaxReplyBytes = 16 * 1024 * 1024;

    // Whether plain http may go to any host: only where no credentials go with a request — the
    // LAN sync client, whose peer on the local network speaks nothing else, and pictures fetched
    // by the address a user or a broadcast gave.
    enum class Scheme { SecureOnly, PlainHttpAnywhere };

    explicit HttpTransport(HttpLimits limits = {}, qint64 maxReplyBytes = kDefaultMaxReplyBytes,
                           Scheme scheme = Scheme::SecureOnly);

    // Sends the request and gives the answer whatever its status; throws TransportError when
    // there is none (refused, unreachable, cut short, out of time, too large, insecure,
    // redirected). The transport may be destroyed while requests are under way: each of them
    // still ends, with its answer or its time limit.
    QCoro::Task<HttpResponse> send(QByteArray method, QUrl url, HttpHeaders headers, QByteArray body = {},
                                   HttpExchange exchange = HttpExchange::Call);

    // https to any host, or http to 127.0.0.0/8, ::1 and localhost.
    static bool isAllowed(const QUrl& url);
    // Whether this transport sends to the address: as isAllowed, or any http(s) address with
    // PlainHttpAnywhere.
    bool allows(const QUrl& url) const;

    const HttpLimits& limits() const { return _limits; }

private:
    // Shared with every request under way, which keeps it (and its replies) alive to its end.
    std::shared_ptr<QNetworkAccessManager> _network;
    HttpLimits _limits;
    qint64 _maxReplyBytes;
    Scheme _scheme;
};

}  // namespace quorvane::cloud
