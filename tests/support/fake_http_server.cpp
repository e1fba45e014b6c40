/*
 * Serves HTTP/1.1 on loopback for tests. onNewConnection gives each socket an entry in `_buffers`.
 * onReadable appends incoming bytes, cuts out each complete request and records it. It then takes
 * a reply from the handler, else the queue, else a 404, and answer writes that reply. A socket
 * counts as live only while it has an entry in `_buffers`; close, drop, closeAfterWriting and the
 * disconnect handler remove it. Later reads, handler returns and drip ticks check for the entry
 * before touching the socket.
 */
#include "support/fake_http_server.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

namespace quorvane::testing {

namespace {

// Requests larger than this are answered 413 and the connection closed.
constexpr qsizetype kMaxRequestBytes = 64 * 1024 * 1024;

// Only the listed codes get their usual phrase; for example 418 goes out as "HTTP/1.1 418 Status".
QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

}  // namespace

// For target "/v1/x?a=1" this gives "/v1/x"; a target without "?" comes back whole.
QByteArray RecordedRequest::path() const {
    const qsizetype q = target.indexOf('?');
    return q < 0 ? target : target.left(q);
}

QUrlQuery RecordedRequest::query() const {
    const qsizetype q = target.indexOf('?');
    // The text after the first "?" is read as Latin-1 and handed to QUrlQuery still encoded.
    return q < 0 ? QUrlQuery() : QUrlQuery(QString::fromLatin1(target.mid(q + 1)));
}

// The first header with a matching name wins, so a repeated header yields only its first value.
QByteArray RecordedRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return {};
}

bool RecordedRequest::hasHeader(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

FakeReply FakeReply::json(int status, const QByteArray& body) {
    FakeReply reply;
    reply.status = status;
    reply.body = body;
    // Only Content-Type is set here; answer adds Content-Length and Connection itself.
    reply.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json; charset=utf-8")));
    return reply;
}

FakeHttpServer::FakeHttpServer() {
    connect(&_server, &QTcpServer::newConnection, this, &FakeHttpServer::onNewConnection);
    // Port 0 makes the system pick a free port, which baseUrl and port read back through
    // serverPort.
    _server.listen(QHostAddress::LocalHost, 0);
}

FakeHttpServer::~FakeHttpServer() { close(); }

QString FakeHttpServer::baseUrl() const { return "http://127.0.0.1:" + QString::number(port()); }

quint16 FakeHttpServer::port() const { return _server.serverPort(); }

void FakeHttpServer::setHandler(Handler handler) { _handler = std::move(handler); }

void FakeHttpServer::enqueue(FakeReply reply) { _queue.push_back(std::move(reply)); }

void FakeHttpServer::close() {
    _server.close();
    // Keys are copied before clearing, so every socket stops counting as live before it is torn
    // down.
    const auto sockets = _buffers.keys();
    _buffers.clear();
    for (QTcpSocket* socket : sockets) {
        // Detaching first keeps the disconnected handler from running during abort and touching
        // `_buffers` again.
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

void FakeHttpServer::onNewConnection() {
    // Loops because one newConnection signal may stand for several pending connections.
    while (QTcpSocket* socket = _server.nextPendingConnection()) {
        _buffers.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        // A client's disconnect forgets its buffer, which also makes a pending drip timer stop
        // without writing.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            _buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void FakeHttpServer::onReadable(QTcpSocket* socket) {
    // A socket already dropped or closed may still deliver readyRead; it is ignored.
    if (!_buffers.contains(socket)) return;
    _buffers[socket] += socket->readAll();
    // Several requests may wait in one connection (keep-alive).
    for (;;) {
        // Rechecked each round because answer, closeAfterWriting or the handler may have removed
        // this socket.
        if (!_buffers.contains(socket)) return;
        QByteArray& buffer = _buffers[socket];
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0) {
            // With no blank line yet, only an oversized buffer is answered (413); otherwise more
            // bytes are awaited.
            if (buffer.size() > kMaxRequestBytes) answer(socket, FakeReply::json(413, "{}"));
            return;
        }
        // Lines are split on LF and trimmed later, which removes the CR of each CRLF.
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        RecordedRequest request;
        // "GET /p HTTP/1.1" gives method "GET" and target "/p"; missing parts come back empty from
        // value().
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        qsizetype contentLength = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            // A colon at position 0 or no colon at all means there is no header name, so the line
            // is skipped.
            if (colon <= 0) continue;
            const QByteArray name = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            request.headers.append(qMakePair(name, value));
            // A non-numeric Content-Length parses as 0, so such a request is treated as having no
            // body.
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) contentLength = value.toLongLong();
        }
        // A negative or oversized length is refused at once instead of waiting for a body that may
        // never arrive.
        if (contentLength < 0 || contentLength > kMaxRequestBytes) {
            answer(socket, FakeReply::json(413, "{}"));
            return;
        }
        // Example: with headers ending at offset 100 and Content-Length 20, the request is
        // complete at 124 bytes (100, plus 4 for CRLFCRLF, plus 20).
        if (buffer.size() < headerEnd + 4 + contentLength) return;  // the body is still coming
        request.body = buffer.mid(headerEnd + 4, contentLength);
        // Removing only this request leaves a pipelined next request at the buffer's start for the
        // next round.
        buffer.remove(0, headerEnd + 4 + contentLength);
        // Recorded before a reply is chosen, so requests answered with 404 or dropped still appear
        // in requests().
        _requests.append(request);

        FakeReply reply;
        // A set handler answers every request and leaves the queue untouched.
        if (_handler) {
            reply = _handler(request);
        } else if (!_queue.empty()) {
            reply = _queue.front();
            _queue.pop_front();
        } else {
            reply = FakeReply::json(404, R"({"error":{"code":404,"message":"no reply scripted","status":"NOT_FOUND"}})");
        }
        // The handler runs test code that may close the server, so liveness is checked again
        // before writing.
        if (!_buffers.contains(socket)) return;
        answer(socket, reply);
    }
}

void FakeHttpServer::answer(QTcpSocket* socket, const FakeReply& reply) {
    // hang without partial writes nothing and leaves the connection open.
    if (reply.hang && reply.partial < 0) return;
    if (reply.drop) {
        _buffers.remove(socket);
        socket->abort();
        socket->deleteLater();
        return;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
    // The full body length is announced even when partial sends less, so the client sees a
    // truncated body.
    head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    head += "Connection: keep-alive\r\n\r\n";
    const QByteArray body = reply.partial < 0 ? reply.body : reply.body.left(reply.partial);
    // A partial reply closes the connection after its bytes unless hang keeps it open.
    const bool closeAtEnd = reply.partial >= 0 && !reply.hang;
    if (reply.dripBytes <= 0) {
        socket->write(head + body);
        if (closeAtEnd) closeAfterWriting(socket);
        return;
    }
    socket->write(head);
    // The pieces leave from a timer of the socket's own, which goes with the socket.
    auto* drip = new QTimer(socket);
    drip->setInterval(reply.dripIntervalMs);
    // The socket is the connection's context, so the tick stops being called once the socket is
    // deleted. For example, a 10-byte body with dripBytes 4 goes out as 4, 4, then 2 bytes, and
    // the timer then stops.
    connect(drip, &QTimer::timeout, socket, [this, socket, drip, body, closeAtEnd, piece = reply.dripBytes,
                                             offset = qsizetype(0)]() mutable {
        if (_buffers.contains(socket)) {
            socket->write(body.mid(offset, piece));
            offset += piece;
            if (offset < body.size()) return;
            if (closeAtEnd) closeAfterWriting(socket);
        }
        // Reached after the last piece, or at once when the socket is no longer live.
        drip->stop();
    });
    drip->start();
}

void FakeHttpServer::closeAfterWriting(QTcpSocket* socket) {
    // Forgotten first so that further incoming bytes are ignored while the buffered reply drains.
    _buffers.remove(socket);
    socket->disconnectFromHost();  // sends what is buffered, then closes
}

}  // namespace quorvane::testing
