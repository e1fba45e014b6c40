// A small HTTP/1.1 server over QTcpServer for the LAN sync API.
//
// Written here rather than taken from Qt's HTTP server module because that module reads a whole
// body before the handler runs, cannot force its connections closed and does not stream. This
// one hands the handler a request as soon as its head is read, so the handler decides (token,
// route) before a single body byte is taken; the body is then counted as it arrives and refused
// the moment it passes the handler's limit.
//
// Bounds on what a peer can make us hold or wait for:
// - the request line and headers together are at most `maxHeaderBytes` (431, then close) and
//   must arrive within `headerTimeoutMs` (408, then close);
// - a kept-alive connection without a new request, and a body that stops arriving, are dropped
//   after `idleTimeoutMs`;
// - a reply or stream event that the peer does not read within `writeTimeoutMs` drops it;
// - at most `maxConnections` connections are open, and at most `maxConnectionsPerAddress` from
//   one peer address, so that idle connections from one host cannot lock the others out; more
//   are answered 503 and closed;
// - each socket buffers at most kSocketReadBuffer unread bytes (Qt stops reading beyond that).
//
// One request is handled at a time per connection; a pipelined next request waits in the socket
// until the reply to the current one is written. A reply closes the connection when the request
// asked for it, or when the request's body was not read to its end (its rest would otherwise be
// taken for the next request). Everything runs on the event loop of the thread that made the
// server; nothing here is logged.
#pragma once

#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

class QTcpServer;
class QTcpSocket;

namespace quorvane {

struct LanHttpLimits {
    int maxHeaderBytes = 16 * 1024;
    int headerTimeoutMs = 10'000;
    int idleTimeoutMs = 30'000;
    int writeTimeoutMs = 15'000;
    int maxConnections = 64;
    // A device holds a change stream and one connection per kind of request it sends (pairing and
    // health, exchanges); the rest is room for connections still closing.
    int maxConnectionsPerAddress = 8;
};

using LanHttpHeaders = QList<QPair<QByteArray, QByteArray>>;

struct LanHttpRequest {
    QByteArray method;
    QByteArray path;   // the target up to "?" (not decoded)
    QByteArray query;  // after "?", empty when none
    LanHttpHeaders headers;  // names lower-cased, values trimmed, in arrival order
    QString peerAddress;     // "unknown" when the socket has none
    // The first header of that name (give it lower-cased), or nothing.
    std::optional<QByteArray> header(const QByteArray& lowerName) const;
};

class LanHttpConnection;

// One request on its connection: what the handler reads from and answers through. It stays
// usable after the connection is gone: reads then fail and writes do nothing (or fail, for the
// stream).
class LanHttpExchange {
public:
    LanHttpExchange(LanHttpConnection* connection, LanHttpRequest request);
    const LanHttpRequest& request() const { return _request; }

    // The whole body. The declared length is checked before anything is allocated, and the bytes
    // are counted as they arrive: past `maxBytes` it raises HttpError(`tooLargeMessage`) at once
    // and the connection is closed after the reply. A peer that goes away or stops sending raises
    // HttpError as well.
    QCoro::Task<QByteArray> readBody(int64_t maxBytes, std::string tooLargeMessage);

    // Sends a whole reply with "content-length" and waits until the socket has taken it. Does
    // nothing when the connection is gone. At most one reply per exchange.
    QCoro::Task<void> respond(int status, QByteArray contentType, QByteArray body);

    // Starts an open-ended reply in chunked encoding with the given headers, sends `first` as its
    // first chunk and waits for the socket to take it. The connection carries nothing else after.
    QCoro::Task<void> openStream(int status, LanHttpHeaders headers, QByteArray first);
    // One more chunk of the stream; raises AppError when the peer is gone or does not read.
    QCoro::Task<void> sendChunk(QByteArray data);

    // Closes the connection at once (the peer sees the stream end). Safe to call twice.
    void close();
    bool isOpen() const;
    // Called once when the connection closes, by either side (also when it already has).
    void onClosed(std::function<void()> callback);

private:
    friend class LanHttpConnection;
    // Whether this exchange is still the connection's current request.
    bool _current() const;

    QPointer<LanHttpConnection> _connection;
    LanHttpRequest _request;
    uint64_t _serial = 0;
};

using LanHttpHandler = std::function<QCoro::Task<void>(std::shared_ptr<LanHttpExchange>)>;

// Neither class declares signals, so neither needs the meta-object compiler (which cannot read
// the coroutine headers).
class LanHttpServer : public QObject {
public:
    LanHttpServer(LanHttpLimits limits, LanHttpHandler handler, QObject* parent = nullptr);
    ~LanHttpServer() override;

    // Listens; false with errorString() when the address cannot be bound.
    bool listen(const QHostAddress& address, quint16 port);
    QString errorString() const;
    quint16 serverPort() const;
    // Stops listening and closes every open connection at once.
    void close();
    int connectionCount() const { return static_cast<int>(_connections.size()); }

private:
    friend class LanHttpConnection;
    void _accept();
    void _forget(LanHttpConnection* connection);

    LanHttpLimits _limits;
    LanHttpHandler _handler;
    QTcpServer* _tcp;
    std::vector<LanHttpConnection*> _connections;
};

// Internal: one accepted socket. Lives until it closes, then deletes itself later.
class LanHttpConnection : public QObject {
public:
    static constexpr qint64 kSocketReadBuffer = 256 * 1024;

    LanHttpConnection(QTcpSocket* socket, LanHttpServer* server, const LanHttpLimits& limits,
                      LanHttpHandler handler);
    ~LanHttpConnection() override;

    void close();
    bool isClosed() const { return _closed; }
    const QHostAddress& peer() const { return _peer; }

private:
    friend class LanHttpExchange;
    enum class State { Head, Request, Streaming, Closed };
    enum class Body { None, Unread, Done, Failed };

    struct Wait {
        std::coroutine_handle<> handle;
        int timerId = 0;  // the connection's timer for the time-out; 0 when none
        bool fired = false;
        bool timedOut = false;
    };
    struct WaitAwaiter {
        LanHttpConnection* connection;
        int timeoutMs;
        std::shared_ptr<Wait> wait = std::make_shared<Wait>();
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle);
        bool await_resume() const noexcept { return !wait->timedOut; }  // false on time-out
    };
    // Waits for the socket's next event (data, bytes written, close) or the time-out.
    WaitAwaiter _waitEvent(int timeoutMs) { return WaitAwaiter{this, timeoutMs}; }
    void _wake();
    // A wait's time-out. Its timer is killed as soon as the wait ends otherwise: a time-out
    // left running would stay in the loop's timer list for its whole length, and every request
    // waits a few times.
    void timerEvent(QTimerEvent* event) override;

    void _lingerClose();
    void _onReadable();
    void _parseHead();
    void _armHeadTimer();
    void _onHeadTimeout();
    // Replies with a transport-level error (JSON body) and closes.
    void _fail(int status, const char* message);
    void _writeAll(const QByteArray& bytes);
    QCoro::Task<bool> _readMore();
    QCoro::Task<void> _flush();
    QCoro::Task<QByteArray> _readBody(int64_t maxBytes, std::string tooLargeMessage);
    QCoro::Task<void> _respond(int status, QByteArray contentType, QByteArray body);
    QCoro::Task<void> _openStream(int status, LanHttpHeaders headers, QByteArray first);
    QCoro::Task<void> _sendChunk(QByteArray data);
    QCoro::Task<void> _dispatch(std::shared_ptr<LanHttpExchange> exchange);
    void _finishRequest();

    QTcpSocket* _socket;
    QHostAddress _peer;
    QPointer<LanHttpServer> _server;
    LanHttpLimits _limits;
    LanHttpHandler _handler;
    QTimer _headTimer;
    QByteArray _buffer;  // read from the socket, not yet consumed
    State _state = State::Head;
    Body _body = Body::None;
    bool _chunked = false;
    bool _expectContinue = false;  // "100 Continue" is owed before the body is read
    int64_t _contentLength = 0;
    bool _keepAlive = true;
    bool _responded = false;
    bool _closed = false;
    bool _headStarted = false;  // the current head's first byte has arrived
    uint64_t _serial = 0;       // counts the requests of the connection
    std::vector<std::shared_ptr<Wait>> _waits;
    std::vector<std::function<void()>> _closeCallbacks;
};

}  // namespace quorvane
