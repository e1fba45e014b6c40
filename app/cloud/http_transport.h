// The one way the cloud clients speak HTTP: time-outs on every request, HTTPS except to loopback
// hosts, no redirects followed (a redirect would carry the credentials elsewhere), replies
// bounded in size. Nothing here is logged: URLs and bodies may carry keys and tokens.
#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QPair>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include "util/errors.h"

namespace quorvane::cloud {

struct HttpResponse {
    int status = 0;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    // The first header of that name (case-insensitive), or empty.
    QByteArray header(const QByteArray& name) const;
};

// A request that got no HTTP answer. The message speaks of the failure, never of the URL.
class TransportError : public HttpError {
public:
    enum class Kind { Unreachable, Timeout, TooLarge, Insecure, Redirect };
    TransportError(Kind kind, const std::string& message) : HttpError(message), _kind(kind) {}
    Kind kind() const { return _kind; }

private:
    Kind _kind;
};

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

class HttpTransport {
public:
    static constexpr qint64 kDefaultMaxReplyBytes = 16 * 1024 * 1024;

    // `timeoutMs` bounds each wait for data; `totalLimitMs`, when above 0, bounds the whole
    // exchange, so that a server that trickles its reply cannot hold it open longer. A request
    // that runs out of either is aborted and raises a Timeout.
    explicit HttpTransport(int timeoutMs, qint64 maxReplyBytes = kDefaultMaxReplyBytes, int totalLimitMs = 0);

    // Sends the request and gives the answer whatever its status; throws TransportError when
    // there is none (refused, unreachable, timed out, too large, insecure, redirected).
    QCoro::Task<HttpResponse> send(QByteArray method, QUrl url, HttpHeaders headers,
                                   QByteArray body = {});

    // https to any host, or http to 127.0.0.0/8, ::1 and localhost.
    static bool isAllowed(const QUrl& url);

private:
    QNetworkAccessManager _network;
    int _timeoutMs;
    qint64 _maxReplyBytes;
    int _totalLimitMs;
};

}  // namespace quorvane::cloud
