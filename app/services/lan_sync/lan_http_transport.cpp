#include "services/lan_sync/lan_http_transport.h"

#include <algorithm>
#include <utility>

#include <QTcpSocket>
#include <QTimer>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace quorvane {

namespace {

constexpr int kLingerMs = 2000;  // how long a closing connection may still send before it is cut

class SocketTransport final : public LanHttpTransport {
public:
    explicit SocketTransport(QTcpSocket* socket) : _socket(socket) {
        _socket->setParent(nullptr);
        _socket->setReadBufferSize(kLanSocketReadBuffer);
        // A change stream is silent for long stretches: the kernel's keep-alive finds peers that vanished.
        _socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    }
    ~SocketTransport() override {
        _socket->disconnect();  // its last signals would reach a connection being destroyed
        delete _socket;
    }
    void start(QObject* context, Events events) override {
        QObject::connect(_socket, &QIODevice::readyRead, context, events.readable);
        QObject::connect(_socket, &QIODevice::bytesWritten, context, [written = events.written](qint64) { written(); });
        QObject::connect(_socket, &QAbstractSocket::disconnected, context, events.gone);
        if (_socket->bytesAvailable() > 0) QMetaObject::invokeMethod(context, events.readable, Qt::QueuedConnection);
    }
    QHostAddress peerAddress() const override { return _socket->peerAddress(); }
    qint64 bytesAvailable() const override { return _socket->bytesAvailable(); }
    QByteArray read(qint64 maxBytes) override { return _socket->read(maxBytes); }
    void write(const QByteArray& bytes) override { _socket->write(bytes); }
    qint64 bytesToWrite() const override { return _socket->bytesToWrite(); }
    void abort() override {
        if (_socket->state() != QAbstractSocket::UnconnectedState) _socket->abort();
    }
    // The write side is shut down once everything is written, and whatever the peer still sends
    // is read and dropped by the connection for a moment. Closing at once with unread input would
    // reset the connection, and the peer could lose the reply just sent.
    void finish(std::function<void()> then) override {
        // Over on the peer's close or at the end of the linger, whichever comes first.
        auto done = [then = std::move(then), over = std::make_shared<bool>(false)] {
            if (std::exchange(*over, true)) return;
            then();
        };
        auto shutDownWhenWritten = [socket = _socket] {
            if (socket->bytesToWrite() > 0 || socket->state() != QAbstractSocket::ConnectedState) return;
#ifdef Q_OS_WIN
            ::shutdown(static_cast<SOCKET>(socket->socketDescriptor()), SD_SEND);
#else
            ::shutdown(static_cast<int>(socket->socketDescriptor()), SHUT_WR);
#endif
        };
        QObject::connect(_socket, &QIODevice::bytesWritten, _socket, shutDownWhenWritten);
        shutDownWhenWritten();
        QObject::connect(_socket, &QAbstractSocket::disconnected, _socket, done);
        QTimer::singleShot(kLingerMs, _socket, [socket = _socket, done] {
            socket->abort();
            done();
        });
        if (_socket->state() == QAbstractSocket::UnconnectedState) QMetaObject::invokeMethod(_socket, done, Qt::QueuedConnection);
    }

private:
    QTcpSocket* _socket;
};

class MemoryTransport final : public LanHttpTransport {
public:
    MemoryTransport(std::shared_ptr<LanMemoryPeer> peer, QHostAddress address)
        : _peer(std::move(peer)), _address(std::move(address)) {}
    ~MemoryTransport() override { _peer->end(); }
    void start(QObject* context, Events events) override {
        _context = context;
        _events = std::move(events);
        _announce();
    }
    QHostAddress peerAddress() const override { return _address; }
    qint64 bytesAvailable() const override {
        if (_peer->gone || _peer->next >= _peer->reads.size()) return 0;
        return _peer->reads[_peer->next].size() - _peer->offset;
    }
    QByteArray read(qint64 maxBytes) override {
        const qint64 count = std::min(maxBytes, bytesAvailable());
        if (count <= 0) return {};
        const QByteArray bytes = _peer->reads[_peer->next].mid(_peer->offset, count);
        _peer->offset += count;
        if (_peer->offset == _peer->reads[_peer->next].size()) {
            ++_peer->next;
            _peer->offset = 0;
            _announce();
        }
        return bytes;
    }
    void write(const QByteArray& bytes) override {
        if (!_peer->gone) _peer->written += bytes;
    }
    qint64 bytesToWrite() const override { return 0; }
    void abort() override { _peer->end(); }
    void finish(std::function<void()> done) override {
        _peer->end();
        done();
    }

private:
    // Tells the connection, from the loop, that the next read is there or that there is none.
    void _announce() {
        if (!_context) return;
        QMetaObject::invokeMethod(
            _context,
            [this] {
                if (_peer->gone) return;
                if (_peer->next < _peer->reads.size()) _events.readable();
                else _events.inputEnded();
            },
            Qt::QueuedConnection);
    }

    std::shared_ptr<LanMemoryPeer> _peer;
    QHostAddress _address;
    QObject* _context = nullptr;
    Events _events;
};

}  // namespace

std::unique_ptr<LanHttpTransport> lanSocketTransport(QTcpSocket* socket) {
    return std::make_unique<SocketTransport>(socket);
}

LanMemoryPeer::LanMemoryPeer(QList<QByteArray> sends) : reads(std::move(sends)) {
    reads.removeIf([](const QByteArray& read) { return read.isEmpty(); });
}

void LanMemoryPeer::end() {
    if (gone) return;
    gone = true;
    // Resumed from the loop: the connection that ends it is still inside its own call.
    QTimer::singleShot(0, [self = shared_from_this()] {
        if (auto waiter = std::exchange(self->_waiter, {})) waiter.resume();
    });
}

std::unique_ptr<LanHttpTransport> lanMemoryTransport(std::shared_ptr<LanMemoryPeer> peer, QHostAddress address) {
    return std::make_unique<MemoryTransport>(std::move(peer), std::move(address));
}

}  // namespace quorvane
