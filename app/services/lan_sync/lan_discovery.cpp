/*
 * Builds and recognises the two discovery datagrams as compact JSON, binds UDP sockets with a
 * time-to-live of 1, and drains waiting datagrams into a handler. The prober and the responder
 * both use the same message builders and the same bind and receive code.
 */
#include "services/lan_sync/lan_discovery.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include "util/errors.h"
#include "util/json.h"

namespace quorvane::lanDiscovery {

namespace {
constexpr qint64 kMaxDatagram = 4096;  // both messages are a few dozen bytes
constexpr json::Limits kDatagramLimits{static_cast<size_t>(kMaxDatagram), 8};
}  // namespace

QByteArray probe() { return QByteArray::fromStdString(json::stringify(nestra::Value::Map{{"type", "quorvane_discover"}})); }

QByteArray announcement(int httpPort) {
    return QByteArray::fromStdString(json::stringify(
        nestra::Value::Map{{"type", "quorvane_server"}, {"service", "Quorvane LAN"}, {"port", httpPort}}));
}

bool isProbe(const nestra::Value& message) {
    const nestra::Value& type = message["type"];
    return type.isString() && type.asString() == "quorvane_discover";
}

bool isAnnouncement(const nestra::Value& message) {
    const nestra::Value& type = message["type"];
    const nestra::Value& service = message["service"];
    return type.isString() && type.asString() == "quorvane_server" && service.isString() &&
           service.asString() == "Quorvane LAN";
}

bool bind(QUdpSocket& socket, const QHostAddress& address, quint16 port) {
    // ShareAddress lets the socket bind an address and port that another socket already uses.
    if (!socket.bind(address, port, QAbstractSocket::ShareAddress)) return false;
    const int ttl = 1;
#ifdef Q_OS_WIN
    ::setsockopt(static_cast<SOCKET>(socket.socketDescriptor()), IPPROTO_IP, IP_TTL,
                 reinterpret_cast<const char*>(&ttl), sizeof ttl);
#else
    ::setsockopt(static_cast<int>(socket.socketDescriptor()), IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
#endif
    return true;
}

void receiveAll(QUdpSocket& socket,
                const std::function<void(const nestra::Value&, const QHostAddress&, quint16)>& handle) {
    while (socket.hasPendingDatagrams()) {
        // The size is read before receiving because `receiveDatagram(kMaxDatagram)` would truncate
        // a larger datagram. The oversized datagram is still received and discarded, so the loop
        // keeps moving through the queue.
        const qint64 size = socket.pendingDatagramSize();
        const QNetworkDatagram datagram = socket.receiveDatagram(kMaxDatagram);
        if (size > kMaxDatagram || !datagram.isValid()) continue;
        // The handler runs inside this try block, so an AppError thrown by the handler is
        // swallowed along with parse errors.
        try {
            const nestra::Value message = json::parse(datagram.data().toStdString(), kDatagramLimits);
            // Valid JSON that is not an object (an array or a number, for example) is dropped
            // without reaching the handler.
            if (message.isMap()) handle(message, datagram.senderAddress(), static_cast<quint16>(datagram.senderPort()));
        } catch (const AppError&) {
            // not ours
        }
    }
}

}  // namespace quorvane::lanDiscovery
