#include "cloud/http_transport.h"

#include <QHostAddress>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <memory>

#include <qcoro/qcoronetworkreply.h>

namespace quorvane::cloud {

QByteArray HttpResponse::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return {};
}

namespace {
std::string unreachableReason(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::ConnectionRefusedError: return "connection refused";
    case QNetworkReply::RemoteHostClosedError: return "connection closed by the server";
    case QNetworkReply::HostNotFoundError: return "host not found";
    case QNetworkReply::SslHandshakeFailedError: return "secure connection failed";
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError: return "network unavailable";
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError: return "proxy failure";
    default: return "network error " + std::to_string(static_cast<int>(error));
    }
}
}  // namespace

HttpTransport::HttpTransport(int timeoutMs, qint64 maxReplyBytes, int totalLimitMs)
    : _timeoutMs(timeoutMs), _maxReplyBytes(maxReplyBytes), _totalLimitMs(totalLimitMs) {
    _network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

bool HttpTransport::isAllowed(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return true;
    if (scheme != QLatin1String("http")) return false;
    const QString host = url.host().toLower();
    if (host == QLatin1String("localhost")) return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

QCoro::Task<HttpResponse> HttpTransport::send(QByteArray method, QUrl url, HttpHeaders headers,
                                              QByteArray body) {
    using Kind = TransportError::Kind;
    if (!isAllowed(url)) {
        throw TransportError(Kind::Insecure,
                             "Refusing to send a request over an insecure or invalid address "
                             "(only https, or http to this computer, is allowed).");
    }
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(_timeoutMs);
    for (const auto& [name, value] : headers) request.setRawHeader(name, value);

    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        _network.sendCustomRequest(request, method, body),
        [](QNetworkReply* r) { r->deleteLater(); });

    bool tooLarge = false;
    auto checkSize = [&tooLarge, this, r = reply.get()](qint64 received) {
        if (!tooLarge && received > _maxReplyBytes) {
            tooLarge = true;
            r->abort();
        }
    };
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(), [r = reply.get(), checkSize] {
        const QVariant length = r->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid()) checkSize(length.toLongLong());
    });
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(),
                     [checkSize](qint64 received, qint64) { checkSize(received); });

    if (_totalLimitMs > 0 && !reply->isFinished()) {
        // Parented to the reply: it goes with it, and cannot fire after the reply is gone.
        auto* limit = new QTimer(reply.get());
        limit->setSingleShot(true);
        QObject::connect(limit, &QTimer::timeout, reply.get(), [r = reply.get()] { r->abort(); });
        limit->start(_totalLimitMs);
    }
    if (!reply->isFinished()) co_await reply.get();

    if (tooLarge) {
        throw TransportError(Kind::TooLarge, "The server's reply was larger than " +
                                                 std::to_string(_maxReplyBytes) + " bytes.");
    }
    // Also after the status line came: a reply cut off by a time-out is no answer.
    if (reply->error() == QNetworkReply::OperationCanceledError || reply->error() == QNetworkReply::TimeoutError)
        throw TransportError(Kind::Timeout, "The server did not answer in time.");
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || status.toInt() <= 0) {
        // Qt's own error texts may quote the URL, which can carry a key: say it ourselves.
        throw TransportError(Kind::Unreachable, "The server could not be reached (" +
                                                    unreachableReason(reply->error()) + ").");
    }
    HttpResponse response;
    response.status = status.toInt();
    if (response.status >= 300 && response.status < 400) {
        throw TransportError(Kind::Redirect, "The server redirected the request elsewhere (HTTP " +
                                                 std::to_string(response.status) + ").");
    }
    response.body = reply->readAll();
    if (response.body.size() > _maxReplyBytes) {
        throw TransportError(Kind::TooLarge, "The server's reply was larger than " +
                                                 std::to_string(_maxReplyBytes) + " bytes.");
    }
    for (const auto& pair : reply->rawHeaderPairs()) response.headers.append(pair);
    co_return response;
}

}  // namespace quorvane::cloud
