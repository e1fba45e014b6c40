// A small HTTP/1.1 server on 127.0.0.1 (port chosen by the system) for tests of HTTP clients:
// it records every request and answers from a script (a handler, or a queue of replies).
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTcpServer>
#include <QUrlQuery>
#include <deque>
#include <functional>

namespace quorvane::testing {

struct RecordedRequest {
    QByteArray method;
    QByteArray target;  // as sent: the path with its query, still percent-encoded
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArray path() const;          // the target before "?", still encoded
    QUrlQuery query() const;          // the target's query
    QByteArray header(const QByteArray& name) const;  // case-insensitive; empty when absent
    bool hasHeader(const QByteArray& name) const;
};

struct FakeReply {
    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    // Keep the connection open and never answer (for time-out tests); with `partial`, stop after
    // that much of the body and keep the connection open.
    bool hang = false;
    // Close the connection without answering.
    bool drop = false;
    // Send only this many bytes of the body (the headers announce all of it), then close the
    // connection (or keep it open, with `hang`). Negative: the whole body.
    qsizetype partial = -1;
    // Send the body in pieces of this many bytes, one every `dripIntervalMs` (0: all at once).
    qsizetype dripBytes = 0;
    int dripIntervalMs = 0;

    static FakeReply json(int status, const QByteArray& body);
    static FakeReply json(const QByteArray& body) { return json(200, body); }
};

class FakeHttpServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<FakeReply(const RecordedRequest&)>;

    FakeHttpServer();
    ~FakeHttpServer() override;

    // "http://127.0.0.1:<port>"
    QString baseUrl() const;
    quint16 port() const;

    // Answers every request; takes precedence over the queue.
    void setHandler(Handler handler);
    // Replies given in order to requests while no handler is set; 404 when the queue is empty.
    void enqueue(FakeReply reply);

    const QList<RecordedRequest>& requests() const { return _requests; }
    const RecordedRequest& lastRequest() const { return _requests.last(); }
    void clearRequests() { _requests.clear(); }

    // Stops listening (new connections are refused) and drops open connections.
    void close();

private:
    void onNewConnection();
    void onReadable(class QTcpSocket* socket);
    void answer(QTcpSocket* socket, const FakeReply& reply);
    void closeAfterWriting(QTcpSocket* socket);

    QTcpServer _server;
    Handler _handler;
    std::deque<FakeReply> _queue;
    QList<RecordedRequest> _requests;
    QHash<QTcpSocket*, QByteArray> _buffers;
};

}  // namespace quorvane::testing
