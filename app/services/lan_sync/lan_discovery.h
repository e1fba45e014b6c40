// The UDP datagrams of desktop discovery and the socket set-up that the responder (the LAN
// server) and the prober (the LAN client) share. Each datagram is one JSON object in UTF-8:
// the probe {"type": "quorvane_discover"} and the desktop's answer {"type": "quorvane_server",
// "service": "Quorvane LAN", "port": its HTTP port}.
#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QHostAddress>

#include "object/value.h"

class QUdpSocket;

namespace quorvane::lanDiscovery {

constexpr quint16 kPort = 8766;
constexpr int kDefaultHttpPort = 8765;

QByteArray probe();
QByteArray announcement(int httpPort);
bool isProbe(const nestra::Value& message);
bool isAnnouncement(const nestra::Value& message);

// Binds on `address` and `port` with address reuse on and port reuse off, and sets a
// time-to-live of 1 so that datagrams do not pass a router. False when binding fails.
bool bind(QUdpSocket& socket, const QHostAddress& address, quint16 port);

// Receives every waiting datagram and passes each one that is a JSON object, with its sender, to
// `handle`. Anything else (too large, not UTF-8, not JSON, not an object) is dropped silently.
void receiveAll(QUdpSocket& socket,
                const std::function<void(const nestra::Value&, const QHostAddress&, quint16)>& handle);

}  // namespace quorvane::lanDiscovery
