/*
 * An HTTP client for pairing with a LAN desktop, sending sync exchanges, following its change
 * stream and finding desktops by UDP probe. connect posts a six-digit PIN to /pair and keeps the
 * returned server URL and token, then confirms them with /health. Those two optionals are the
 * connected state that every other call requires and that disconnect clears. Exchanges capture the
 * pairing before any wait, encode and decode large JSON on workers, and drop the pairing on a 401
 * only while it is still the one used. The /sync/events stream emits serverChanged for each "data:
 * changed" line and reopens with doubling delays while connected.
 */
#include "services/lan_sync/local_network_client.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <regex>
#include <set>
#include <utility>

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUdpSocket>
#include <QUrl>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include "services/lan_sync/lan_discovery.h"
#include "util/json_split.h"
#include "util/errors.h"
#include "util/json.h"
#include "util/value_text.h"
#include "util/worker.h"

namespace quorvane {

using nestra::Value;

namespace {

// A partial line left in the buffer beyond 64 KiB aborts the stream.
constexpr qsizetype kMaxStreamLine = 64 * 1024;
// From these sizes on, JSON is encoded or decoded on a worker (a few milliseconds of work).
constexpr size_t kLargeJsonValues = 20'000;
// A reply body of 256 KiB or more is decoded or split on a worker.
constexpr qsizetype kLargeJsonBytes = 256 * 1024;
const char kNotConnected[] = "पहले Desktop से Connect करें।";
const char kHealthExpired[] = "Desktop Pairing Token expire हो गया है। दोबारा PIN से Connect करें।";
const char kExchangeExpired[] =
    "Desktop Server दोबारा शुरू हुआ है या Pairing Token expire हो गया है। नए PIN से फिर Connect करें।";
const char kRequestTooLarge[] = "Sync request 8 MB से बड़ा है; इसे छोटे batches में भेजें।";
const char kReplyTooLarge[] = "Desktop response 10 MB से बड़ा है; sync page छोटा करें।";

// The reply's `message` when it is a non-empty text, else the fallback.
std::string messageOr(const Value& reply, const char* fallback) {
    // A non-text message, such as a number, is shown in its textForm; null or "" falls back.
    const Value& message = reply["message"];
    if (message.isString() && !message.asString().empty()) return message.asString();
    if (!message.isNull() && !message.isString()) return textForm(message);
    return fallback;
}

bool isSuccess(int status, const Value& reply) {
    // Needs HTTP 200 and a boolean true; a text "true" does not count.
    return status == 200 && reply["success"].isBool() && reply["success"].asBool();
}

}  // namespace

Value ConnectResult::toMap() const {
    return Value::Map{{"success", success}, {"serverUrl", serverUrl}, {"health", health}};
}

// Pairing and health calls use pairTimeoutMs, exchanges use exchangeTimeoutMs; both cap replies at
// maxReplyBytes and allow plain http to any host.
LocalNetworkClient::LocalNetworkClient(Options options, QObject* parent)
    : QObject(parent),
      _options(options),
      _shortHttp(cloud::HttpLimits{.callDeadlineMs = options.pairTimeoutMs}, options.maxReplyBytes,
                 cloud::HttpTransport::Scheme::PlainHttpAnywhere),
      _exchangeHttp(cloud::HttpLimits{.callDeadlineMs = options.exchangeTimeoutMs}, options.maxReplyBytes,
                    cloud::HttpTransport::Scheme::PlainHttpAnywhere) {
    // The event stream never follows redirects.
    _eventsClient.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    _reconnectTimer.setSingleShot(true);
    // Reopens only while still paired; _openStream(true) makes the first 200 emit serverChanged.
    QObject::connect(&_reconnectTimer, &QTimer::timeout, this, [this] {
        if (isConnected()) _openStream(true);
    });
}

LocalNetworkClient::~LocalNetworkClient() { _closeStream(); }

std::string LocalNetworkClient::baseUrlFor(const std::string& address, int port) {
    QString text = QString::fromStdString(address).trimmed();
    if (!text.contains(QLatin1String("://"))) text.prepend(QLatin1String("http://"));
    const QUrl url(text, QUrl::StrictMode);
    const QString path = url.path();
    if (!url.isValid() || url.host().isEmpty() || !(path.isEmpty() || path == QLatin1String("/")) || url.hasQuery() ||
        url.hasFragment()) {
        throw ArgumentError("केवल Desktop IP या Hostname दर्ज करें।");
    }
    // Any scheme other than http, https included, is refused after the parse.
    if (url.scheme().toLower() != QLatin1String("http")) throw ArgumentError("LAN Pairing के लिए http address उपयोग करें।");
    QUrl base;
    base.setScheme(QStringLiteral("http"));
    base.setHost(url.host());
    base.setPort(port);
    return base.toString().toStdString();
}

void LocalNetworkClient::_requireConnected() const {
    if (!isConnected()) throw StateError(kNotConnected);
}

cloud::HttpHeaders LocalNetworkClient::_tokenHeaders() const {
    cloud::HttpHeaders headers;
    // Needs _token set; every caller checks isConnected first.
    headers.append({QByteArray("X-Quorvane-Token"), QByteArray::fromStdString(*_token)});
    return headers;
}

// The body in the charset its content type names (UTF-8 or ASCII as UTF-8; Latin-1 when so
// named, when none is named or an unknown one), parsed as a JSON object. Anything else is an
// unreadable reply.
namespace {

// Whether the reply's content type names UTF-8 (or ASCII, read as UTF-8) as its charset.
bool namesUtf8(const cloud::HttpResponse& response) {
    QByteArray charset;
    // The last charset parameter wins, lowercased and unquoted: `charset="UTF-8"` reads as utf-8.
    for (const QByteArray& part : response.header("Content-Type").split(';')) {
        const QByteArray trimmed = part.trimmed();
        if (trimmed.toLower().startsWith("charset=")) charset = trimmed.mid(8).trimmed().toLower().replace('"', "");
    }
    return charset == "utf-8" || charset == "utf8" || charset == "us-ascii" || charset == "ascii";
}

json::Limits replyLimits(int64_t maxReplyBytes) { return json::Limits{static_cast<size_t>(maxReplyBytes), 64}; }

// The reply's JSON object (see _decode); a plain function, so that a worker can run it.
Value decodeReply(const cloud::HttpResponse& response, int64_t maxReplyBytes) {
    // Parse errors and non-object JSON end in the same HttpError naming the status.
    const std::string invalid = "Invalid server response (HTTP " + std::to_string(response.status) + ")";
    QByteArray text = response.body;
    // Any other charset is read as Latin-1 and re-encoded as UTF-8, one character per byte.
    if (!namesUtf8(response)) text = QString::fromLatin1(response.body).toUtf8();
    try {
        const json::Limits limits = replyLimits(maxReplyBytes);
        Value value = json::parse(std::string_view(text.constData(), static_cast<size_t>(text.size())), limits);
        if (value.isMap()) return value;
    } catch (const AppError&) {
    }
    throw HttpError(invalid);
}

// An exchange's request and reply are up to 10 MB of JSON: large ones are encoded and decoded on
// a worker, so that the event loop keeps running meanwhile; small ones (a snapshot page request)
// at once.
QFuture<QByteArray> startEncoding(Value request) {
    // A request with kLargeJsonValues values or more is encoded on a worker; smaller ones are
    // encoded at once.
    const bool large = json::countValues(request, kLargeJsonValues) >= kLargeJsonValues;
    return onWorkerIf(large, [request] { return QByteArray::fromStdString(json::stringify(request)); });
}

QFuture<Value> startDecoding(cloud::HttpResponse response, int64_t maxReplyBytes) {
    return onWorkerIf(response.body.size() >= kLargeJsonBytes,
                      [response, maxReplyBytes] { return decodeReply(response, maxReplyBytes); });
}

// The reply with the lists `lists` of its `data` left as text (see json::splitLists): the reply's
// object with those lists emptied, and their records.
struct SplitReply {
    Value value;
    std::vector<std::optional<ReceivedList>> lists;
};

// Gives nothing when the body cannot be split; otherwise one slot per requested name in order,
// empty for a list that is absent.
QFuture<std::optional<SplitReply>> startSplitting(QByteArray body, int64_t maxReplyBytes, std::vector<std::string> lists) {
    return onWorkerIf(body.size() >= kLargeJsonBytes, [body, maxReplyBytes, lists]() -> std::optional<SplitReply> {
        static constexpr std::array<std::string_view, 1> kData{"data"};
        const std::vector<std::string_view> names(lists.begin(), lists.end());
        std::optional<json::SplitText> split = json::splitLists(
            std::string_view(body.constData(), static_cast<size_t>(body.size())), replyLimits(maxReplyBytes), kData, names);
        if (!split) return std::nullopt;
        SplitReply reply{std::move(split->value), {}};
        for (auto& elements : split->lists) {
            if (elements) reply.lists.push_back(receivedTexts(body, std::move(*elements), split->elementLimits));
            else reply.lists.emplace_back();
        }
        return reply;
    });
}

}  // namespace

Value LocalNetworkClient::_decode(const cloud::HttpResponse& response) const {
    return decodeReply(response, _options.maxReplyBytes);
}

QCoro::Task<ConnectResult> LocalNetworkClient::connect(std::string address, std::string pin) {
    // Address and PIN are trimmed; the PIN must be exactly six ASCII digits.
    const std::string trimmedAddress = QString::fromStdString(address).trimmed().toStdString();
    if (trimmedAddress.empty()) throw ArgumentError("Desktop IP दर्ज करें।");
    const std::string trimmedPin = QString::fromStdString(pin).trimmed().toStdString();
    static const std::regex sixDigits("^[0-9]{6}$");
    if (!std::regex_match(trimmedPin, sixDigits)) throw ArgumentError("6 अंकों का Pairing PIN दर्ज करें।");
    const std::string base = baseUrlFor(trimmedAddress, _options.port);

    const QByteArray body = QByteArray::fromStdString(json::stringify(Value::Map{{"pin", trimmedPin}}));
    // Pairing again with the same desktop shows the token it gave, so that strangers who keep its
    // pairing limiter busy do not hold this device back. Another desktop never sees it.
    cloud::HttpHeaders headers = isConnected() && *_serverUrl == base ? _tokenHeaders() : cloud::HttpHeaders();
    headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
    const cloud::HttpResponse response =
        co_await _shortHttp.send(QByteArray("POST"), QUrl(QString::fromStdString(base + "/pair")), headers, body);
    // Decoded even on a failed status, so the desktop's message can be shown.
    const Value reply = _decode(response);
    if (!isSuccess(response.status, reply)) throw AppError(messageOr(reply, "Pairing failed"));
    const std::string token = textOrEmpty(reply["token"]);
    if (token.empty()) throw AppError("Pairing token नहीं मिला।");

    // Closed before the new URL and token are set, so no stream runs under a mixed pairing.
    _closeStream();  // the old pairing's stream belongs to the old pairing
    _serverUrl = base;
    _token = token;
    Value health;
    try {
        health = co_await checkConnection();
    } catch (...) {
        // A failed health check drops the new pairing, unless another connect has replaced the
        // token meanwhile.
        if (_token == token) disconnect();
        throw;
    }
    co_return ConnectResult{true, base, std::move(health)};
}

QCoro::Task<Value> LocalNetworkClient::checkConnection() {
    _requireConnected();
    // Copied before the wait, so a later pairing is not dropped by this call's 401.
    const std::string token = *_token;
    const cloud::HttpResponse response =
        co_await _shortHttp.send(QByteArray("GET"), QUrl(QString::fromStdString(*_serverUrl + "/health")), _tokenHeaders());
    // A 401 is handled before decoding; other failures are decoded for their message.
    if (response.status == 401) {
        if (_token == token) disconnect();  // not a pairing made meanwhile
        throw StateError(kHealthExpired);
    }
    Value reply = _decode(response);
    if (isSuccess(response.status, reply)) co_return reply;
    throw AppError(messageOr(reply, "Connection failed"));
}

QCoro::Task<Value> LocalNetworkClient::exchange(Value request) {
    _requireConnected();
    // The pairing as it is now: a disconnect while the request is encoded does not reach this one.
    Pairing pairing = _pairing();
    // The pairing was captured before this wait, so the request goes to the desktop that was
    // paired when it was made.
    QByteArray text = co_await startEncoding(std::move(request));
    co_return co_await _sendExchange(std::move(pairing), std::move(text));
}

QCoro::Task<Value> LocalNetworkClient::exchangeEncoded(QByteArray request) {
    _requireConnected();
    // The text is already encoded, so the pairing is taken with no wait between.
    co_return co_await _sendExchange(_pairing(), std::move(request));
}

LocalNetworkClient::Pairing LocalNetworkClient::_pairing() const {
    cloud::HttpHeaders headers = _tokenHeaders();
    headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
    // Token, exchange URL and headers travel together, so one request never mixes two pairings.
    return Pairing{*_token, QUrl(QString::fromStdString(*_serverUrl + "/sync/exchange")), std::move(headers)};
}

QCoro::Task<cloud::HttpResponse> LocalNetworkClient::_post(Pairing pairing, QByteArray text) {
    const std::string& token = pairing.token;
    // Checked before sending against maxRequestBytes.
    if (static_cast<int64_t>(text.size()) > _options.maxRequestBytes) throw StateError(kRequestTooLarge);
    cloud::HttpResponse response;
    try {
        response = co_await _exchangeHttp.send(QByteArray("POST"), pairing.url, pairing.headers, std::move(text));
    } catch (const cloud::TransportError& e) {
        // Only a reply over the cap is turned into a FormatError; other transport errors propagate
        // unchanged.
        if (e.kind() == cloud::TransportError::Kind::TooLarge) throw FormatError(kReplyTooLarge);
        throw;
    }
    // Disconnects only if the token is still the one the request used.
    if (response.status == 401) {
        if (_token == token) disconnect();
        throw StateError(kExchangeExpired);
    }
    co_return response;
}

QCoro::Task<Value> LocalNetworkClient::_dataOf(cloud::HttpResponse response) const {
    const int status = response.status;
    // Decoded on a worker for bodies of 256 KiB or more; a successful reply's data must be an
    // object.
    const Value reply = co_await startDecoding(std::move(response), _options.maxReplyBytes);
    if (isSuccess(status, reply)) {
        const Value& data = reply["data"];
        if (!data.isMap()) throw FormatError("Sync response गलत है।");
        co_return data;
    }
    throw AppError(messageOr(reply, "Data Sync failed"));
}

QCoro::Task<Value> LocalNetworkClient::_sendExchange(Pairing pairing, QByteArray text) {
    co_return co_await _dataOf(co_await _post(std::move(pairing), std::move(text)));
}

QCoro::Task<ExchangeReply> LocalNetworkClient::exchangeKeepingLists(Value request, std::vector<std::string> lists) {
    _requireConnected();
    Pairing pairing = _pairing();
    QByteArray text = co_await startEncoding(std::move(request));
    cloud::HttpResponse response = co_await _post(std::move(pairing), std::move(text));
    // Only a 200 in UTF-8 is split, since the kept list texts are slices of the raw body.
    if (response.status == 200 && namesUtf8(response)) {
        std::optional<SplitReply> split = co_await startSplitting(response.body, _options.maxReplyBytes, lists);
        // A successful split with an object as data is returned with its lists still as text.
        if (split && isSuccess(200, split->value) && split->value["data"].isMap())
            co_return ExchangeReply{split->value["data"], std::move(split->lists)};
    }
    // Not plainly split: decoded whole, which also gives the error of a malformed reply.
    Value data = co_await _dataOf(std::move(response));
    // The fallback has one empty slot per requested list, so callers see the same count either
    // way.
    co_return ExchangeReply{std::move(data), std::vector<std::optional<ReceivedList>>(lists.size())};
}

// ---- change stream ----

void LocalNetworkClient::watchServerChanges() {
    // The backoff is reset and the stream opened with reopening false, so the first open emits
    // nothing.
    _requireConnected();
    _closeStream();
    _reconnectDelayMs = _options.reconnectInitialMs;
    _openStream(false);
}

void LocalNetworkClient::_openStream(bool reopening) {
    _closeStream();
    // No redirects and no cache, with the token as the only credential.
    QNetworkRequest request(QUrl(QString::fromStdString(*_serverUrl + "/sync/events")));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setRawHeader("X-Quorvane-Token", QByteArray::fromStdString(*_token));
    QNetworkReply* reply = _eventsClient.get(request);
    _streamReply = reply;
    _streamOpen = false;
    _reopening = reopening;
    _lineBuffer.clear();
    QObject::connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        // Signals from a reply that has been replaced are ignored.
        if (reply != _streamReply) return;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A 401 drops the pairing. Other non-200 statuses leave the stream closed; its body is
        // discarded and the finish schedules a retry.
        if (status == 401) {
            disconnect();  // as a 401 on /health: the pairing is gone
        } else if (status == 200) {
            _streamOpen = true;
            _reconnectDelayMs = _options.reconnectInitialMs;
            // A reopened stream emits serverChanged once on success, since changes made while it
            // was down were not announced.
            if (_reopening) {
                _reopening = false;
                emit serverChanged();
            }
        }
    });
    QObject::connect(reply, &QIODevice::readyRead, this, &LocalNetworkClient::_onStreamData);
    QObject::connect(reply, &QNetworkReply::finished, this, [this, reply] { _onStreamFinished(reply); });
}

void LocalNetworkClient::_onStreamData() {
    QNetworkReply* reply = _streamReply;
    if (!reply) return;
    const QByteArray data = reply->readAll();
    // Reading before this check drains the refusal's body even though it is dropped.
    if (!_streamOpen) return;  // a refusal's body: read and dropped
    _lineBuffer += data;
    qsizetype start = 0;
    // Each complete line is scanned; "data: changed\n\npart" gives one event and keeps "part" for
    // the next read.
    for (qsizetype end; (end = _lineBuffer.indexOf('\n', start)) >= 0; start = end + 1) {
        if (_lineBuffer.sliced(start, end - start).trimmed() == "data: changed") {
            emit serverChanged();
            // A listener may have closed or replaced the stream; the buffer then belongs to the
            // new one and is left alone.
            if (reply != _streamReply) return;  // a listener closed the stream
        }
    }
    _lineBuffer.remove(0, start);
    // Whatever is left is a partial line.
    if (_lineBuffer.size() > kMaxStreamLine) reply->abort();  // not an event stream: drop it and retry later
}

void LocalNetworkClient::_onStreamFinished(QNetworkReply* reply) {
    // Every finished reply is released, stale ones included.
    reply->deleteLater();
    if (reply != _streamReply) return;
    _streamReply = nullptr;
    _streamOpen = false;
    if (!isConnected()) return;
    // With an initial 1000 ms and a maximum of 8000 ms, retries wait 1000, 2000, 4000, 8000, 8000
    // ms; a 200 resets the delay.
    _reconnectTimer.start(_reconnectDelayMs);
    _reconnectDelayMs = std::min(_reconnectDelayMs * 2, _options.reconnectMaxMs);
}

void LocalNetworkClient::_closeStream() {
    // The retry timer is stopped too, so a closed stream stays closed.
    _reconnectTimer.stop();
    if (QNetworkReply* reply = _streamReply) {
        _streamReply = nullptr;
        // Signals are disconnected before the abort, so its finished does not schedule a retry.
        QObject::disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        reply->deleteLater();
    }
    _streamOpen = false;
    _lineBuffer.clear();
}

void LocalNetworkClient::disconnect() {
    _closeStream();
    // Clearing both optionals is what isConnected reads as not connected.
    _serverUrl.reset();
    _token.reset();
}

// ---- discovery ----

QCoro::Task<std::vector<std::string>> LocalNetworkClient::discoverDesktops() {
    // The set removes duplicate senders.
    std::set<std::string> found;  // sorted as texts
    QUdpSocket socket;
    // If the bind fails, the list is empty.
    if (lanDiscovery::bind(socket, QHostAddress::AnyIPv4, 0)) {
        // Only announcements count, each recorded by its sender's address.
        QObject::connect(&socket, &QUdpSocket::readyRead, &socket, [&socket, &found] {
            lanDiscovery::receiveAll(socket, [&found](const Value& message, const QHostAddress& from, quint16) {
                if (lanDiscovery::isAnnouncement(message)) found.insert(from.toString().toStdString());
            });
        });
        // Waits discoveryWindowMs only if the probe went out; replies arriving in that window are
        // collected while the socket lives in this frame.
        if (socket.writeDatagram(lanDiscovery::probe(), _options.discoveryTarget, _options.discoveryPort) >= 0)
            co_await QCoro::sleepFor(std::chrono::milliseconds(_options.discoveryWindowMs));
        socket.close();
    }
    // Addresses come back in the set's text order.
    co_return std::vector<std::string>(found.begin(), found.end());
}

}  // namespace quorvane
