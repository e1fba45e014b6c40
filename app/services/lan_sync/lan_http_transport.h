// What a LAN HTTP connection reads from and writes to: a TCP socket, or a peer in memory, so that
// the same connection code serves bytes given by a test or a fuzzer (bytes in, answer out).
#pragma once

#include <coroutine>
#include <functional>
#include <memory>

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>

class QTcpSocket;

namespace quorvane {

// Qt stops reading a socket beyond this many unread bytes.
constexpr qint64 kLanSocketReadBuffer = 256 * 1024;

// Events come from the event loop, never from inside a call to the transport, except `gone`
// from abort().
class LanHttpTransport {
public:
    struct Events {
        std::function<void()> readable;    // bytes can be read
        std::function<void()> written;     // the peer took some of what was written
        std::function<void()> gone;        // the peer went away
        std::function<void()> inputEnded;  // the peer sends no more but still reads
    };
    virtual ~LanHttpTransport() = default;
    // Starts delivering events to `context`'s thread while `context` lives.
    virtual void start(QObject* context, Events events) = 0;
    virtual QHostAddress peerAddress() const = 0;
    virtual qint64 bytesAvailable() const = 0;
    virtual QByteArray read(qint64 maxBytes) = 0;
    virtual void write(const QByteArray& bytes) = 0;
    virtual qint64 bytesToWrite() const = 0;
    // Cuts the connection at once.
    virtual void abort() = 0;
    // Ends the connection after what was written has reached the peer, leaving the peer a moment
    // to read it; `done` runs once it is over.
    virtual void finish(std::function<void()> done) = 0;
};

// Takes an accepted socket over (it no longer belongs to the server that accepted it).
std::unique_ptr<LanHttpTransport> lanSocketTransport(QTcpSocket* socket);

// A peer in memory: what it sends, one read at a time (the next once the one before was taken
// whole), then nothing more while it goes on reading; and what it was sent. Shared between its
// transport and whoever waits for the connection to end.
struct LanMemoryPeer : std::enable_shared_from_this<LanMemoryPeer> {
    explicit LanMemoryPeer(QList<QByteArray> sends);

    QList<QByteArray> reads;
    qsizetype next = 0;    // the read being delivered
    qsizetype offset = 0;  // how much of it was taken
    QByteArray written;
    bool gone = false;

    // The connection is over; whoever waits resumes from the loop.
    void end();

    // Waits until the connection is over. Build it in a statement of its own: g++ 12 destroys a
    // temporary built inside a co_await twice.
    struct Gone {
        std::shared_ptr<LanMemoryPeer> peer;
        bool await_ready() const noexcept { return peer->gone; }
        void await_suspend(std::coroutine_handle<> handle) { peer->_waiter = handle; }
        void await_resume() const noexcept {}
    };

private:
    std::coroutine_handle<> _waiter;
};

std::unique_ptr<LanHttpTransport> lanMemoryTransport(std::shared_ptr<LanMemoryPeer> peer, QHostAddress address);

}  // namespace quorvane
