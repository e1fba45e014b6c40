#include "services/lan_sync/lan_http_server.h"

#include <algorithm>
#include <utility>

#include <QTcpServer>
#include <QTimerEvent>
#include <QTcpSocket>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

#include "util/errors.h"

namespace quorvane {

namespace {

constexpr int kLingerMs = 2000;      // how long a closing connection may still send before it is cut
constexpr int kMaxChunkLine = 1024;  // a chunk-size line with its extensions
const char kConnectionLost[] = "The connection was closed before the request was read.";

const char* reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Status";
    }
}

QByteArray statusLine(int status) {
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
}

// A JSON error body for the replies this layer makes itself. The messages are fixed ASCII texts.
QByteArray errorBody(const char* message) {
    return QByteArray(R"({"success":false,"message":")") + message + "\"}";
}

QByteArray closingReply(int status, const char* message) {
    const QByteArray body = errorBody(message);
    return statusLine(status) + "content-type: application/json; charset=utf-8\r\ncontent-length: " +
           QByteArray::number(body.size()) + "\r\nconnection: close\r\n\r\n" + body;
}

bool isTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isToken(const QByteArray& text) {
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

}  // namespace

std::optional<QByteArray> LanHttpRequest::header(const QByteArray& lowerName) const {
    for (const auto& [name, value] : headers)
        if (name == lowerName) return value;
    return std::nullopt;
}

// ---- exchange ----

LanHttpExchange::LanHttpExchange(LanHttpConnection* connection, LanHttpRequest request)
    : _connection(connection), _request(std::move(request)), _serial(connection->_serial) {}

bool LanHttpExchange::_current() const {
    return _connection && !_connection->isClosed() && _connection->_serial == _serial;
}

QCoro::Task<QByteArray> LanHttpExchange::readBody(int64_t maxBytes, std::string tooLargeMessage) {
    if (!_current()) throw HttpError(kConnectionLost);
    co_return co_await _connection->_readBody(maxBytes, std::move(tooLargeMessage));
}

QCoro::Task<void> LanHttpExchange::respond(int status, QByteArray contentType, QByteArray body) {
    if (!_current()) co_return;
    co_await _connection->_respond(status, std::move(contentType), std::move(body));
}

QCoro::Task<void> LanHttpExchange::openStream(int status, LanHttpHeaders headers, QByteArray first) {
    if (!_current()) throw AppError("The stream's connection is closed.");
    co_await _connection->_openStream(status, std::move(headers), std::move(first));
}

QCoro::Task<void> LanHttpExchange::sendChunk(QByteArray data) {
    if (!_current()) throw AppError("The stream's connection is closed.");
    co_await _connection->_sendChunk(std::move(data));
}

void LanHttpExchange::close() {
    if (_connection) _connection->close();
}

bool LanHttpExchange::isOpen() const { return _connection && !_connection->isClosed(); }

void LanHttpExchange::onClosed(std::function<void()> callback) {
    if (!_connection || _connection->isClosed()) {
        callback();
        return;
    }
    _connection->_closeCallbacks.push_back(std::move(callback));
}

// ---- server ----

LanHttpServer::LanHttpServer(LanHttpLimits limits, LanHttpHandler handler, QObject* parent)
    : QObject(parent), _limits(limits), _handler(std::move(handler)), _tcp(new QTcpServer(this)) {
    connect(_tcp, &QTcpServer::newConnection, this, &LanHttpServer::_accept);
}

LanHttpServer::~LanHttpServer() { close(); }

bool LanHttpServer::listen(const QHostAddress& address, quint16 port) { return _tcp->listen(address, port); }

QString LanHttpServer::errorString() const { return _tcp->errorString(); }

quint16 LanHttpServer::serverPort() const { return _tcp->serverPort(); }

void LanHttpServer::close() {
    _tcp->close();
    const auto connections = _connections;
    for (LanHttpConnection* connection : connections) connection->close();
    _connections.clear();
}

void LanHttpServer::_accept() {
    while (_tcp->hasPendingConnections()) {
        QTcpSocket* socket = _tcp->nextPendingConnection();
        const QHostAddress peer = socket->peerAddress();
        const auto fromPeer = std::count_if(_connections.begin(), _connections.end(),
                                            [&](const LanHttpConnection* c) { return c->peer() == peer; });
        const char* refusal = static_cast<int>(_connections.size()) >= _limits.maxConnections ? "Too many connections"
                              : fromPeer >= _limits.maxConnectionsPerAddress ? "Too many connections from this address"
                                                                              : nullptr;
        if (refusal) {
            // Refused politely; the socket goes when the peer has read the reply or soon after.
            socket->write(closingReply(503, refusal));
            socket->disconnectFromHost();
            connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
            QTimer::singleShot(kLingerMs, socket, [socket] { socket->abort(); });
            continue;
        }
        _connections.push_back(new LanHttpConnection(socket, this, _limits, _handler));
    }
}

void LanHttpServer::_forget(LanHttpConnection* connection) {
    std::erase(_connections, connection);
}

// ---- connection ----

LanHttpConnection::LanHttpConnection(QTcpSocket* socket, LanHttpServer* server, const LanHttpLimits& limits,
                                     LanHttpHandler handler)
    : QObject(server), _socket(socket), _peer(socket->peerAddress()), _server(server), _limits(limits),
      _handler(std::move(handler)) {
    _socket->setParent(this);
    _socket->setReadBufferSize(kSocketReadBuffer);
    // A change stream is silent for long stretches: the kernel's keep-alive finds peers that vanished.
    _socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    _headTimer.setSingleShot(true);
    connect(&_headTimer, &QTimer::timeout, this, &LanHttpConnection::_onHeadTimeout);
    connect(_socket, &QIODevice::readyRead, this, &LanHttpConnection::_onReadable);
    connect(_socket, &QIODevice::bytesWritten, this, &LanHttpConnection::_wake);
    connect(_socket, &QAbstractSocket::disconnected, this, &LanHttpConnection::close);
    _armHeadTimer();
    if (_socket->bytesAvailable() > 0) QMetaObject::invokeMethod(this, &LanHttpConnection::_onReadable, Qt::QueuedConnection);
}

LanHttpConnection::~LanHttpConnection() {
    if (_server) _server->_forget(this);
    _wake();
}

void LanHttpConnection::WaitAwaiter::await_suspend(std::coroutine_handle<> handle) {
    wait->handle = handle;
    connection->_waits.push_back(wait);
    // Coarse for long time-outs, as QTimer::singleShot chooses.
    if (timeoutMs > 0)
        wait->timerId = connection->startTimer(timeoutMs, timeoutMs >= 2000 ? Qt::CoarseTimer : Qt::PreciseTimer);
}

void LanHttpConnection::timerEvent(QTimerEvent* event) {
    const auto it = std::find_if(_waits.begin(), _waits.end(),
                                 [id = event->timerId()](const auto& w) { return w->timerId == id; });
    if (it == _waits.end()) {
        QObject::timerEvent(event);
        return;
    }
    const std::shared_ptr<Wait> wait = *it;
    _waits.erase(it);
    killTimer(wait->timerId);
    wait->timerId = 0;
    if (wait->fired) return;
    wait->fired = true;
    wait->timedOut = true;
    wait->handle.resume();
}

void LanHttpConnection::_wake() {
    auto waits = std::move(_waits);
    _waits.clear();
    for (auto& w : waits) {
        if (w->timerId != 0) {
            killTimer(w->timerId);
            w->timerId = 0;
        }
    }
    for (auto& w : waits) {
        if (w->fired) continue;
        w->fired = true;
        w->handle.resume();
    }
}

void LanHttpConnection::close() {
    if (_closed) {
        // A lingering close is cut short; a closed one is already on its way out.
        if (_socket->state() != QAbstractSocket::UnconnectedState) _socket->abort();
        return;
    }
    _closed = true;
    _state = State::Closed;
    _headTimer.stop();
    _socket->abort();
    _wake();
    auto callbacks = std::move(_closeCallbacks);
    _closeCallbacks.clear();
    for (auto& callback : callbacks) callback();
    if (_server) _server->_forget(this);
    deleteLater();
}

// Ends the connection after what was written has reached the peer: the write side is shut down
// and whatever the peer still sends is read and dropped for a moment. Closing at once with
// unread input would reset the connection, and the peer could lose the reply we just sent.
void LanHttpConnection::_lingerClose() {
    if (_closed) return;
    _closed = true;
    _state = State::Closed;
    _headTimer.stop();
    _wake();
    auto callbacks = std::move(_closeCallbacks);
    _closeCallbacks.clear();
    for (auto& callback : callbacks) callback();
    auto shutDownWhenWritten = [this] {
        if (_socket->bytesToWrite() > 0 || _socket->state() != QAbstractSocket::ConnectedState) return;
#ifdef Q_OS_WIN
        ::shutdown(static_cast<SOCKET>(_socket->socketDescriptor()), SD_SEND);
#else
        ::shutdown(static_cast<int>(_socket->socketDescriptor()), SHUT_WR);
#endif
    };
    connect(_socket, &QIODevice::bytesWritten, this, shutDownWhenWritten);
    shutDownWhenWritten();
    connect(_socket, &QAbstractSocket::disconnected, this, &QObject::deleteLater);
    QTimer::singleShot(kLingerMs, this, [this] {
        _socket->abort();
        if (_server) _server->_forget(this);
        deleteLater();
    });
}

void LanHttpConnection::_onReadable() {
    switch (_state) {
    case State::Head: _parseHead(); break;
    case State::Request: _wake(); break;
    case State::Streaming:
    case State::Closed: _socket->readAll(); break;  // nothing more is read from this peer
    }
}

void LanHttpConnection::_armHeadTimer() {
    _headStarted = !_buffer.isEmpty();
    _headTimer.start(_headStarted ? _limits.headerTimeoutMs : _limits.idleTimeoutMs);
}

void LanHttpConnection::_onHeadTimeout() {
    if (_state != State::Head) return;
    if (!_headStarted) {
        close();  // an idle kept-alive connection
        return;
    }
    _fail(408, "Request header timed out");
}

void LanHttpConnection::_fail(int status, const char* message) {
    _socket->write(closingReply(status, message));
    _lingerClose();
}

void LanHttpConnection::_parseHead() {
    const qint64 room = _limits.maxHeaderBytes + 4 - _buffer.size();
    if (room > 0 && _socket->bytesAvailable() > 0) _buffer += _socket->read(room);
    if (!_headStarted && !_buffer.isEmpty()) {
        _headStarted = true;
        _headTimer.start(_limits.headerTimeoutMs);
    }
    const qsizetype end = _buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        if (_buffer.size() >= _limits.maxHeaderBytes + 4) _fail(431, "Request header too large");
        return;
    }
    if (end > _limits.maxHeaderBytes) {
        _fail(431, "Request header too large");
        return;
    }
    const QByteArray head = _buffer.left(end);
    _buffer.remove(0, end + 4);
    const QList<QByteArray> lines = head.split('\n');

    LanHttpRequest request;
    QByteArray requestLine = lines.front();
    if (requestLine.endsWith('\r')) requestLine.chop(1);
    const QList<QByteArray> parts = requestLine.split(' ');
    if (parts.size() != 3 || !isToken(parts[0]) || parts[1].isEmpty()) {
        _fail(400, "Malformed request line");
        return;
    }
    const QByteArray& version = parts[2];
    if (version == "HTTP/1.1") {
        _keepAlive = true;
    } else if (version == "HTTP/1.0") {
        _keepAlive = false;
    } else {
        _fail(505, "HTTP version not supported");
        return;
    }
    request.method = parts[0];
    QByteArray target = parts[1];
    if (target.startsWith("http://")) {  // absolute form: keep the path
        const qsizetype slash = target.indexOf('/', 7);
        target = slash < 0 ? QByteArray("/") : target.mid(slash);
    }
    if (!target.startsWith('/') && target != "*") {
        _fail(400, "Malformed request target");
        return;
    }
    const qsizetype question = target.indexOf('?');
    request.path = question < 0 ? target : target.left(question);
    request.query = question < 0 ? QByteArray() : target.mid(question + 1);

    std::optional<int64_t> contentLength;
    bool chunked = false;
    bool expectContinue = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r')) line.chop(1);
        const qsizetype colon = line.indexOf(':');
        if (line.isEmpty() || line[0] == ' ' || line[0] == '\t' || colon <= 0) {
            _fail(400, "Malformed header line");
            return;
        }
        const QByteArray name = line.left(colon).toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (!isToken(name)) {
            _fail(400, "Malformed header line");
            return;
        }
        if (name == "content-length") {
            bool ok = !value.isEmpty() && value.size() <= 18 &&
                      std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
            const int64_t length = ok ? value.toLongLong() : -1;
            if (!ok || (contentLength && *contentLength != length)) {
                _fail(400, "Malformed content-length");
                return;
            }
            contentLength = length;
        } else if (name == "transfer-encoding") {
            if (value.toLower() != "chunked") {
                _fail(501, "Transfer encoding not supported");
                return;
            }
            chunked = true;
        } else if (name == "expect") {
            expectContinue = value.toLower() == "100-continue";
        } else if (name == "connection") {
            const QByteArray v = value.toLower();
            if (v.contains("close")) _keepAlive = false;
            else if (v.contains("keep-alive")) _keepAlive = true;
        }
        request.headers.append({name, value});
    }
    if (chunked && contentLength) {
        _fail(400, "Both content-length and transfer-encoding given");
        return;
    }
    _chunked = chunked;
    _expectContinue = expectContinue;
    _contentLength = contentLength.value_or(0);
    _body = (chunked || _contentLength > 0) ? Body::Unread : Body::None;
    request.peerAddress = _socket->peerAddress().isNull() ? QStringLiteral("unknown")
                                                          : _socket->peerAddress().toString();

    _headTimer.stop();
    _state = State::Request;
    _responded = false;
    ++_serial;
    _dispatch(std::make_shared<LanHttpExchange>(this, std::move(request)));
}

QCoro::Task<void> LanHttpConnection::_dispatch(std::shared_ptr<LanHttpExchange> exchange) {
    QPointer<LanHttpConnection> self(this);
    const LanHttpHandler handler = _handler;
    try {
        co_await handler(exchange);
    } catch (...) {
        // The handler answers its own errors; one that escapes ends the connection below.
    }
    if (!self || _closed) co_return;
    if (_state == State::Request && _serial == exchange->_serial && !_responded) close();
}

void LanHttpConnection::_finishRequest() {
    _state = State::Head;
    _body = Body::None;
    _armHeadTimer();
    if (!_buffer.isEmpty() || _socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &LanHttpConnection::_onReadable, Qt::QueuedConnection);
}

QCoro::Task<bool> LanHttpConnection::_readMore() {
    QPointer<LanHttpConnection> self(this);
    for (;;) {
        if (!self || _closed) co_return false;
        if (_socket->bytesAvailable() > 0) {
            _buffer += _socket->read(std::min<qint64>(_socket->bytesAvailable(), kSocketReadBuffer));
            co_return true;
        }
        const bool inTime = co_await _waitEvent(_limits.idleTimeoutMs);
        if (!self || _closed) co_return false;
        if (!inTime) {
            close();  // the peer stopped sending
            co_return false;
        }
    }
}

QCoro::Task<QByteArray> LanHttpConnection::_readBody(int64_t maxBytes, std::string tooLargeMessage) {
    if (_state != State::Request || _body == Body::None) co_return QByteArray();
    if (_body != Body::Unread) throw HttpError("The request body was already read.");
    _body = Body::Failed;  // until it is read to its end
    QPointer<LanHttpConnection> self(this);
    QByteArray body;
    auto take = [this, &body](int64_t count) {
        const qsizetype n = static_cast<qsizetype>(std::min<int64_t>(count, _buffer.size()));
        body += _buffer.left(n);
        _buffer.remove(0, n);
        return n;
    };
    // One line ending in CRLF, without it; the peer must send it within `maxLength` bytes.
    auto readLine = [this, self](qsizetype maxLength) -> QCoro::Task<QByteArray> {
        for (;;) {
            const qsizetype end = _buffer.indexOf("\r\n");
            if (end >= 0) {
                QByteArray line = _buffer.left(end);
                _buffer.remove(0, end + 2);
                co_return line;
            }
            if (_buffer.size() > maxLength) throw FormatError("Malformed chunked request body.");
            if (!co_await _readMore()) throw HttpError(kConnectionLost);
        }
    };

    if (!_chunked && _contentLength > maxBytes) throw HttpError(tooLargeMessage);
    if (_expectContinue) {
        // The peer waits for this before it sends the body (only once the body is wanted).
        _expectContinue = false;
        _writeAll("HTTP/1.1 100 Continue\r\n\r\n");
    }
    if (!_chunked) {
        body.reserve(static_cast<qsizetype>(_contentLength));
        int64_t remaining = _contentLength;
        while (remaining > 0) {
            if (_buffer.isEmpty() && !co_await _readMore()) throw HttpError(kConnectionLost);
            remaining -= take(remaining);
        }
    } else {
        for (;;) {
            QByteArray line = co_await readLine(kMaxChunkLine);
            const qsizetype semicolon = line.indexOf(';');
            if (semicolon >= 0) line.truncate(semicolon);
            line = line.trimmed();
            bool ok = !line.isEmpty() && line.size() <= 15;
            const int64_t size = ok ? line.toLongLong(&ok, 16) : 0;
            if (!ok || size < 0) throw FormatError("Malformed chunked request body.");
            if (size == 0) {
                // Trailers up to the blank line, bounded like the head.
                qsizetype trailerBytes = 0;
                for (;;) {
                    const QByteArray trailer = co_await readLine(_limits.maxHeaderBytes);
                    if (trailer.isEmpty()) break;
                    trailerBytes += trailer.size() + 2;
                    if (trailerBytes > _limits.maxHeaderBytes) throw FormatError("Malformed chunked request body.");
                }
                break;
            }
            if (body.size() + size > maxBytes) throw HttpError(tooLargeMessage);
            int64_t remaining = size;
            while (remaining > 0) {
                if (_buffer.isEmpty() && !co_await _readMore()) throw HttpError(kConnectionLost);
                remaining -= take(remaining);
            }
            if (!(co_await readLine(0)).isEmpty()) throw FormatError("Malformed chunked request body.");
        }
    }
    if (!self || _closed) throw HttpError(kConnectionLost);
    _body = Body::Done;
    co_return body;
}

void LanHttpConnection::_writeAll(const QByteArray& bytes) { _socket->write(bytes); }

QCoro::Task<void> LanHttpConnection::_flush() {
    QPointer<LanHttpConnection> self(this);
    while (self && !_closed && _socket->bytesToWrite() > 0) {
        const bool inTime = co_await _waitEvent(_limits.writeTimeoutMs);
        if (self && !_closed && !inTime && _socket->bytesToWrite() > 0) close();  // the peer does not read
    }
    if (!self || _closed) throw AppError("The connection closed while a reply was being sent.");
}

QCoro::Task<void> LanHttpConnection::_respond(int status, QByteArray contentType, QByteArray body) {
    if (_closed || _state != State::Request || _responded) co_return;
    _responded = true;
    const bool closeAfter = !_keepAlive || _body == Body::Unread || _body == Body::Failed;
    QByteArray head = statusLine(status);
    if (!contentType.isEmpty()) head += "content-type: " + contentType + "\r\n";
    head += "content-length: " + QByteArray::number(body.size()) + "\r\n";
    head += closeAfter ? "connection: close\r\n\r\n" : "connection: keep-alive\r\n\r\n";
    _writeAll(head + body);
    QPointer<LanHttpConnection> self(this);
    try {
        co_await _flush();
    } catch (const AppError&) {
        co_return;  // the peer went away; nothing to retry
    }
    if (!self || _closed) co_return;
    if (closeAfter) _lingerClose();
    else _finishRequest();
}

QCoro::Task<void> LanHttpConnection::_openStream(int status, LanHttpHeaders headers, QByteArray first) {
    if (_closed || _state != State::Request || _responded) throw AppError("The stream cannot be opened.");
    _responded = true;
    _state = State::Streaming;
    QByteArray head = statusLine(status);
    for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
    head += "transfer-encoding: chunked\r\n\r\n";
    _writeAll(head);
    co_await _sendChunk(std::move(first));
}

QCoro::Task<void> LanHttpConnection::_sendChunk(QByteArray data) {
    if (_closed || _state != State::Streaming) throw AppError("The stream's connection is closed.");
    if (data.isEmpty()) co_return;  // an empty chunk would end the stream
    _writeAll(QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n");
    co_await _flush();
}

}  // namespace quorvane
