// A bare HTTP server on 127.0.0.1 for the e-way bill client: it reads one request per connection
// and answers with the exact bytes a test gives (any status line, charset or body), answers
// nothing, or trickles a reply a byte at a time. It records the requests and counts the
// connections that the client closed.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

namespace quorvane::testing {

struct RawRequest {
    QByteArray head;  // request line and headers
    QByteArray body;
    // Header names in the order sent.
    QList<QByteArray> headerNames() const {
        QList<QByteArray> names;
        const auto lines = head.split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0) names.append(lines[i].left(colon).trimmed());
        }
        return names;
    }
    QByteArray header(const QByteArray& name) const {
        for (const auto& line : head.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
                return line.mid(colon + 1).trimmed();
        }
        return {};
    }
};

class RawServer : public QObject {
public:
    enum class Mode { answer, hang, trickle };

    RawServer() {
        EXPECT_TRUE(_server.listen(QHostAddress::LocalHost, 0));
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = _server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
                connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                    ++closedByClient;
                    socket->deleteLater();
                });
            }
        });
    }

    QString url(const QString& path = QStringLiteral("/eway")) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(_server.serverPort()).arg(path);
    }

    static QByteArray reply(int status, const QByteArray& contentType, const QByteArray& body,
                            const QByteArray& extraHeaders = {}) {
        QByteArray r = "HTTP/1.1 " + QByteArray::number(status) + " Status\r\n";
        if (!contentType.isEmpty()) r += "Content-Type: " + contentType + "\r\n";
        r += extraHeaders;
        r += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        return r;
    }

    Mode mode = Mode::answer;
    QByteArray response;
    QList<RawRequest> requests;
    int closedByClient = 0;

private:
    void onReadable(QTcpSocket* socket) {
        QByteArray& buffer = _buffers[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0) return;
        RawRequest request{buffer.left(end), buffer.mid(end + 4)};
        if (request.body.size() < request.header("Content-Length").toLongLong()) return;
        requests.append(request);
        _buffers.remove(socket);
        switch (mode) {
        case Mode::answer: socket->write(response); socket->disconnectFromHost(); break;
        case Mode::hang: break;
        case Mode::trickle: {
            // Headers at once, then a byte of the body every 50 ms: never idle, never done.
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n");
            auto* timer = new QTimer(socket);
            connect(timer, &QTimer::timeout, socket, [socket] { socket->write(" "); });
            timer->start(50);
            break;
        }
        }
    }

    QTcpServer _server;
    QHash<QTcpSocket*, QByteArray> _buffers;
};

}  // namespace quorvane::testing
