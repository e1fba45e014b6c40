#include "cloud/http_transport.h"

#include <QHostAddress>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrlQuery>
#include <algorithm>
#include <memory>

#include <qcoro/qcoronetworkreply.h>

#include "cloud/json_support.h"

namespace quorvane::cloud {

QByteArray HttpResponse::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return {};
}

QString withoutSecrets(QString text, const QList<QString>& secrets, qsizetype maxChars) {
    // Each secret as sent, percent-encoded (in an address or a form) and escaped as in a JSON
    // string (with and without escaped non-ASCII characters); the longest forms are tried first.
    QList<QString> forms;
    for (const QString& secret : secrets) {
        if (secret.isEmpty()) continue;
        const Json json(secret.toStdString());
        for (QString form : {secret, QString::fromLatin1(QUrl::toPercentEncoding(secret)),
                             qstr(json.dump(-1, ' ', false, Json::error_handler_t::replace)),
                             qstr(json.dump(-1, ' ', true, Json::error_handler_t::replace))}) {
            if (form.startsWith(QLatin1Char('"'))) form = form.mid(1, form.size() - 2);
            if (!form.isEmpty() && !forms.contains(form)) forms.append(form);
        }
    }
    std::sort(forms.begin(), forms.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    // One pass over the characters that the cap keeps; a secret that starts among them is hidden
    // whole, even where it runs past the cap.
    QString out;
    const QStringView view(text);
    const qsizetype end = std::min(text.size(), maxChars);
    for (qsizetype i = 0; i < end;) {
        const auto hit = std::find_if(forms.cbegin(), forms.cend(),
                                      [&](const QString& form) { return view.mid(i).startsWith(form); });
        if (hit != forms.cend()) {
            out += QLatin1String("[hidden]");
            i += hit->size();
        } else {
            out += text[i++];
        }
    }
    return out.left(maxChars);
}

namespace {

std::string unreachableReason(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::ConnectionRefusedError: return "connection refused";
    case QNetworkReply::RemoteHostClosedError: return "connection closed by the server";
    case QNetworkReply::HostNotFoundError: return "host not found";
    case QNetworkReply::TimeoutError: return "timed out";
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

// Failures of the connection or a proxy (Qt numbers them below 200); the codes from 200 up
// stand for HTTP statuses, which are answers.
bool isConnectionFailure(QNetworkReply::NetworkError error) {
    return error != QNetworkReply::NoError && static_cast<int>(error) < 200;
}

// "60 s", or "250 ms" for limits that are not whole seconds.
std::string duration(int ms) {
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// The request's credentials: the Authorization header's (after its scheme word) and an API key
// in the address.
QList<QString> requestSecrets(const QUrl& url, const HttpHeaders& headers) {
    QList<QString> secrets;
    for (const auto& [name, value] : headers) {
        if (name.compare("Authorization", Qt::CaseInsensitive) != 0) continue;
        const QByteArray trimmed = value.trimmed();
        const qsizetype space = trimmed.indexOf(' ');
        secrets.append(QString::fromUtf8(space < 0 ? trimmed : trimmed.mid(space + 1).trimmed()));
    }
    const QUrlQuery query(url);
    for (const QString& key : query.allQueryItemValues(QStringLiteral("key"), QUrl::FullyDecoded)) {
        secrets.append(key);
    }
    return secrets;
}

}  // namespace

HttpTransport::HttpTransport(HttpLimits limits, qint64 maxReplyBytes, Scheme scheme)
    // Deleted later: the last request may end inside a signal of one of its replies.
    : _network(new QNetworkAccessManager, [](QNetworkAccessManager* m) { m->deleteLater(); }),
      _limits(limits), _maxReplyBytes(maxReplyBytes), _scheme(scheme) {
    _network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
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

bool HttpTransport::allows(const QUrl& url) const {
    const bool plainAnywhere = _scheme == Scheme::PlainHttpAnywhere && url.isValid() && !url.host().isEmpty() &&
                               url.scheme().toLower() == QLatin1String("http");
    return plainAnywhere || isAllowed(url);
}

QCoro::Task<HttpResponse> HttpTransport::send(QByteArray method, QUrl url, HttpHeaders headers, QByteArray body,
                                              HttpExchange exchange) {
    using Kind = TransportError::Kind;
    if (!allows(url)) {
        throw TransportError(Kind::Insecure,
                             "Refusing to send a request over an insecure or invalid address "
                             "(only https, or http to this computer, is allowed).");
    }
    // Nothing below reads the transport: it may be gone when the reply comes.
    const std::shared_ptr<QNetworkAccessManager> network = _network;
    const HttpLimits limits = _limits;
    const qint64 maxReplyBytes = _maxReplyBytes;
    HttpResponse response;
    response.secrets = requestSecrets(url, headers);

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    // No transfer time-out of Qt's own: it starts again with every byte. The limits below do not.
    request.setTransferTimeout(0);
    for (const auto& [name, value] : headers) request.setRawHeader(name, value);

    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        network->sendCustomRequest(request, method, body),
        [](QNetworkReply* r) { r->deleteLater(); });
    // The reply outlives this frame (it is deleted later, and the network thread may still have
    // queued signals for it), while the handlers below read this frame's locals. Every handler is
    // connected with this object as its context: declared after the reply, it dies first and cuts
    // them all before the frame's locals go.
    QObject frame;

    bool tooLarge = false;
    auto checkSize = [&tooLarge, maxReplyBytes, r = reply.get()](qint64 received) {
        if (!tooLarge && received > maxReplyBytes) {
            tooLarge = true;
            r->abort();
        }
    };
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &frame, [r = reply.get(), checkSize] {
        const QVariant length = r->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid()) checkSize(length.toLongLong());
    });

    // The time limit.
    bool outOfTime = false;
    qint64 sent = 0;
    qint64 received = 0;
    qint64 movedBeforeWindow = 0;
    QTimer limit;
    if (exchange == HttpExchange::Call) {
        limit.setSingleShot(true);
        limit.setInterval(std::max(limits.callDeadlineMs, 1));
        QObject::connect(&limit, &QTimer::timeout, &frame, [&outOfTime, r = reply.get()] {
            outOfTime = true;
            r->abort();  // resumes this coroutine at once, which may end it: nothing may follow
        });
    } else {
        limit.setInterval(std::max(limits.rateWindowMs, 1));
        const qint64 minimum = limits.minBytesPerSecond * limits.rateWindowMs / 1000;
        QObject::connect(&limit, &QTimer::timeout, &frame,
                         [&outOfTime, &sent, &received, &movedBeforeWindow, minimum, r = reply.get()] {
                             const qint64 moved = sent + received;
                             const bool stalled = moved - movedBeforeWindow < minimum;
                             movedBeforeWindow = moved;
                             if (stalled) {
                                 outOfTime = true;
                                 r->abort();  // as above: nothing may follow
                             }
                         });
    }
    QObject::connect(reply.get(), &QNetworkReply::uploadProgress, &frame,
                     [&sent](qint64 bytesSent, qint64) { sent = std::max(sent, bytesSent); });
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, &frame,
                     [&received, checkSize](qint64 bytesReceived, qint64) {
                         received = std::max(received, bytesReceived);
                         checkSize(bytesReceived);
                     });
    limit.start();

    if (!reply->isFinished()) co_await reply.get();
    limit.stop();

    if (tooLarge) {
        throw TransportError(Kind::TooLarge, "The server's reply was larger than " +
                                                 std::to_string(maxReplyBytes) + " bytes.");
    }
    if (outOfTime) {
        if (exchange == HttpExchange::Call) {
            throw TransportError(Kind::Timeout, "The server did not answer within " +
                                                    duration(limits.callDeadlineMs) + ".");
        }
        throw TransportError(Kind::Timeout, "The transfer was too slow (less than " +
                                                std::to_string(limits.minBytesPerSecond) +
                                                " bytes a second for " + duration(limits.rateWindowMs) + ").");
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    if (!status.isValid() || status.toInt() <= 0) {
        // Qt's own error texts may quote the URL, which can carry a key: say it ourselves.
        throw TransportError(error == QNetworkReply::TimeoutError ? Kind::Timeout : Kind::Unreachable,
                             "The server could not be reached (" + unreachableReason(error) + ").");
    }
    response.status = status.toInt();
    if (response.status >= 300 && response.status < 400) {
        throw TransportError(Kind::Redirect, "The server redirected the request elsewhere (HTTP " +
                                                 std::to_string(response.status) + ").");
    }
    // Errors of the connection, not of the HTTP status: the reply stopped before its end.
    if (isConnectionFailure(error)) {
        throw TransportError(Kind::Unreachable, "The connection broke before the whole reply arrived (" +
                                                    unreachableReason(error) + ").");
    }
    response.body = reply->readAll();
    // Qt may finish a reply whose connection closed right after part of its body as if it were
    // whole; a body shorter than its stated length (when Qt did not decode it) is that break.
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && !reply->hasRawHeader("Content-Encoding") && response.body.size() < length.toLongLong()) {
        throw TransportError(Kind::Unreachable, "The connection broke before the whole reply arrived (" +
                                                    std::to_string(response.body.size()) + " of " +
                                                    std::to_string(length.toLongLong()) + " bytes).");
    }
    if (response.body.size() > maxReplyBytes) {
        throw TransportError(Kind::TooLarge, "The server's reply was larger than " +
                                                 std::to_string(maxReplyBytes) + " bytes.");
    }
    for (const auto& pair : reply->rawHeaderPairs()) response.headers.append(pair);
    co_return response;
}

}  // namespace quorvane::cloud
