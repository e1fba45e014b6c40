// The loopback end of an OAuth sign-in for installed applications: a one-shot HTTP listener on
// 127.0.0.1 that the browser is redirected to with the authorisation code. Only a redirect that
// carries the `state` this sign-in sent is taken; any other request (a stray page load, a forged
// redirect from another page) is answered 400 and the listener goes on waiting.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include <optional>

#include <qcoro/qcorotask.h>

class QTcpSocket;

namespace quorvane {

class OAuthLoopbackListener : public QObject {
    Q_OBJECT
public:
    // Listens on 127.0.0.1:`port` (0: a port the system picks) for a redirect carrying
    // `expectedState`. Raises AppError when the port cannot be opened.
    OAuthLoopbackListener(quint16 port, QString expectedState);
    ~OAuthLoopbackListener() override;

    quint16 port() const { return _port; }
    // "http://127.0.0.1:<port>", the redirect address to send with the consent request.
    QString redirectUri() const;

    // The authorisation code, or none when the user declined (the redirect carries an "error")
    // or no valid redirect came within `timeoutMs`.
    QCoro::Task<std::optional<QString>> waitForCode(int timeoutMs);

signals:
    void finished();

private:
    void onNewConnection();
    void onReadable(QTcpSocket* socket);
    void answer(QTcpSocket* socket, int status, const QByteArray& text);

    QTcpServer _server;
    quint16 _port = 0;  // kept: the server forgets it once closed
    QString _expectedState;
    QHash<QTcpSocket*, QByteArray> _buffers;
    bool _done = false;
    std::optional<QString> _code;
};

}  // namespace quorvane
