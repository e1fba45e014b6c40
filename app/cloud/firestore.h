// The document store over its public REST protocol. Paths are slash-separated collection and
// document ids ("admin_users/<uid>", "users/<uid>/deleted_notifications").
//
// Field values are store values: null, bool, int, double, text, bytes, lists, maps with text
// keys and date-times. Stored time stamps come back as local date-times with microsecond
// precision; a stored boolean comes back as a bool (so only a stored true reads as true).
// Requests carry the signed-in user's identity token. Failures throw FirestoreError with the
// service's status as a code ("permission-denied", "unauthenticated", "unavailable",
// "invalid-argument", "deadline-exceeded", "not-configured", ...).
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "cloud/cloud_error.h"
#include "cloud/config.h"
#include "cloud/http_transport.h"
#include "object/value.h"

namespace quorvane::cloud {

class Auth;

struct Document {
    QString id;  // the last segment of the document's path
    nestra::Value::Map data;
    friend bool operator==(const Document&, const Document&) = default;
};

// A query of one collection: an optional equality filter, an optional order and an optional
// limit, e.g. Query{"broadcast_notifications", {}, Query::Order{"createdAt", true}, 50}.
// (Constructors rather than an aggregate: g++ 12 destroys a braced aggregate argument of a
// coroutine twice.)
struct Query {
    struct Equal {
        QString field;
        nestra::Value value;
    };
    struct Order {
        QString field;
        bool descending = false;
    };
    Query(QString collectionPath, std::optional<Equal> whereEqual = {}, std::optional<Order> orderBy = {},
          std::optional<int> limit = {})
        : collectionPath(std::move(collectionPath)),
          whereEqual(std::move(whereEqual)),
          orderBy(std::move(orderBy)),
          limit(limit) {}

    QString collectionPath;
    std::optional<Equal> whereEqual;
    std::optional<Order> orderBy;
    std::optional<int> limit;
};

class QueryWatcher;

class Firestore {
public:
    // `auth` supplies identity tokens; it must outlive this object. Null: requests go unsigned.
    // `limits` bound every request's time (tests shorten them).
    Firestore(Config config, Auth* auth, HttpLimits limits = {});
    ~Firestore();
    Firestore(const Firestore&) = delete;
    Firestore& operator=(const Firestore&) = delete;

    // The document's fields, or none when it does not exist.
    QCoro::Task<std::optional<nestra::Value::Map>> getDocument(QString path);

    // Writes the document, creating it when missing. With merge only the given fields change and
    // the document's other fields stay; without, the document is replaced. Each field named in
    // serverTimestampFields is set to the service's time of the write (it need not be in fields).
    QCoro::Task<void> setDocument(QString path, nestra::Value::Map fields, bool merge,
                                  QStringList serverTimestampFields = {});

    // Every document of the collection, in the service's order (by id).
    QCoro::Task<std::vector<Document>> listDocuments(QString collectionPath);

    // The documents that match, in the query's order.
    QCoro::Task<std::vector<Document>> runQuery(Query query);

    // A live view of the query: the watcher runs it at once and then every `intervalMs`, and
    // signals each result that differs from the one before (the first always), or the failure.
    // The service's change stream is not used; polling stands in for it.
    static constexpr int kDefaultWatchIntervalMs = 10000;
    QueryWatcher* watch(Query query, QObject* parent, int intervalMs = kDefaultWatchIntervalMs);

private:
    QCoro::Task<HttpResponse> request(QByteArray method, QString url, QByteArray body);
    QString documentsRoot() const;  // projects/<id>/databases/(default)/documents
    void requireConfigured() const;

    Config _config;
    Auth* _auth;
    std::unique_ptr<HttpTransport> _http;
};

class QueryWatcher : public QObject {
    Q_OBJECT
public:
    QueryWatcher(Firestore& firestore, Query query, int intervalMs, QObject* parent);
    ~QueryWatcher() override;
    // The latest result, or none before the first one arrives.
    const std::optional<std::vector<Document>>& latest() const { return _latest; }

signals:
    void snapshot(const std::vector<quorvane::cloud::Document>& documents);
    void failed(const QString& message);

private:
    void poll();
    QCoro::Task<void> runOnce();

    Firestore& _firestore;
    Query _query;
    QTimer _timer;
    bool _running = false;
    std::optional<std::vector<Document>> _latest;
    std::shared_ptr<bool> _alive;
};

}  // namespace quorvane::cloud
