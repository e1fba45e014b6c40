#include "services/lan_sync/lan_http_server.h"

#include <algorithm>
#include <chrono>
#include <coroutine>
#include <utility>

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QTimerEvent>

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>

#include "services/lan_sync/lan_http_transport.h"
#include "util/errors.h"

namespace quorvane {

namespace beast = boost::beast;
namespace http = boost::beast::http;

namespace {

constexpr int kMaxChunkLine = 1024;   // a chunk-size line with its extensions, without its CRLF
const char kConnectionLost[] = "The connection was closed before the request was read.";
const char kMalformedChunked[] = "Malformed chunked request body.";

using Clock = std::chrono::steady_clock;

const char* reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 410: return "Gone";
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

QByteArray bytesOf(beast::string_view text) { return QByteArray(text.data(), static_cast<qsizetype>(text.size())); }

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// ---- the request parser ----

// A request body as one QByteArray, filled as the parser decodes it.
struct ByteArrayBody {
    using value_type = QByteArray;

    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(http::header<isRequest, Fields>&, value_type& body) : _body(body) {}
        void init(const boost::optional<std::uint64_t>& length, beast::error_code& ec) {
            // A declared length was checked against the limit before the body is read.
            if (length) _body.reserve(static_cast<qsizetype>(*length));
            ec = {};
        }
        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
            std::size_t count = 0;
            for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
                const boost::asio::const_buffer buffer = *it;
                _body.append(static_cast<const char*>(buffer.data()), static_cast<qsizetype>(buffer.size()));
                count += buffer.size();
            }
            ec = {};
            return count;
        }
        void finish(beast::error_code& ec) { ec = {}; }

    private:
        value_type& _body;
    };
};

// One request's parser, with the checks that Beast leaves to its user: the chunk-size line's
// length, which it bounds only by what it is given.
class RequestParser {
public:
    explicit RequestParser(int maxHeaderBytes) {
        // The request line and headers, with the blank line that ends them.
        parser.header_limit(static_cast<std::uint32_t>(maxHeaderBytes) + 4);
        // The handler sets the limit when it reads the body, after it has chosen to.
        parser.body_limit(boost::none);
        parser.on_chunk_header(_onChunkHeader);
    }

    // Feeds what is unread of `buffer`; returns how much of it the parser took.
    std::size_t put(const QByteArray& buffer, beast::error_code& ec) {
        _inputStart = buffer.constData();
        try {
            return parser.put(boost::asio::const_buffer(buffer.constData(), static_cast<std::size_t>(buffer.size())), ec);
        } catch (const std::exception&) {
            ec = http::error::bad_value;  // a field the message cannot hold
            return 0;
        }
    }

    http::request_parser<ByteArrayBody> parser;

private:
    // The chunk-size line is its digits and the extensions that follow them, both still in the
    // buffer being parsed, so it is measured whole, however it arrived.
    const char* _inputStart = nullptr;
    std::function<void(std::uint64_t, beast::string_view, beast::error_code&)> _onChunkHeader =
        [this](std::uint64_t, beast::string_view extensions, beast::error_code& ec) {
            const char* start = extensions.data();
            while (start > _inputStart && isHexDigit(start[-1])) --start;
            if (extensions.data() + extensions.size() - start > kMaxChunkLine) ec = http::error::bad_chunk;
        };
};

struct Refusal {
    int status;
    const char* message;
};

Refusal headRefusal(const beast::error_code& ec, const http::request_parser<ByteArrayBody>::value_type& partial) {
    const bool hasLength = partial.count(http::field::content_length) > 0;
    const bool hasEncoding = partial.count(http::field::transfer_encoding) > 0;
    if (ec == http::error::header_limit) return {431, "Request header too large"};
    if (ec == http::error::bad_version) return {505, "HTTP version not supported"};
    if (ec == http::error::bad_method || ec == http::error::bad_target) return {400, "Malformed request line"};
    if (ec == http::error::bad_content_length || ec == http::error::multiple_content_length)
        return {400, hasEncoding ? "Both content-length and transfer-encoding given" : "Malformed content-length"};
    if (ec == http::error::bad_transfer_encoding)
        return {400, hasLength ? "Both content-length and transfer-encoding given" : "Malformed transfer-encoding"};
    return {400, "Malformed header line"};
}

// Obsolete line folding (a header line that starts with a space or tab), which the parser
// would join to the line before. Refused, as a request that uses it is made to confuse.
bool hasFoldedLine(const QByteArray& head, qsizetype length) {
    const QByteArrayView view(head.constData(), length);
    return view.contains("\r\n ") || view.contains("\r\n\t");
}

}  // namespace

// ---- connection ----

// One accepted connection. Lives until it closes, then deletes itself later.
class LanHttpConnection : public QObject {
public:
    LanHttpConnection(std::unique_ptr<LanHttpTransport> transport, LanHttpServer* server, const LanHttpLimits& limits,
                      LanHttpHandler handler);
    ~LanHttpConnection() override;

    void close();
    bool isClosed() const { return _closed; }
    const QHostAddress& peer() const { return _peer; }
    uint64_t serial() const { return _serial; }
    void trust() { _trusted = true; }
    // May be closed to make room: never trusted, and only waiting for its peer or closing.
    bool mayGiveWay() const {
        if (_trusted) return false;
        return _closed || _state == State::Head || (_state == State::Request && _awaitingPeer);
    }
    Clock::time_point lastHeard() const { return _lastHeard; }

    QCoro::Task<QByteArray> readBody(int64_t maxBytes, std::string tooLargeMessage);
    QCoro::Task<void> respond(int status, QByteArray contentType, QByteArray body);
    QCoro::Task<void> openStream(int status, LanHttpHeaders headers, QByteArray first);
    QCoro::Task<void> sendChunk(QByteArray data);
    void onClosed(std::function<void()> callback);

private:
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
    // Waits for the transport's next event (data, bytes written, close) or the time-out.
    WaitAwaiter _waitEvent(int timeoutMs) { return WaitAwaiter{this, timeoutMs}; }
    void _wake();
    // A wait's time-out. Its timer is killed as soon as the wait ends otherwise: a time-out
    // left running would stay in the loop's timer list for its whole length, and every request
    // waits a few times.
    void timerEvent(QTimerEvent* event) override;

    void _markClosed();
    void _lingerClose();
    void _onReadable();
    void _onInputEnded();
    // Moves up to `maxBytes` from the transport to the buffer.
    void _take(qint64 maxBytes);
    void _parseHead();
    void _startHead();
    void _onHeadTimeout();
    // Replies with a transport-level error (JSON body) and closes.
    void _fail(int status, const char* message);
    QCoro::Task<bool> _readMore();
    QCoro::Task<void> _flush();
    QCoro::Task<void> _dispatch(std::shared_ptr<LanHttpExchange> exchange);
    void _finishRequest();

    std::unique_ptr<LanHttpTransport> _transport;
    QHostAddress _peer;
    QPointer<LanHttpServer> _server;
    LanHttpLimits _limits;
    LanHttpHandler _handler;
    QTimer _headTimer;
    QByteArray _buffer;  // read from the transport, not yet taken by the parser
    std::unique_ptr<RequestParser> _parser;
    qsizetype _headBytes = 0;  // of the current head, taken by the parser
    State _state = State::Head;
    Body _body = Body::None;
    bool _expectContinue = false;  // "100 Continue" is owed before the body is read
    bool _keepAlive = true;
    bool _responded = false;
    bool _closed = false;
    bool _headStarted = false;  // the current head's first byte has arrived
    bool _inputEnded = false;   // the peer sends nothing more
    bool _trusted = false;
    bool _awaitingPeer = false;  // a body read waits for the peer's bytes
    Clock::time_point _lastHeard = Clock::now();
    uint64_t _serial = 0;  // counts the requests of the connection
    std::vector<std::shared_ptr<Wait>> _waits;
    std::vector<std::function<void()>> _closeCallbacks;
};

std::optional<QByteArray> LanHttpRequest::header(const QByteArray& lowerName) const {
    for (const auto& [name, value] : headers)
        if (name == lowerName) return value;
    return std::nullopt;
}

// ---- exchange ----

LanHttpExchange::LanHttpExchange(LanHttpConnection* connection, LanHttpRequest request, uint64_t serial)
    : _connection(connection), _request(std::move(request)), _serial(serial) {}

LanHttpConnection* LanHttpExchange::_current() const {
    auto* connection = static_cast<LanHttpConnection*>(_connection.data());
    return connection && !connection->isClosed() && connection->serial() == _serial ? connection : nullptr;
}

QCoro::Task<QByteArray> LanHttpExchange::readBody(int64_t maxBytes, std::string tooLargeMessage) {
    LanHttpConnection* connection = _current();
    if (!connection) throw HttpError(kConnectionLost);
    co_return co_await connection->readBody(maxBytes, std::move(tooLargeMessage));
}

QCoro::Task<void> LanHttpExchange::respond(int status, QByteArray contentType, QByteArray body) {
    LanHttpConnection* connection = _current();
    if (!connection) co_return;
    co_await connection->respond(status, std::move(contentType), std::move(body));
}

QCoro::Task<void> LanHttpExchange::openStream(int status, LanHttpHeaders headers, QByteArray first) {
    LanHttpConnection* connection = _current();
    if (!connection) throw AppError("The stream's connection is closed.");
    co_await connection->openStream(status, std::move(headers), std::move(first));
}

QCoro::Task<void> LanHttpExchange::sendChunk(QByteArray data) {
    LanHttpConnection* connection = _current();
    if (!connection) throw AppError("The stream's connection is closed.");
    co_await connection->sendChunk(std::move(data));
}

void LanHttpExchange::trustConnection() {
    if (LanHttpConnection* connection = _current()) connection->trust();
}

void LanHttpExchange::close() {
    if (auto* connection = static_cast<LanHttpConnection*>(_connection.data())) connection->close();
}

bool LanHttpExchange::isOpen() const {
    auto* connection = static_cast<LanHttpConnection*>(_connection.data());
    return connection && !connection->isClosed();
}

void LanHttpExchange::onClosed(std::function<void()> callback) {
    auto* connection = static_cast<LanHttpConnection*>(_connection.data());
    if (!connection || connection->isClosed()) {
        callback();
        return;
    }
    connection->onClosed(std::move(callback));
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
    while (_tcp->hasPendingConnections()) _admit(lanSocketTransport(_tcp->nextPendingConnection()));
}

QCoro::Task<QByteArray> LanHttpServer::answer(QList<QByteArray> reads, QHostAddress peer) {
    auto memory = std::make_shared<LanMemoryPeer>(std::move(reads));
    _admit(lanMemoryTransport(memory, std::move(peer)));
    LanMemoryPeer::Gone gone{memory};
    co_await gone;
    co_return memory->written;
}

void LanHttpServer::_admit(std::unique_ptr<LanHttpTransport> transport) {
    const QHostAddress peer = transport->peerAddress();
    const auto fromPeer = std::count_if(_connections.begin(), _connections.end(),
                                        [&](const LanHttpConnection* c) { return c->peer() == peer; });
    const bool full = static_cast<int>(_connections.size()) >= _limits.maxConnections;
    const bool peerFull = fromPeer >= _limits.maxConnectionsPerAddress;
    if (full && !peerFull && _limits.untrustedIdleGivesWay) {
        // Connections already closing go first, then the one whose peer has been quiet longest.
        LanHttpConnection* yielding = nullptr;
        for (LanHttpConnection* c : _connections) {
            if (!c->mayGiveWay()) continue;
            if (!yielding || std::make_pair(!c->isClosed(), c->lastHeard()) <
                                 std::make_pair(!yielding->isClosed(), yielding->lastHeard()))
                yielding = c;
        }
        if (yielding) {
            yielding->close();
            _forget(yielding);
        }
    }
    const char* refusal = static_cast<int>(_connections.size()) >= _limits.maxConnections ? "Too many connections"
                          : peerFull ? "Too many connections from this address"
                                     : nullptr;
    if (refusal) {
        // Refused politely; the transport goes when the peer has read the reply or soon after.
        LanHttpTransport* refused = transport.get();
        _refused.push_back(std::move(transport));
        refused->write(closingReply(503, refusal));
        refused->finish([this, refused] {
            QTimer::singleShot(0, this, [this, refused] {
                std::erase_if(_refused, [refused](const auto& t) { return t.get() == refused; });
            });
        });
        return;
    }
    _connections.push_back(new LanHttpConnection(std::move(transport), this, _limits, _handler));
}

void LanHttpServer::_forget(LanHttpConnection* connection) { std::erase(_connections, connection); }

// ---- connection ----

LanHttpConnection::LanHttpConnection(std::unique_ptr<LanHttpTransport> transport, LanHttpServer* server,
                                     const LanHttpLimits& limits, LanHttpHandler handler)
    : QObject(server), _transport(std::move(transport)), _peer(_transport->peerAddress()), _server(server),
      _limits(limits), _handler(std::move(handler)) {
    _headTimer.setSingleShot(true);
    connect(&_headTimer, &QTimer::timeout, this, &LanHttpConnection::_onHeadTimeout);
    _transport->start(this, LanHttpTransport::Events{[this] { _onReadable(); }, [this] { _wake(); }, [this] { close(); },
                                                     [this] { _onInputEnded(); }});
    _startHead();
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

void LanHttpConnection::onClosed(std::function<void()> callback) { _closeCallbacks.push_back(std::move(callback)); }

// Closed for everything but the transport: waits end, close callbacks run.
void LanHttpConnection::_markClosed() {
    _closed = true;
    _state = State::Closed;
    _headTimer.stop();
    _wake();
    auto callbacks = std::move(_closeCallbacks);
    _closeCallbacks.clear();
    for (auto& callback : callbacks) callback();
}

void LanHttpConnection::close() {
    if (_closed) {
        // A lingering close is cut short; a closed one is already on its way out.
        _transport->abort();
        return;
    }
    _markClosed();
    _transport->abort();
    if (_server) _server->_forget(this);
    deleteLater();
}

// Ends the connection after what was written has reached the peer.
void LanHttpConnection::_lingerClose() {
    if (_closed) return;
    _markClosed();
    _transport->finish([self = QPointer<LanHttpConnection>(this)] {
        if (!self) return;
        if (self->_server) self->_server->_forget(self);
        self->deleteLater();
    });
}

void LanHttpConnection::_take(qint64 maxBytes) {
    // Exactly what is there: a read of the socket's whole buffered block takes it without a copy.
    const qint64 count = std::min(maxBytes, _transport->bytesAvailable());
    if (count <= 0) return;
    const QByteArray bytes = _transport->read(count);
    if (bytes.isEmpty()) return;
    if (_buffer.isEmpty()) _buffer = bytes;
    else _buffer += bytes;
    _lastHeard = Clock::now();
    if (_server) _server->_bytesReceived += bytes.size();
}

void LanHttpConnection::_onReadable() {
    switch (_state) {
    case State::Head: _parseHead(); break;
    case State::Request: _wake(); break;
    case State::Streaming:
    case State::Closed: _transport->read(_transport->bytesAvailable()); break;  // nothing more is read from this peer
    }
}

void LanHttpConnection::_onInputEnded() {
    _inputEnded = true;
    switch (_state) {
    case State::Head: _parseHead(); break;
    case State::Request: _wake(); break;
    case State::Streaming: close(); break;  // a stream's peer that stops sending has gone
    case State::Closed: break;
    }
}

void LanHttpConnection::_startHead() {
    _parser = std::make_unique<RequestParser>(_limits.maxHeaderBytes);
    _headBytes = 0;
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
    _transport->write(closingReply(status, message));
    _lingerClose();
}

void LanHttpConnection::_parseHead() {
    const qint64 headLimit = _limits.maxHeaderBytes + 4;
    const qint64 room = headLimit - _headBytes - _buffer.size();
    if (room > 0 && _transport->bytesAvailable() > 0) _take(room);
    if (!_headStarted && !_buffer.isEmpty()) {
        _headStarted = true;
        _headTimer.start(_limits.headerTimeoutMs);
    }
    if (_buffer.isEmpty()) {
        if (_inputEnded && _transport->bytesAvailable() == 0) close();
        return;
    }

    beast::error_code ec;
    const std::size_t used = _parser->put(_buffer, ec);
    if (hasFoldedLine(_buffer, static_cast<qsizetype>(used))) {
        _fail(400, "Malformed header line");
        return;
    }
    _buffer.remove(0, static_cast<qsizetype>(used));
    _headBytes += static_cast<qsizetype>(used);
    if (ec == http::error::need_more) {
        if (_headBytes + _buffer.size() >= headLimit) _fail(431, "Request header too large");
        else if (_inputEnded && _transport->bytesAvailable() == 0) close();  // the head will never end
        return;
    }
    if (ec) {
        const Refusal refusal = headRefusal(ec, _parser->parser.get());
        _fail(refusal.status, refusal.message);
        return;
    }

    // The head is read; what the parser leaves to its user is checked here.
    const auto& message = _parser->parser.get();
    for (const auto& field : message) {
        if (field.name() == http::field::transfer_encoding &&
            QByteArray(bytesOf(field.value())).trimmed().toLower() != "chunked") {
            _fail(501, "Transfer encoding not supported");
            return;
        }
    }
    QByteArray target = bytesOf(message.target());
    if (target.startsWith("http://")) {  // absolute form: keep the path
        const qsizetype slash = target.indexOf('/', 7);
        target = slash < 0 ? QByteArray("/") : target.mid(slash);
    }
    if (!target.startsWith('/') && target != "*") {
        _fail(400, "Malformed request target");
        return;
    }

    LanHttpRequest request;
    request.method = bytesOf(message.method_string());
    const qsizetype question = target.indexOf('?');
    request.path = question < 0 ? target : target.left(question);
    request.query = question < 0 ? QByteArray() : target.mid(question + 1);
    _expectContinue = false;
    for (const auto& field : message) {
        QByteArray name = bytesOf(field.name_string()).toLower();
        QByteArray value = bytesOf(field.value()).trimmed();
        if (name == "expect") _expectContinue = value.toLower() == "100-continue";
        request.headers.append({std::move(name), std::move(value)});
    }
    request.peerAddress = _peer.isNull() ? QStringLiteral("unknown") : _peer.toString();
    _keepAlive = _parser->parser.keep_alive();
    _body = _parser->parser.is_done() ? Body::None : Body::Unread;

    _headTimer.stop();
    _state = State::Request;
    _responded = false;
    ++_serial;
    _dispatch(std::make_shared<LanHttpExchange>(this, std::move(request), _serial));
}

QCoro::Task<void> LanHttpConnection::_dispatch(std::shared_ptr<LanHttpExchange> exchange) {
    QPointer<LanHttpConnection> self(this);
    const uint64_t serial = _serial;
    const LanHttpHandler handler = _handler;
    try {
        co_await handler(exchange);
    } catch (...) {
        // The handler answers its own errors; one that escapes ends the connection below.
    }
    if (!self || _closed) co_return;
    if (_state == State::Request && _serial == serial && !_responded) close();
}

void LanHttpConnection::_finishRequest() {
    _state = State::Head;
    _body = Body::None;
    _startHead();
    if (!_buffer.isEmpty() || _transport->bytesAvailable() > 0 || _inputEnded)
        QMetaObject::invokeMethod(this, &LanHttpConnection::_onReadable, Qt::QueuedConnection);
}

QCoro::Task<bool> LanHttpConnection::_readMore() {
    QPointer<LanHttpConnection> self(this);
    for (;;) {
        if (!self || _closed) co_return false;
        if (_transport->bytesAvailable() > 0) {
            _take(kLanSocketReadBuffer);
            co_return true;
        }
        if (_inputEnded) {
            close();  // the body will never end
            co_return false;
        }
        _awaitingPeer = true;
        const bool inTime = co_await _waitEvent(_limits.idleTimeoutMs);
        if (!self || _closed) co_return false;
        _awaitingPeer = false;
        if (!inTime) {
            close();  // the peer stopped sending
            co_return false;
        }
    }
}

QCoro::Task<QByteArray> LanHttpConnection::readBody(int64_t maxBytes, std::string tooLargeMessage) {
    if (_state != State::Request || _body == Body::None) co_return QByteArray();
    if (_body != Body::Unread) throw HttpError("The request body was already read.");
    _body = Body::Failed;  // until it is read to its end
    QPointer<LanHttpConnection> self(this);
    auto& parser = _parser->parser;

    const boost::optional<std::uint64_t> declared = parser.content_length();
    if (maxBytes < 0 || (declared && *declared > static_cast<std::uint64_t>(maxBytes))) throw HttpError(tooLargeMessage);
    if (_expectContinue) {
        // The peer waits for this before it sends the body (only once the body is wanted).
        _expectContinue = false;
        _transport->write("HTTP/1.1 100 Continue\r\n\r\n");
    }
    parser.body_limit(static_cast<std::uint64_t>(maxBytes));
    parser.eager(true);
    // What the parser may leave untaken while it waits for a line's end: a chunk-size line, or the
    // last one with its trailers, which are bounded like a head.
    const qsizetype maxPending = kMaxChunkLine + 4 + _limits.maxHeaderBytes;
    // A chunked body is fed to the parser five bytes at least, the shortest end of one ("0\r\n\r\n"):
    // the parser keeps its last chunk's line unread until the blank line after it is there, and
    // asserts that it is given at least that much again (a last chunk's line followed by a single
    // byte would abort the program). No chunked body ends with less than this in the buffer.
    const qsizetype leastFed = parser.chunked() ? 5 : 1;
    for (;;) {
        if (_buffer.size() >= leastFed) {
            beast::error_code ec;
            const std::size_t used = _parser->put(_buffer, ec);
            _buffer.remove(0, static_cast<qsizetype>(used));
            if (ec == http::error::body_limit) throw HttpError(tooLargeMessage);
            if (ec && ec != http::error::need_more) throw FormatError(kMalformedChunked);
            if (parser.is_done()) break;
            if (_buffer.size() > maxPending) throw FormatError(kMalformedChunked);
        }
        if (!co_await _readMore()) throw HttpError(kConnectionLost);
    }
    if (!self || _closed) throw HttpError(kConnectionLost);
    _body = Body::Done;
    co_return std::move(parser.get().body());
}

QCoro::Task<void> LanHttpConnection::_flush() {
    QPointer<LanHttpConnection> self(this);
    while (self && !_closed && _transport->bytesToWrite() > 0) {
        const bool inTime = co_await _waitEvent(_limits.writeTimeoutMs);
        if (self && !_closed && !inTime && _transport->bytesToWrite() > 0) close();  // the peer does not read
    }
    if (!self || _closed) throw AppError("The connection closed while a reply was being sent.");
}

QCoro::Task<void> LanHttpConnection::respond(int status, QByteArray contentType, QByteArray body) {
    if (_closed || _state != State::Request || _responded) co_return;
    _responded = true;
    const bool closeAfter = !_keepAlive || _body == Body::Unread || _body == Body::Failed;
    QByteArray head = statusLine(status);
    if (!contentType.isEmpty()) head += "content-type: " + contentType + "\r\n";
    head += "content-length: " + QByteArray::number(body.size()) + "\r\n";
    head += closeAfter ? "connection: close\r\n\r\n" : "connection: keep-alive\r\n\r\n";
    _transport->write(head + body);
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

QCoro::Task<void> LanHttpConnection::openStream(int status, LanHttpHeaders headers, QByteArray first) {
    if (_closed || _state != State::Request || _responded) throw AppError("The stream cannot be opened.");
    _responded = true;
    _state = State::Streaming;
    QByteArray head = statusLine(status);
    for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
    head += "transfer-encoding: chunked\r\n\r\n";
    _transport->write(head);
    QPointer<LanHttpConnection> self(this);
    co_await sendChunk(std::move(first));
    if (self && _inputEnded) close();  // a stream's peer that stopped sending has gone
}

QCoro::Task<void> LanHttpConnection::sendChunk(QByteArray data) {
    if (_closed || _state != State::Streaming) throw AppError("The stream's connection is closed.");
    if (data.isEmpty()) co_return;  // an empty chunk would end the stream
    _transport->write(QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n");
    co_await _flush();
}

}  // namespace quorvane
