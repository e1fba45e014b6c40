/*
 * Runs the desktop side of LAN sync: an HTTP server that pairs devices by a six-digit PIN, gives
 * each paired device an expiring token, and answers health checks, change streams and sync
 * exchanges, plus a UDP responder that answers discovery probes. A request goes from _handle to
 * _route, which lets only POST /pair through without a valid token; errors thrown below it become
 * one JSON error reply. Tokens are kept only as SHA-256 digests with an expiry and a pairing
 * number. Exchanges wait in _exchangeChain so the desktop handler sees them one at a time, in the
 * order their bodies arrived. Coroutines keep a copy of the shared `_alive` flag and stop after a
 * suspension once the destructor has cleared it.
 */
#include "services/lan_sync/local_network_server.h"

#include <algorithm>
#include <utility>

#include <QCryptographicHash>
#include <QNetworkInterface>
#include <QUdpSocket>

#include <qcoro/qcorofuture.h>

#include "services/lan_sync/lan_discovery.h"
#include "services/lan_sync/lan_errors.h"
#include "util/clock.h"
#include "util/errors.h"
#include "util/json.h"
#include "util/log.h"
#include "util/secure_random.h"
#include "util/value_text.h"
#include "util/worker.h"

namespace quorvane {

using nestra::Value;

namespace {

const QByteArray kJsonType = "application/json; charset=utf-8";
// One server-sent-events frame: an event line, a data line and the blank line that ends it;
// notifyDataChanged writes exactly these bytes to every open stream.
const QByteArray kChangeEvent = "event: change\ndata: changed\n\n";
constexpr int64_t kMicrosPerSecond = 1'000'000;

// Texts sent to the device as the `message` of error replies.
const char kWrongPin[] = "Pairing PIN गलत है।";
const char kTooManyPins[] = "बहुत बार गलत PIN दर्ज हुआ। कुछ मिनट बाद प्रयास करें।";
const char kNotPaired[] = "Device paired नहीं है या Token expire हो गया है।";
const char kNoHandler[] = "Desktop पर Sync Database Handler अभी configure नहीं है।";
const char kNoHandlerInChain[] = "Desktop Sync Database Handler configure नहीं है।";
const char kNoEndpoint[] = "Endpoint नहीं मिला।";
const char kServerError[] = "Desktop Sync Server में त्रुटि हुई।";
const char kBodyTooLarge[] = "Request 10 MB से बड़ा नहीं हो सकता।";
const char kReplyTooLarge[] = "Response 10 MB से बड़ा है। Sync को छोटे pages में दोबारा करें।";

// Decoder messages may quote the bad bytes of a request; the reply carries them as U+FFFD.
Value errorReply(const std::string& message) {
    return Value::Map{{"success", false}, {"message", QString::fromUtf8(message).toStdString()}};
}

QByteArray sha256(const QByteArray& bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256); }

// Equal-length digests compared without an early exit, so the time taken says nothing about
// where they differ.
bool constantTimeEquals(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    // OR-ing every byte's XOR leaves a non-zero bit if any byte differs, and the loop always
    // visits every byte.
    for (qsizetype i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

bool isPreferredInterface(std::string name) {
    // Lowercased first, so "WLAN0" and "wlan0" match alike; "en0" counts through the prefix test,
    // while "bridge0" matches nothing and is not preferred.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* part : {"wi-fi", "wifi", "wlan", "wireless", "ethernet"})
        if (name.find(part) != std::string::npos) return true;
    return name.starts_with("en") || name.starts_with("eth");
}

std::vector<InterfaceAddresses> systemInterfaces() {
    std::vector<InterfaceAddresses> out;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        InterfaceAddresses entry{interface.humanReadableName().toStdString(), {}};
        for (const QNetworkAddressEntry& address : interface.addressEntries()) {
            const QHostAddress ip = address.ip();
            // Only usable IPv4 addresses are kept; an interface with none still appears, with an
            // empty list.
            if (ip.protocol() != QAbstractSocket::IPv4Protocol || ip.isLoopback() || ip.isLinkLocal()) continue;
            entry.ipv4.push_back(ip.toString().toStdString());
        }
        out.push_back(std::move(entry));
    }
    return out;
}

// From this size on, a reply is encoded on a worker (a few milliseconds of work): replies are up
// to 10 MB of JSON.
constexpr size_t kLargeJsonValues = 20'000;

QFuture<std::string> startEncoding(Value body) {
    // Bodies with at least kLargeJsonValues values get a true flag for onWorkerIf, and smaller
    // ones a false flag.
    const bool large = json::countValues(body, kLargeJsonValues) >= kLargeJsonValues;
    return onWorkerIf(large, [body] { return json::stringify(body); });
}

}  // namespace

Value ServerInfo::toMap() const {
    Value::List list;
    for (const auto& a : addresses) list.emplace_back(a);
    // pairingPin is null when no PIN is set, as after stop().
    return Value::Map{{"success", success},
                      {"port", port},
                      {"pairingPin", pairingPin ? Value(*pairingPin) : Value()},
                      {"addresses", std::move(list)}};
}

std::vector<std::string> orderLanAddresses(const std::vector<InterfaceAddresses>& interfaces) {
    std::vector<std::string> preferred, others;
    for (const auto& interface : interfaces) {
        auto& target = isPreferredInterface(interface.name) ? preferred : others;
        for (const auto& address : interface.ipv4) {
            if (address.starts_with("127.") || address.starts_with("169.254.") || address == "0.0.0.0") continue;
            target.push_back(address);
        }
    }
    std::vector<std::string> out;
    // The repeat check covers both groups, so an address found on a preferred interface and on
    // another keeps its preferred place.
    for (auto* list : {&preferred, &others})
        for (auto& address : *list)
            if (std::find(out.begin(), out.end(), address) == out.end()) out.push_back(address);
    return out;
}

LocalNetworkServer::LocalNetworkServer(Options options, QObject* parent)
    : QObject(parent), _options(std::move(options)) {}

LocalNetworkServer::~LocalNetworkServer() {
    *_alive = false;
    _stopDiscoveryListener();
    for (const auto& client : std::set(_eventClients)) client->close();
    _eventClients.clear();
    if (_httpServer) _httpServer->close();
}

// `clock`, when set, replaces the system time; all times here are in microseconds.
int64_t LocalNetworkServer::_now() const { return _options.clock ? _options.clock() : clock::nowMicros(); }

void LocalNetworkServer::_lanLog(const std::string& message, const std::string& error) {
    log::line(message);
    if (!error.empty()) log::line("Error: " + error);
}

std::optional<quint16> LocalNetworkServer::discoveryPort() const {
    // No value when discovery is not bound, either because the server is not running or because
    // binding failed.
    if (!_discoverySocket) return std::nullopt;
    return _discoverySocket->localPort();
}

std::vector<std::string> LocalNetworkServer::addresses() const {
    return orderLanAddresses(_options.interfaces ? _options.interfaces() : systemInterfaces());
}

QCoro::Task<ServerInfo> LocalNetworkServer::start() {
    // When the server is already running, start returns the current info and keeps the same PIN. A
    // failed listen throws before any state changes.
    if (!_httpServer) {
        // Requests with a valid token mark their connections, so idle strangers make room for them.
        LanHttpLimits limits = _options.http;
        limits.untrustedIdleGivesWay = true;
        auto http = std::make_unique<LanHttpServer>(
            limits, [this](std::shared_ptr<LanHttpExchange> exchange) { return _handle(std::move(exchange)); });
        if (!http->listen(_options.bindAddress, _options.port)) {
            throw AppError("LAN server could not listen on port " + std::to_string(_options.port) + ": " +
                           http->errorString().toStdString());
        }
        _makePin();
        // A new run id and pairing counter for each start go into every LanPeer, so peers from two
        // runs never share an identity.
        _runId = secureRandom::hexDigits(16);
        _pairings = 0;
        _port = http->serverPort();
        _httpServer = std::move(http);
        _startDiscoveryListener();
    }
    co_return ServerInfo{true, _port.value_or(8765), _pairingPin, addresses()};
}

// Clears every token and the PIN, so each paired device then gets 401 and needs the new PIN from
// the next start(); _runId stays until then.
QCoro::Task<void> LocalNetworkServer::stop() {
    _stopDiscoveryListener();
    for (const auto& client : std::set(_eventClients)) client->close();
    _eventClients.clear();
    if (_httpServer) {
        // Deleted later: stop may run inside a coroutine that one of its connections resumed.
        LanHttpServer* http = _httpServer.release();
        http->close();
        http->deleteLater();
    }
    _port.reset();
    _pairingPin.reset();
    _pinDigest.clear();
    _failedPins = 0;
    _tokens.clear();
    _pairAttempts.clear();
    co_return;
}

QCoro::Task<void> LocalNetworkServer::notifyDataChanged() {
    const auto alive = _alive;
    // Sends to a copy of the set, because each send suspends and onClosed may erase clients
    // meanwhile. Clients are served one after another, so a slow one delays the rest.
    const std::vector<std::shared_ptr<LanHttpExchange>> clients(_eventClients.begin(), _eventClients.end());
    for (const auto& client : clients) {
        bool failed = false;
        try {
            co_await client->sendChunk(kChangeEvent);
        } catch (...) {
            failed = true;
        }
        if (!*alive) co_return;
        // A client whose send threw is dropped and closed; the others still get the event.
        if (failed) {
            _eventClients.erase(client);
            client->close();
        }
    }
}

void LocalNetworkServer::_makePin() {
    std::string pin;
    // Six decimal digits, so "000000" through "999999". Only the digest is compared; the text is
    // kept for ServerInfo and pairingPinChanged.
    for (int i = 0; i < 6; ++i) pin += static_cast<char>('0' + secureRandom::below(10));
    _pinDigest = sha256(QByteArray::fromStdString(pin));
    _pairingPin = std::move(pin);
    _failedPins = 0;
}

// ---- requests ----

QCoro::Task<void> LocalNetworkServer::_handle(std::shared_ptr<LanHttpExchange> exchange) {
    const auto alive = _alive;
    // OPTIONS gets a bare 405 before any token check.
    if (exchange->request().method == "OPTIONS") {
        co_await exchange->respond(405, kJsonType, {});
        co_return;
    }
    // _route sets `answered` once it has written the response itself (an event stream, a
    // successful exchange), so the error reply below is never written twice.
    bool answered = false;
    Reply reply{500, Value()};
    try {
        reply = co_await _route(exchange, answered);
    } catch (const GoneError& e) {
        _lanLog(std::string("[LAN SYNC] GONE: ") + e.what());
        reply = Reply{410, errorReply(e.what())};
    } catch (const FormatError& e) {
        _lanLog(std::string("[LAN SYNC] FORMAT ERROR: ") + e.what(), e.what());
        reply = Reply{400, errorReply(e.what())};
    } catch (const HttpError& e) {
        _lanLog(std::string("[LAN SYNC] HTTP ERROR: ") + e.what(), e.what());
        reply = Reply{413, errorReply(e.what())};
    } catch (const std::exception& e) {
        _lanLog(std::string("[LAN SYNC] SERVER ERROR: ") + e.what(), e.what());
        reply = Reply{500, errorReply(kServerError)};
    } catch (...) {
        _lanLog("[LAN SYNC] SERVER ERROR: unknown error");
        reply = Reply{500, errorReply(kServerError)};
    }
    if (answered || !*alive) co_return;
    co_await _reply(exchange, reply.status, reply.body);
}

QCoro::Task<LocalNetworkServer::Reply> LocalNetworkServer::_route(std::shared_ptr<LanHttpExchange> exchange,
                                                                  bool& answered) {
    const LanHttpRequest& request = exchange->request();
    const bool get = request.method == "GET";
    const bool post = request.method == "POST";
    // The only path reached without a token. Every other request, even to an unknown path, gets
    // 401 rather than 404 when its token is missing or expired.
    if (post && request.path == "/pair") co_return co_await _pair(exchange);
    if (!_hasValidToken(request)) co_return Reply{401, errorReply(kNotPaired)};
    // Marks the connection as trusted, so under the untrustedIdleGivesWay limit idle untrusted
    // connections are closed first to make room.
    exchange->trustConnection();
    if (get && request.path == "/sync/events") {
        answered = true;
        co_await _openEventStream(exchange);
        // Ignored by _handle, since `answered` is set.
        co_return Reply{200, Value()};
    }
    if (get && request.path == "/health") {
        co_return Reply{200, Value::Map{{"success", true},
                                        {"service", "Quorvane LAN"},
                                        {"version", 2},
                                        {"syncReady", hasExchangeHandler()}}};
    }
    if (post && request.path == "/sync/exchange") {
        Reply reply = co_await _exchange(exchange);
        // Only a 200 is written here; a 503 goes back to _handle to be written as an error.
        if (reply.status == 200) {
            answered = true;
            const auto alive = _alive;
            if (reply.text) co_await _replyText(exchange, reply.status, std::move(*reply.text));
            else co_await _reply(exchange, reply.status, reply.body);
            if (*alive) _lanLog("[LAN SYNC] response sent successfully");
        }
        co_return reply;
    }
    co_return Reply{404, errorReply(kNoEndpoint)};
}

// Checks the pair rate limit unless the caller already holds a valid token. It then compares the
// PIN's digest with _pinDigest and issues a new token. A wrong PIN counts against failedPinBudget,
// which is shared by all peers.
QCoro::Task<LocalNetworkServer::Reply> LocalNetworkServer::_pair(std::shared_ptr<LanHttpExchange> exchange) {
    // A paired device pairing again is never held back by what strangers did to the limiter.
    const bool paired = _hasValidToken(exchange->request());
    if (paired) exchange->trustConnection();
    else if (!_allowPairAttempt(exchange->request().peerAddress)) co_return Reply{429, errorReply(kTooManyPins)};
    const auto alive = _alive;
    const Value body = co_await _readJson(exchange);
    if (!*alive) throw AppError("The server was destroyed.");
    // The pin's text form is hashed, so it may come as a string or a number, and then compared in
    // constant time.
    const QByteArray given = sha256(QByteArray::fromStdString(textForm(body["pin"])));
    // Without a PIN (server stopped) every attempt is refused and the failure count does not grow.
    if (!_pairingPin || !constantTimeEquals(given, _pinDigest)) {
        // Example with a budget of 5: the fifth wrong PIN since the last new PIN calls _makePin,
        // which sets a new PIN and resets the count to 0.
        if (_pairingPin && ++_failedPins >= _options.failedPinBudget) {
            _makePin();
            _lanLog("[LAN SYNC] Pairing PIN replaced after too many wrong PINs");
            emit pairingPinChanged(QString::fromStdString(*_pairingPin));
        }
        co_return Reply{401, errorReply(kWrongPin)};
    }
    QByteArray random(32, '\0');
    secureRandom::fill(reinterpret_cast<uint8_t*>(random.data()), static_cast<size_t>(random.size()));
    // 32 random bytes give 43 URL-safe base64 characters with no padding.
    const QByteArray token = random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    _pruneTokens();
    // Only the digest is stored; the token text leaves the server once, in this reply. Pairing
    // numbers run 1, 2, 3… within a run.
    _tokens[sha256(token)] = Pairing{_now() + _options.tokenLifetimeSeconds * kMicrosPerSecond, ++_pairings};
    // A successful pairing clears the peer's attempt history.
    _pairAttempts.erase(exchange->request().peerAddress);
    co_return Reply{200, Value::Map{{"success", true},
                                    {"token", token.toStdString()},
                                    {"expiresInHours", _options.tokenLifetimeSeconds / 3600}}};
}

QCoro::Task<LocalNetworkServer::Reply> LocalNetworkServer::_exchange(std::shared_ptr<LanHttpExchange> exchange) {
    _lanLog("[LAN SYNC] /sync/exchange request received");
    if (!_desktopExchange) {
        _lanLog("[LAN SYNC] ERROR: onExchange handler is not configured");
        co_return Reply{503, errorReply(kNoHandler)};
    }
    const auto alive = _alive;
    // Taken before the body is read: the token may expire while it comes.
    LanPeer peer = _peerOf(exchange->request()).value_or(LanPeer());
    QByteArray body = co_await exchange->readBody(_options.maxBodyBytes, std::string(kBodyTooLarge));
    if (!*alive) throw AppError("The server was destroyed.");
    // The exchange takes its place in the chain now, so that exchanges run in the order in which
    // their bodies were read; its body is parsed when its turn comes.
    Value result = co_await _runSerializedExchange(std::move(body), std::move(peer));
    if (!*alive) throw AppError("The server was destroyed.");
    _lanLog("[LAN SYNC] desktop handler completed; sending response");
    // The handler may have been cleared while the exchange ran, so it is checked again.
    if (_desktopExchange) {
        // What json::stringify of {"success": true, "data": result} gives, from the exchange's text.
        if (std::optional<std::string> text = _desktopExchange->resultText(result)) {
            constexpr std::string_view kOpening = R"({"success":true,"data":)";
            std::string reply;
            reply.reserve(kOpening.size() + text->size() + 1);
            // The fixed prefix, the handler's text and a closing brace; reserve makes room for the
            // brace too.
            reply.append(kOpening).append(*text).push_back('}');
            co_return Reply{200, Value(), std::move(reply)};
        }
    }
    // Without result text, the map is encoded by _reply.
    co_return Reply{200, Value::Map{{"success", true}, {"data", std::move(result)}}};
}

QCoro::Task<void> LocalNetworkServer::_openEventStream(std::shared_ptr<LanHttpExchange> exchange) {
    _eventClients.insert(exchange);
    LanHttpExchange* raw = exchange.get();
    // Removes the client by pointer identity. The weak flag keeps the callback from touching the
    // set after the server is gone.
    exchange->onClosed([this, alive = std::weak_ptr<bool>(_alive), raw] {
        const auto stillAlive = alive.lock();
        if (!stillAlive || !*stillAlive) return;
        std::erase_if(_eventClients, [raw](const auto& client) { return client.get() == raw; });
    });
    LanHttpHeaders headers;
    headers.append({QByteArray("content-type"), QByteArray("text/event-stream; charset=utf-8")});
    headers.append({QByteArray("cache-control"), QByteArray("no-cache")});
    headers.append({QByteArray("connection"), QByteArray("keep-alive")});
    // A line starting with a colon is an SSE comment, which clients ignore; it marks the stream as
    // open.
    co_await exchange->openStream(200, std::move(headers), QByteArray(": connected\n\n"));
}

QCoro::Task<void> LocalNetworkServer::_reply(std::shared_ptr<LanHttpExchange> exchange, int status,
                                             const Value& body) {
    std::string text;
    try {
        text = co_await startEncoding(body);
    } catch (const std::exception& e) {
        _lanLog(std::string("[LAN SYNC] SERVER ERROR: ") + e.what(), e.what());
        // A body that fails to encode becomes a 500 with the generic message.
        status = 500;
        text = json::stringify(errorReply(kServerError));
    }
    co_await _replyText(std::move(exchange), status, std::move(text));
}

QCoro::Task<void> LocalNetworkServer::_replyText(std::shared_ptr<LanHttpExchange> exchange, int status,
                                                 std::string text) {
    // Checked on the final text, fast path included; an oversized reply becomes a 413 that asks
    // for smaller pages.
    if (static_cast<int64_t>(text.size()) > _options.maxReplyBytes) {
        status = 413;
        text = json::stringify(errorReply(kReplyTooLarge));
    }
    co_await exchange->respond(status, kJsonType, QByteArray::fromStdString(text));
}

json::Limits LocalNetworkServer::_jsonLimits() const {
    // The body size cap also limits JSON parsing, together with the depth limit.
    return json::Limits{static_cast<size_t>(_options.maxBodyBytes), _options.maxJsonDepth};
}

QFuture<Value> LocalNetworkServer::_parseBody(QByteArray body) const {
    return startParsingObject(std::move(body), _jsonLimits());
}

QCoro::Task<Value> LocalNetworkServer::_readJson(std::shared_ptr<LanHttpExchange> exchange) {
    const QByteArray body = co_await exchange->readBody(_options.maxBodyBytes, std::string(kBodyTooLarge));
    co_return co_await _parseBody(body);
}

QCoro::Task<Value> LocalNetworkServer::_runSerializedExchange(QByteArray body, LanPeer peer) {
    const auto alive = _alive;
    AsyncQueue::Turn turn = co_await _exchangeChain.acquire();
    if (!*alive) throw AppError("The server was destroyed.");
    // Read only now: bodies that wait for their turn stay bytes (parsed, one takes several times
    // its size), and the bytes go as soon as they are read, before the answer is made. The object
    // that read the request answers it: what it read is for it.
    DesktopExchange* const exchange = _desktopExchange;
    ExchangeRequest request;
    // With no handler or an empty body, the body goes through the generic parser, not the
    // handler's reader.
    if (exchange && !body.isEmpty()) {
        request = co_await exchange->read(peer, std::exchange(body, QByteArray()), _jsonLimits());
        // A valid JSON body that is not an object still becomes a FormatError, which _handle
        // answers with 400.
        if (!request.value.isMap()) throw FormatError(kNotAnObject);
    } else {
        request.value = co_await _parseBody(std::exchange(body, QByteArray()));
    }
    if (!*alive) throw AppError("The server was destroyed.");
    _lanLog("[LAN SYNC] JSON body read; calling desktop handler");
    if (!exchange || !_desktopExchange) throw StateError(kNoHandlerInChain);
    co_return co_await exchange->answer(std::move(peer), std::move(request));
}

// A sliding window per peer address. Example with 5 attempts per 60 s: attempts at 0, 10, 20, 30
// and 40 s are allowed, and one at 50 s is refused. At 61 s the entry from 0 s has expired, so the
// attempt is allowed. Each allowed attempt is recorded, even if its PIN turns out right.
bool LocalNetworkServer::_allowPairAttempt(const QString& peer) {
    const int64_t now = _now();
    const int64_t window = _options.pairWindowSeconds * kMicrosPerSecond;
    for (auto it = _pairAttempts.begin(); it != _pairAttempts.end();) {
        // Expired timestamps are pruned for every address, and empty entries are removed, so the
        // table size counts only active addresses.
        std::erase_if(it->second, [&](int64_t at) { return now - at >= window; });
        it = it->second.empty() ? _pairAttempts.erase(it) : std::next(it);
    }
    auto it = _pairAttempts.find(peer);
    if (it != _pairAttempts.end() && static_cast<int>(it->second.size()) >= _options.pairAttemptsPerAddress) return false;
    if (it == _pairAttempts.end()) {
        // Full: new addresses wait until entries expire. Forgetting an address to make room
        // would give it fresh attempts when it came back.
        if (static_cast<int>(_pairAttempts.size()) >= _options.maxTrackedAddresses) return false;
        it = _pairAttempts.emplace(peer, std::vector<int64_t>{}).first;
    }
    it->second.push_back(now);
    return true;
}

void LocalNetworkServer::_pruneTokens() {
    const int64_t now = _now();
    // Expired tokens are removed on each lookup and before each new token, so the map holds only
    // live pairings.
    std::erase_if(_tokens, [now](const auto& entry) { return now >= entry.second.expiry; });
}

bool LocalNetworkServer::_hasValidToken(const LanHttpRequest& request) { return _peerOf(request).has_value(); }

std::optional<LanPeer> LocalNetworkServer::_peerOf(const LanHttpRequest& request) {
    _pruneTokens();
    const std::optional<QByteArray> token = request.header("x-quorvane-token");
    if (!token) return std::nullopt;
    const QByteArray digest = sha256(*token);
    const Pairing* found = nullptr;
    // The loop has no early exit, so the time taken does not show which stored digest matched.
    for (const auto& [stored, pairing] : _tokens)
        if (constantTimeEquals(stored, digest)) found = &pairing;
    if (!found) return std::nullopt;
    // The peer id is the first 16 hex digits of a hash of "peer:" plus the token: the same for
    // every request with that token, and without the token itself.
    return LanPeer(sha256("peer:" + *token).toHex().left(16).toStdString(), _runId, found->number);
}

// ---- discovery responder ----

void LocalNetworkServer::_startDiscoveryListener() {
    // Closes any earlier socket first, so calling this twice leaves one listener.
    _stopDiscoveryListener();
    auto* socket = new QUdpSocket(this);
    if (!lanDiscovery::bind(*socket, _options.bindAddress, _options.discoveryPort)) {
        delete socket;  // the server runs without discovery; typed addresses still work
        return;
    }
    _discoverySocket = socket;
    connect(socket, &QUdpSocket::readyRead, this, [this, socket] {
        lanDiscovery::receiveAll(*socket, [this, socket](const Value& message, const QHostAddress& from, quint16 port) {
            // Only probes get an answer, and only while the server runs. The answer goes to the
            // sender's address and port and names the real HTTP port.
            if (!lanDiscovery::isProbe(message) || !isRunning()) return;
            socket->writeDatagram(lanDiscovery::announcement(_port.value_or(lanDiscovery::kDefaultHttpPort)), from, port);
        });
    });
}

void LocalNetworkServer::_stopDiscoveryListener() {
    if (!_discoverySocket) return;
    _discoverySocket->close();
    _discoverySocket->deleteLater();
    // Clearing the pointer makes discoveryPort() report no value and makes a second stop do
    // nothing.
    _discoverySocket = nullptr;
}

}  // namespace quorvane
