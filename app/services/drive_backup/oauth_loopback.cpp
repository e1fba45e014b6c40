/*
 * Runs the browser side of a sign-in as a small HTTP server bound to the loopback address,
 * answering each request with a short HTML page. Accepted sockets are tracked in _buffers with
 * their bytes so far, and onReadable parses each one once its header block is complete. The first
 * request carrying the expected state ends the wait: it sets _done, may record the code, and emits
 * finished, which waitForCode awaits with a time-out. Once _done is set, later redirects get 410.
 * Answered sockets leave _buffers and are detached from the listener so the page can finish
 * sending after it is gone.
 */
#include "services/drive_backup/oauth_loopback.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>

#include <qcoro/qcorosignal.h>

#include "util/errors.h"

namespace quorvane {

namespace {

// A redirect is one short GET request; anything longer is not one.
constexpr qsizetype kMaxRequestBytes = 16 * 1024;

}  // namespace

OAuthLoopbackListener::OAuthLoopbackListener(quint16 port, QString expectedState)
    : _expectedState(std::move(expectedState)) {
    // Only the loopback interface is bound, so other machines cannot reach the listener.
    if (!_server.listen(QHostAddress::LocalHost, port)) {
        throw AppError("Unable to listen for the sign-in redirect on 127.0.0.1:" + std::to_string(port) + ": " +
                       _server.errorString().toStdString());
    }
    // With port 0 this reads back the port the system chose; redirectUri relies on it, even after
    // the server is closed.
    _port = _server.serverPort();
    connect(&_server, &QTcpServer::newConnection, this, &OAuthLoopbackListener::onNewConnection);
}

// Sockets still in _buffers have not been answered and are cut off; answered ones were removed
// from it and close by themselves.
OAuthLoopbackListener::~OAuthLoopbackListener() {
    _server.close();
    for (auto it = _buffers.begin(); it != _buffers.end(); ++it) {
        it.key()->disconnect(this);
        it.key()->abort();
        it.key()->deleteLater();
    }
}

QString OAuthLoopbackListener::redirectUri() const {
    return "http://127.0.0.1:" + QString::number(port());
}

QCoro::Task<std::optional<QString>> OAuthLoopbackListener::waitForCode(int timeoutMs) {
    // Skips the wait when a redirect already ended the sign-in. A time-out resumes here too,
    // leaving _code empty.
    if (!_done) co_await qCoro(this, &OAuthLoopbackListener::finished, std::chrono::milliseconds(timeoutMs));
    _done = true;  // a redirect after the time-out is refused
    _server.close();
    co_return std::optional<QString>(_code);  // a copy: GCC 12 moves from a member named in co_return
}

void OAuthLoopbackListener::onNewConnection() {
    // Drains every queued connection, since one newConnection signal can stand for several.
    while (QTcpSocket* socket = _server.nextPendingConnection()) {
        _buffers.insert(socket, {});
        // The lambdas run with this listener as context, so they stop once it is destroyed.
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            _buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void OAuthLoopbackListener::onReadable(QTcpSocket* socket) {
    // operator[] inserts an empty buffer should the socket be missing.
    QByteArray& buffer = _buffers[socket];
    buffer += socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        // Without a blank line after 16 KiB, the request cannot be a redirect.
        if (buffer.size() > kMaxRequestBytes) answer(socket, 431, "Request too large.");
        return;
    }
    // "GET /?code=..&state=.. HTTP/1.1" splits into exactly three parts; anything else is refused.
    const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
    if (requestLine.size() != 3 || requestLine[0] != "GET") {
        answer(socket, 405, "Only the sign-in redirect is served here.");
        return;
    }
    if (_done) {
        answer(socket, 410, "This sign-in has already ended. Return to Quorvane and try again.");
        return;
    }
    const QUrlQuery query(QUrl::fromEncoded(requestLine[1]).query(QUrl::FullyEncoded));
    const QString state = query.queryItemValue(QString::fromUtf8("state"), QUrl::FullyDecoded);
    // An empty state is refused even when it would match, so a redirect with no state never
    // passes.
    if (state.isEmpty() || state != _expectedState) {
        answer(socket, 400, "This sign-in response does not belong to the running sign-in.");
        return;
    }
    const QString code = query.queryItemValue(QString::fromUtf8("code"), QUrl::FullyDecoded);
    // A declined or code-less redirect still ends the sign-in, with _code left empty, so
    // waitForCode yields none.
    if (query.hasQueryItem(QString::fromUtf8("error")) || code.isEmpty()) {
        answer(socket, 200, "Google Drive sign-in was not completed. You can close this window.");
    } else {
        _code = code;
        answer(socket, 200, "Google Drive is connected to Quorvane. You can close this window.");
    }
    _done = true;
    emit finished();
}

void OAuthLoopbackListener::answer(QTcpSocket* socket, int status, const QByteArray& text) {
    const QByteArray body = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Quorvane</title></head>"
                            "<body><p>" + QString::fromUtf8(text).toHtmlEscaped().toUtf8() + "</p></body></html>";
    // Every status other than 200 gets the reason text "Error".
    QByteArray reply = "HTTP/1.1 " + QByteArray::number(status) + (status == 200 ? " OK" : " Error") + "\r\n";
    reply += "Content-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nConnection: close\r\n";
    reply += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    // The answered socket outlives the listener until the browser has the whole page.
    _buffers.remove(socket);
    socket->disconnect(this);
    // Sockets start as children of the server, so without this the listener's destruction would
    // delete them before the page was sent.
    socket->setParent(nullptr);
    // Deletion is now tied to the socket itself, not to the listener.
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    socket->write(reply);
    socket->disconnectFromHost();
}

}  // namespace quorvane
