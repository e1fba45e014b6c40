// The device side of the LAN sync HTTP API: pairs with a serving desktop by address and PIN,
// keeps the desktop's base URL and the pairing token, checks the connection, sends exchanges,
// listens to the desktop's change stream, and finds desktops by a UDP broadcast.
//
// Limits: pairing and health must be answered within 8 s, an exchange within 60 s; a request
// body may be at most 8 MiB and a reply 10 MiB, refused before sending or while receiving. Every 401 (health, exchange, change stream) forgets the pairing: the desktop was
// restarted or the token expired, and only a new PIN helps.
//
// The change stream is reopened after it drops, with a back-off that doubles from
// `reconnectInitialMs` up to `reconnectMaxMs` and starts over once a stream opens again. A
// reopened stream reports one change at once, since the desktop may have changed while no one
// was listening. The stream never reports errors; it ends with `disconnect`, a 401, or the next
// `watchServerChanges`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include "cloud/http_transport.h"
#include "object/value.h"
#include "services/lan_sync/received_records.h"


namespace quorvane {

// What a successful `connect` gives the dashboard.
// What exchangeKeepingLists returns: the reply's `data`, and per list name asked for, its records
// as received (none when `data` holds that member as parsed).
struct ExchangeReply {
    nestra::Value data;
    std::vector<std::optional<ReceivedList>> lists;
};

struct ConnectResult {
    bool success = false;
    std::string serverUrl;
    nestra::Value health;
    nestra::Value toMap() const;  // {success, serverUrl, health}
};

class LocalNetworkClient : public QObject {
    Q_OBJECT
public:
    struct Options {
        int port = 8765;  // the desktop's HTTP port; a port typed in the address is ignored
        QHostAddress discoveryTarget = QHostAddress::Broadcast;
        quint16 discoveryPort = 8766;
        int discoveryWindowMs = 3000;
        int pairTimeoutMs = 8000;
        int exchangeTimeoutMs = 60000;
        int64_t maxRequestBytes = 8388608;
        int64_t maxReplyBytes = 10485760;
        int reconnectInitialMs = 1000;
        int reconnectMaxMs = 30000;
    };

    explicit LocalNetworkClient(Options options, QObject* parent = nullptr);
    LocalNetworkClient() : LocalNetworkClient(Options{}) {}
    ~LocalNetworkClient() override;

    // The base URL ("http://<host>:<port>") for a typed address; ArgumentError when the address
    // is more than a host (a path, a query, a fragment) or not http.
    static std::string baseUrlFor(const std::string& address, int port);

    // Pairs with the desktop and checks the connection. Input errors come before any traffic;
    // a failed pairing leaves an earlier one as it was.
    QCoro::Task<ConnectResult> connect(std::string address, std::string pin);
    // The desktop's health reply.
    QCoro::Task<nestra::Value> checkConnection();
    // Sends one exchange and returns the `data` of the desktop's success reply.
    QCoro::Task<nestra::Value> exchange(nestra::Value request);
    // The same for a request that is already JSON text (the caller's compact encoding of it).
    QCoro::Task<nestra::Value> exchangeEncoded(QByteArray request);
    // exchange() for a reply whose `data` holds long lists of records (a snapshot page's "items"):
    // the lists named are left as received text, each empty in the data returned; a reply that
    // does not split plainly is decoded whole, its lists then in the data (lists: none).
    QCoro::Task<ExchangeReply> exchangeKeepingLists(nestra::Value request, std::vector<std::string> lists);
    // (Re)opens the change stream; each change arrives as serverChanged().
    void watchServerChanges();
    // Forgets the pairing and closes the change stream; nothing is sent to the desktop.
    void disconnect();
    // The addresses of the desktops that answered one probe within the window, sorted as texts.
    QCoro::Task<std::vector<std::string>> discoverDesktops();

    bool isConnected() const { return _serverUrl && _token; }
    std::optional<std::string> serverUrl() const { return _serverUrl; }
    bool isWatching() const { return _streamReply != nullptr; }

signals:
    void serverChanged();

private:
    void _requireConnected() const;
    nestra::Value _decode(const cloud::HttpResponse& response) const;
    // An exchange's address and headers under the pairing as it is now.
    struct Pairing {
        std::string token;
        QUrl url;
        cloud::HttpHeaders headers;
    };
    Pairing _pairing() const;
    // Sends the encoded request under that pairing and reads the reply.
    QCoro::Task<nestra::Value> _sendExchange(Pairing pairing, QByteArray text);
    // Sends it; a 401 forgets the pairing and fails.
    QCoro::Task<cloud::HttpResponse> _post(Pairing pairing, QByteArray text);
    // The `data` of a success reply; the reply's message (or a fallback) for any other.
    QCoro::Task<nestra::Value> _dataOf(cloud::HttpResponse response) const;
    cloud::HttpHeaders _tokenHeaders() const;
    void _openStream(bool reopening);
    void _closeStream();
    void _onStreamData();
    void _onStreamFinished(QNetworkReply* reply);

    Options _options;
    std::optional<std::string> _serverUrl;
    std::optional<std::string> _token;
    cloud::HttpTransport _shortHttp;     // pairing and health
    cloud::HttpTransport _exchangeHttp;  // exchanges
    QNetworkAccessManager _eventsClient;
    QPointer<QNetworkReply> _streamReply;
    QByteArray _lineBuffer;
    bool _streamOpen = false;     // the current stream answered 200
    bool _reopening = false;      // the current stream replaces one that dropped
    int _reconnectDelayMs = 0;
    QTimer _reconnectTimer;
};

}  // namespace quorvane
