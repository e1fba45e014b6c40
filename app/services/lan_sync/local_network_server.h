// The HTTP server a desktop runs so that the devices of the same account on its local network can
// pair with it and sync, plus the UDP discovery responder that lives and dies with it.
//
// Routes, in the order they are checked:
//   OPTIONS any path          -> 405, empty body
//   POST /pair                -> 429 (limiter), 401 wrong PIN, 200 {success, token, expiresInHours}
//   anything without a valid "X-Quorvane-Token" -> 401
//   GET  /sync/events         -> 200 "text/event-stream", kept open; one event per notifyDataChanged
//   GET  /health              -> 200 {success, service, version, syncReady}
//   POST /sync/exchange       -> 503 without a desktop exchange, else 200 {success, data}
//   anything else             -> 404
// Every error body is {"success": false, "message"}. A FormatError (a malformed body, or the
// exchange's) answers 400 with its text, a GoneError (what the request names no longer exists:
// services/lan_sync/lan_errors.h) 410 with its text, an HttpError (the body limit) 413, anything
// else 500 with a fixed text: the exchange's own messages reach only the log.
//
// Secrets: pairing tokens and the PIN are held only as SHA-256 digests for checking and compared
// in constant time; the PIN's text is kept for the desktop's own screen. Neither is ever logged.
// Expired tokens are dropped whenever a token is checked. Guessing the PIN is bounded twice:
// per peer address (5 attempts in 300 s; the address map is pruned and capped, and while it is
// full new addresses are refused until its entries expire; a pairing request that carries a valid
// token is a paired device's and is neither counted nor refused) and per PIN (after
// `failedPinBudget` wrong PINs from anywhere the PIN is replaced and pairingPinChanged is
// emitted, so the screen shows the new one).
//
// Requests with a valid token mark their connections as trusted: when every connection is taken,
// an idle connection that never showed one gives way to a new one (see LanHttpLimits).
//
// Exchanges run one at a time through a queue, in the order their bodies finished reading. In its
// turn, an exchange's body is read by the desktop exchange (services/lan_sync/desktop_exchange.h),
// which then answers it; both are given the pairing of the device that sent it. Bodies waiting for
// their turn are held as bytes only.
// A failed exchange does not stop the next. Nothing here uses threads: all on the event loop.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QHostAddress>
#include <QFuture>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include "object/value.h"
#include "services/lan_sync/desktop_exchange.h"
#include "services/lan_sync/lan_http_server.h"
#include "services/lan_sync/lan_peer.h"
#include "util/async_queue.h"
#include "util/json.h"

class QUdpSocket;

namespace quorvane {

// What `start` hands to the caller (never sent on the network).
struct ServerInfo {
    bool success = false;
    int port = 8765;
    std::optional<std::string> pairingPin;
    std::vector<std::string> addresses;
    nestra::Value toMap() const;  // {success, port, pairingPin (null when none), addresses}
};

// One network interface as the system lists it, for choosing the addresses to show.
struct InterfaceAddresses {
    std::string name;
    std::vector<std::string> ipv4;  // in the system's order
};

// The LAN addresses to show: Wi-Fi and Ethernet interfaces first (names containing "wi-fi",
// "wifi", "wlan", "wireless", "ethernet", or starting with "en" or "eth"), then the others, in
// listing order, without loopback, link-local (169.254.) or 0.0.0.0, each address once.
std::vector<std::string> orderLanAddresses(const std::vector<InterfaceAddresses>& interfaces);

class LocalNetworkServer : public QObject {
    Q_OBJECT
public:
    struct Options {
        QHostAddress bindAddress = QHostAddress::AnyIPv4;
        quint16 port = 8765;           // 0: any free port (tests)
        quint16 discoveryPort = 8766;  // 0: any free port (tests)
        int64_t tokenLifetimeSeconds = 43200;
        int pairAttemptsPerAddress = 5;
        int64_t pairWindowSeconds = 300;
        int maxTrackedAddresses = 1024;
        int failedPinBudget = 20;
        int64_t maxBodyBytes = 10485760;
        int64_t maxReplyBytes = 10485760;
        size_t maxJsonDepth = 64;
        LanHttpLimits http;
        std::function<int64_t()> clock;                                // microseconds; system clock when empty
        std::function<std::vector<InterfaceAddresses>()> interfaces;  // the system's when empty
    };

    explicit LocalNetworkServer(Options options, QObject* parent = nullptr);
    LocalNetworkServer() : LocalNetworkServer(Options{}) {}
    ~LocalNetworkServer() override;

    // Starts serving with a new PIN when stopped; returns the current info either way. A bind
    // failure propagates and leaves the server stopped; a discovery port that cannot be bound
    // leaves discovery off.
    QCoro::Task<ServerInfo> start();
    // Ends every change stream and connection at once and forgets the PIN and all tokens. The
    // desktop exchange stays.
    QCoro::Task<void> stop();
    // Sends one change event to every open change stream; a stream that fails is dropped.
    QCoro::Task<void> notifyDataChanged();

    bool isRunning() const { return _httpServer != nullptr; }
    std::optional<std::string> pairingPin() const { return _pairingPin; }
    std::optional<int> port() const { return _port; }
    // The bound discovery port, or nothing when discovery is off.
    std::optional<quint16> discoveryPort() const;
    std::vector<std::string> addresses() const;
    int eventClientCount() const { return static_cast<int>(_eventClients.size()); }
    // The HTTP layer while running (for serving bytes from memory: LanHttpServer::answer).
    LanHttpServer* httpServer() const { return _httpServer.get(); }

    // The object that reads and answers every exchange (none: 503). It must outlive the server,
    // or be set to none before it goes; an exchange under way keeps the one it started with.
    void setDesktopExchange(DesktopExchange* exchange) { _desktopExchange = exchange; }
    bool hasExchangeHandler() const { return _desktopExchange != nullptr; }

signals:
    // The PIN was replaced while running (too many wrong PINs); the screen shows the new one.
    void pairingPinChanged(const QString& pin);

private:
    struct Reply {
        int status;
        nestra::Value body;
        std::optional<std::string> text;  // the body's JSON text, when made already
    };

    QCoro::Task<void> _handle(std::shared_ptr<LanHttpExchange> exchange);
    QCoro::Task<Reply> _route(std::shared_ptr<LanHttpExchange> exchange, bool& streamed);
    QCoro::Task<Reply> _pair(std::shared_ptr<LanHttpExchange> exchange);
    QCoro::Task<Reply> _exchange(std::shared_ptr<LanHttpExchange> exchange);
    QCoro::Task<void> _openEventStream(std::shared_ptr<LanHttpExchange> exchange);
    QCoro::Task<void> _reply(std::shared_ptr<LanHttpExchange> exchange, int status, const nestra::Value& body);
    QCoro::Task<void> _replyText(std::shared_ptr<LanHttpExchange> exchange, int status, std::string text);
    QCoro::Task<nestra::Value> _readJson(std::shared_ptr<LanHttpExchange> exchange);
    QFuture<nestra::Value> _parseBody(QByteArray body) const;
    json::Limits _jsonLimits() const;
    // Takes the exchange's place in the chain at the call; its body is read in its turn.
    QCoro::Task<nestra::Value> _runSerializedExchange(QByteArray body, LanPeer peer);
    bool _allowPairAttempt(const QString& peer);
    bool _hasValidToken(const LanHttpRequest& request);
    // The pairing of the request's valid token, or none.
    std::optional<LanPeer> _peerOf(const LanHttpRequest& request);
    void _pruneTokens();
    void _makePin();
    void _startDiscoveryListener();
    void _stopDiscoveryListener();
    int64_t _now() const;
    static void _lanLog(const std::string& message, const std::string& error = {});

    Options _options;
    std::unique_ptr<LanHttpServer> _httpServer;
    struct Pairing {
        int64_t expiry;    // microseconds
        uint64_t number;   // among this run's pairings, from 1
    };
    std::map<QByteArray, Pairing> _tokens;  // SHA-256 of a token -> its pairing
    std::string _runId;                     // made at each start: names this run's pairings
    uint64_t _pairings = 0;
    std::map<QString, std::vector<int64_t>> _pairAttempts;
    std::optional<std::string> _pairingPin;
    QByteArray _pinDigest;
    int _failedPins = 0;
    std::optional<int> _port;
    QUdpSocket* _discoverySocket = nullptr;
    std::set<std::shared_ptr<LanHttpExchange>> _eventClients;
    DesktopExchange* _desktopExchange = nullptr;
    AsyncQueue _exchangeChain;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace quorvane
