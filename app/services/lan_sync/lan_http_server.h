// A small HTTP/1.1 server over QTcpServer for the LAN sync API.
//
// Written here rather than taken from Qt's HTTP server module because that module reads a whole
// body before the handler runs, cannot force its connections closed and does not stream. This
// one hands the handler a request as soon as its head is read, so the handler decides (token,
// route) before a single body byte is taken; the body is then counted as it arrives and refused
// the moment it passes the handler's limit. The framing itself (request line, header fields,
// Content-Length, chunked decoding, where a pipelined request begins) is Boost.Beast's
// incremental request parser, fed with the bytes the socket gives; what is policy stays here.
//
// Bounds on what a peer can make us hold or wait for:
// - the request line and headers together are at most `maxHeaderBytes` (431, then close) and
//   must arrive within `headerTimeoutMs` (408, then close);
// - a chunk-size line with its extensions is at most 1,024 bytes, however it arrives;
// - a kept-alive connection without a new request, and a body that stops arriving, are dropped
//   after `idleTimeoutMs`;
// - a reply or stream event that the peer does not read within `writeTimeoutMs` drops it;
// - at most `maxConnections` connections are open, and at most `maxConnectionsPerAddress` from
//   one peer address, so that idle connections from one host cannot lock the others out; more
//   are answered 503 and closed. With `untrustedIdleGivesWay`, a new connection that finds all
//   `maxConnections` taken is let in in place of one that never carried a trusted request (see
//   LanHttpExchange::trustConnection) and is only waiting for its peer: idle between requests,
//   inside a head or a body, or already closing; the one whose peer has been quiet longest;
// - each socket buffers at most kLanSocketReadBuffer unread bytes (Qt stops reading beyond that).
//
// One request is handled at a time per connection; a pipelined next request waits in the socket
// until the reply to the current one is written. A reply closes the connection when the request
// asked for it, or when the request's body was not read to its end (its rest would otherwise be
// taken for the next request). Everything runs on the event loop of the thread that made the
// server; nothing here is logged.
//
// The same path serves bytes from memory (`answer`): a test or a fuzzer gives the bytes a peer
// would send and gets back what the server wrote, through the same connection code, limits and
// handler, without a socket.
#pragma once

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

#include <qcoro/qcorotask.h>

class QTcpServer;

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
    // Off unless the handler marks the requests it trusts: without such marks every connection
    // would be fair game.
    bool untrustedIdleGivesWay = false;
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
    LanHttpExchange(LanHttpConnection* connection, LanHttpRequest request, uint64_t serial);
    const LanHttpRequest& request() const { return _request; }

    // The whole body. The declared length is checked before anything is allocated, and the bytes
    // are counted as they arrive: past `maxBytes` it raises HttpError(`tooLargeMessage`) at once
    // and the connection is closed after the reply. A malformed chunked body raises FormatError;
    // a peer that goes away or stops sending raises HttpError.
    QCoro::Task<QByteArray> readBody(int64_t maxBytes, std::string tooLargeMessage);

    // Sends a whole reply with "content-length" and waits until the socket has taken it. Does
    // nothing when the connection is gone. At most one reply per exchange.
    QCoro::Task<void> respond(int status, QByteArray contentType, QByteArray body);

    // Starts an open-ended reply in chunked encoding with the given headers, sends `first` as its
    // first chunk and waits for the socket to take it. The connection carries nothing else after.
    QCoro::Task<void> openStream(int status, LanHttpHeaders headers, QByteArray first);
    // One more chunk of the stream; raises AppError when the peer is gone or does not read.
    QCoro::Task<void> sendChunk(QByteArray data);

    // The request carried a credential the handler accepts: its connection is never the one that
    // gives way to a new connection when the server is full.
    void trustConnection();

    // Closes the connection at once (the peer sees the stream end). Safe to call twice.
    void close();
    bool isOpen() const;
    // Called once when the connection closes, by either side (also when it already has).
    void onClosed(std::function<void()> callback);

private:
    // The connection, while this exchange is still its current request.
    LanHttpConnection* _current() const;

    QPointer<QObject> _connection;
    LanHttpRequest _request;
    uint64_t _serial = 0;
};

using LanHttpHandler = std::function<QCoro::Task<void>(std::shared_ptr<LanHttpExchange>)>;

class LanHttpTransport;

// Declares no signals, so it needs no meta-object compiler (which cannot read the coroutine
// headers).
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
    // Bytes the server has read from its peers so far, all connections together.
    int64_t bytesReceived() const { return _bytesReceived; }

    // Bytes in, answer out, without a socket: serves one connection from a peer at `peer` that
    // sends each of `reads` as one read (the next once the server has taken the one before), then
    // sends nothing more but goes on reading. Gives everything the server wrote to it, once the
    // server has closed it. Limits, time-outs, caps and the handler are those of the sockets.
    QCoro::Task<QByteArray> answer(QList<QByteArray> reads, QHostAddress peer = QHostAddress(QHostAddress::LocalHost));

private:
    friend class LanHttpConnection;
    void _accept();
    // Takes a new connection in, or answers it 503 when the caps leave no room.
    void _admit(std::unique_ptr<LanHttpTransport> transport);
    void _forget(LanHttpConnection* connection);

    LanHttpLimits _limits;
    LanHttpHandler _handler;
    QTcpServer* _tcp;
    std::vector<LanHttpConnection*> _connections;
    std::vector<std::unique_ptr<LanHttpTransport>> _refused;  // answered 503, still closing
    int64_t _bytesReceived = 0;
};

}  // namespace quorvane
