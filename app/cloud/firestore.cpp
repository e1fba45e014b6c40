/*
 * Sends the document service's REST requests and turns their replies into Documents or
 * FirestoreErrors. Each public operation first checks that a project id is configured and that the
 * path's segment count fits: even for a document, odd for a collection. It then goes through
 * request, which signs the call with a fresh bearer token and maps transport failures to service
 * codes. QueryWatcher reruns runQuery on a timer, never two runs at once. It shares an alive flag
 * with its pending run, so a run that finishes after the watcher is gone touches nothing.
 */
#include "cloud/firestore.h"

#include <QPointer>
#include <QUrl>
#include <QUrlQuery>
#include <set>

#include "cloud/auth.h"
#include "cloud/firestore_value.h"
#include "cloud/http_transport.h"
#include "cloud/service_support.h"
#include "util/log.h"

namespace quorvane::cloud {

namespace {

using nestra::Value;

const QString kServiceName = QString::fromUtf8("The document service");
// A page of a collection listing; the service caps pages at 300 documents.
constexpr int kListPageSize = 300;
// A listing that goes on for longer than this is not a collection this application keeps.
constexpr int kMaxListPages = 1000;

// A field path for update masks and transforms: plain names as they are, others in backquotes.
std::string fieldPath(const std::string& name) {
    // A simple name is non-empty, does not start with a digit, and uses only ASCII letters, digits
    // and underscores. "createdAt" stays as is, while "2fa" becomes `2fa`, "my-field" becomes
    // `my-field` and an empty name becomes ``. Backquotes and backslashes inside are escaped with
    // a backslash.
    bool simple = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
    for (char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) {
            simple = false;
        }
    }
    if (simple) return name;
    std::string quoted = "`";
    for (char c : name) {
        if (c == '`' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "`";
}

// The leaf paths of a merge: nested maps merge field by field, as a merging write expects.
void maskPaths(const Value::Map& fields, const std::string& prefix, const std::set<std::string>& skip,
               Json& out) {
    // Example: {"a": {"b": 1, "c": {}}, "d": 2} gives a.b, a.c and d. An empty map is a leaf, so
    // it is written whole rather than dropped from the mask. The caller fills skip with whole
    // quoted names, so it only matches top-level fields.
    for (const auto& [key, value] : fields) {
        if (!key.isString()) continue;  // toFirestoreFields refuses these
        const std::string path = prefix + fieldPath(key.asString());
        if (skip.count(path)) continue;
        if (value.isMap() && !value.asMap().empty()) {
            maskPaths(value.asMap(), path + ".", skip, out);
        } else {
            out.push_back(path);
        }
    }
}

Document documentFrom(const Json& json) {
    const auto name = stringAt(json, "name");
    if (!name || name->empty()) {
        throw FirestoreError(QString::fromUtf8("internal"), QString::fromUtf8("The document service sent a document without a name."));
    }
    Document document;
    const QString full = qstr(*name);
    // The id is whatever follows the last slash of the full resource name, e.g. "u1" from
    // ".../documents/users/u1". A document with no fields key decodes to an empty map.
    document.id = full.section(QLatin1Char('/'), -1);
    const auto fields = json.find("fields");
    if (fields != json.end()) document.data = fromFirestoreFields(*fields);
    return document;
}

// Timeouts, oversized replies and insecure connections each get their own code; every other
// transport failure is reported as unavailable.
[[noreturn]] void rethrowTransport(const TransportError& e) {
    using Kind = TransportError::Kind;
    QString code = QString::fromUtf8("unavailable");
    if (e.kind() == Kind::Timeout) code = QString::fromUtf8("deadline-exceeded");
    if (e.kind() == Kind::TooLarge) code = QString::fromUtf8("resource-exhausted");
    if (e.kind() == Kind::Insecure) code = QString::fromUtf8("failed-precondition");
    throw FirestoreError(code, QString::fromStdString(e.what()));
}

Json readReply(const HttpResponse& response) {
    try {
        return parseJson(response.body, "The document service's reply");
    } catch (const FormatError& e) {
        throw FirestoreError(QString::fromUtf8("internal"), QString::fromStdString(e.what()));
    }
}

}  // namespace

Firestore::Firestore(Config config, Auth* auth, HttpLimits limits)
    : _config(std::move(config)), _auth(auth), _http(std::make_unique<HttpTransport>(limits)) {}

Firestore::~Firestore() = default;

void Firestore::requireConfigured() const {
    if (_config.project.projectId.isEmpty()) {
        throw FirestoreError(kNotConfigured,
                             QString::fromUtf8("The cloud project is not configured (no project id in the "
                                            "config file), so cloud documents cannot be used."));
    }
}

QString Firestore::documentsRoot() const {
    // The project id is percent-encoded here because this root is spliced into URLs. The commit
    // body in setDocument builds its resource name from the raw id instead.
    return "projects/" + QString::fromLatin1(QUrl::toPercentEncoding(_config.project.projectId)) +
           "/databases/(default)/documents";
}

QCoro::Task<HttpResponse> Firestore::request(QByteArray method, QString url, QByteArray body) {
    HttpHeaders headers;
    std::optional<QByteArray> authorization;
    try {
        // A token is fetched for every request. A network failure while getting it maps to
        // unavailable; any other sign-in error maps to unauthenticated.
        authorization = co_await bearerToken(_auth);
    } catch (const AuthError& e) {
        throw FirestoreError(e.code() == QLatin1String("network-request-failed") ? QString::fromUtf8("unavailable")
                                                                                 : QString::fromUtf8("unauthenticated"),
                             e.message());
    }
    if (authorization) headers.append(qMakePair(QByteArray("Authorization"), *authorization));
    // GET callers pass a default-constructed, null array, so only requests with a body declare
    // JSON content.
    if (!body.isNull()) headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    try {
        // The callers have already percent-encoded the URL, so it is parsed strictly rather than
        // encoded again. rethrowTransport never returns, so no value is needed after the catch.
        co_return co_await _http->send(method, QUrl::fromEncoded(url.toUtf8(), QUrl::StrictMode), headers, body);
    } catch (const TransportError& e) {
        rethrowTransport(e);
    }
}

QCoro::Task<std::optional<Value::Map>> Firestore::getDocument(QString path) {
    requireConfigured();
    const QStringList segments = pathSegments(path, "document");
    // "users/u1" (two segments) names a document, while "users" or "users/u1/notes" (odd counts)
    // name a collection.
    if (segments.size() % 2 != 0) {
        throw ArgumentError("Invalid document path \"" + path.toStdString() + "\": it names a collection.");
    }
    const HttpResponse response =
        co_await request("GET", _config.firestoreUrl() + "/v1/" + documentsRoot() + "/" + encodedPath(segments), {});
    // A missing document is a normal answer, not an error; every other non-200 status becomes a
    // FirestoreError carrying the service's code.
    if (response.status == 404) co_return std::nullopt;
    if (response.status != 200) {
        const ServiceFailure failure = failureFromResponse(response, kServiceName);
        throw FirestoreError(failure.code, failure.message);
    }
    const Json json = readReply(response);
    try {
        co_return documentFrom(json).data;
    } catch (const FormatError& e) {
        throw FirestoreError(QString::fromUtf8("internal"), QString::fromStdString(e.what()));
    }
}

QCoro::Task<void> Firestore::setDocument(QString path, Value::Map fields, bool merge,
                                         QStringList serverTimestampFields) {
    requireConfigured();
    const QStringList segments = pathSegments(path, "document");
    if (segments.size() % 2 != 0) {
        throw ArgumentError("Invalid document path \"" + path.toStdString() + "\": it names a collection.");
    }
    std::set<std::string> transformed;
    Json transforms = Json::array();
    for (const QString& field : serverTimestampFields) {
        const std::string p = fieldPath(field.toStdString());
        // Duplicate names in serverTimestampFields produce one transform, e.g. {"updatedAt",
        // "updatedAt"} yields a single entry.
        if (!transformed.insert(p).second) continue;
        transforms.push_back(Json{{"fieldPath", p}, {"setToServerValue", "REQUEST_TIME"}});
    }
    // A field that the server stamps is not also written from here.
    Value::Map written;
    for (const auto& [key, value] : fields) {
        if (key.isString() && transformed.count(fieldPath(key.asString()))) continue;
        written.set(key, value);
    }

    const std::string root = sstr("projects/" + _config.project.projectId + "/databases/(default)/documents");
    Json update = Json::object();
    update["name"] = root + "/" + sstr(segments.join(QLatin1Char('/')));
    update["fields"] = toFirestoreFields(written);
    Json write = Json::object();
    write["update"] = std::move(update);
    // With merge, the mask names the written leaves and leaves out stamped fields, which the
    // transform sets on its own. Without a mask, the commit replaces the whole document.
    if (merge) {
        Json paths = Json::array();
        maskPaths(written, "", transformed, paths);
        write["updateMask"] = Json{{"fieldPaths", std::move(paths)}};
    }
    if (!transforms.empty()) write["updateTransforms"] = std::move(transforms);
    Json body = Json::object();
    // The fields and the stamps are sent as one write in one commit.
    body["writes"] = Json::array({std::move(write)});

    const HttpResponse response =
        co_await request("POST", _config.firestoreUrl() + "/v1/" + documentsRoot() + ":commit", toBytes(body));
    if (response.status != 200) {
        const ServiceFailure failure = failureFromResponse(response, kServiceName);
        throw FirestoreError(failure.code, failure.message);
    }
}

QCoro::Task<std::vector<Document>> Firestore::listDocuments(QString collectionPath) {
    requireConfigured();
    const QStringList segments = pathSegments(collectionPath, "collection");
    if (segments.size() % 2 != 1) {
        throw ArgumentError("Invalid collection path \"" + collectionPath.toStdString() + "\": it names a document.");
    }
    std::vector<Document> documents;
    QString pageToken;
    // With 300 documents per page and at most 1000 requests, a listing stops with
    // resource-exhausted once it would pass 300,000 documents.
    for (int page = 0;; ++page) {
        if (page == kMaxListPages) {
            throw FirestoreError(QString::fromUtf8("resource-exhausted"),
                                 QString::fromUtf8("The collection is too large to be read at once."));
        }
        QUrlQuery query;
        query.addQueryItem(QString::fromUtf8("pageSize"), QString::number(kListPageSize));
        if (!pageToken.isEmpty()) {
            query.addQueryItem(QString::fromUtf8("pageToken"), QString::fromLatin1(QUrl::toPercentEncoding(pageToken)));
        }
        const HttpResponse response =
            co_await request("GET",
                             _config.firestoreUrl() + "/v1/" + documentsRoot() + "/" + encodedPath(segments) + "?" +
                                 query.toString(QUrl::FullyEncoded),
                             {});
        if (response.status != 200) {
            const ServiceFailure failure = failureFromResponse(response, kServiceName);
            throw FirestoreError(failure.code, failure.message);
        }
        const Json json = readReply(response);
        if (!json.is_object()) {
            throw FirestoreError(QString::fromUtf8("internal"), QString::fromUtf8("The document service sent an unexpected reply."));
        }
        try {
            const auto list = json.find("documents");
            if (list != json.end()) {
                if (!list->is_array()) throw FormatError("the documents are not a list");
                for (const auto& item : *list) documents.push_back(documentFrom(item));
            }
        } catch (const FormatError& e) {
            throw FirestoreError(QString::fromUtf8("internal"), QString::fromStdString(e.what()));
        }
        // An absent or empty nextPageToken ends the listing. A token equal to the one just sent
        // would fetch the same page forever, so it is treated as an error.
        const QString next = qstr(stringAt(json, "nextPageToken").value_or(std::string()));
        if (next.isEmpty()) break;
        if (next == pageToken) {
            throw FirestoreError(QString::fromUtf8("internal"), QString::fromUtf8("The document service repeated a page."));
        }
        pageToken = next;
    }
    co_return documents;
}

QCoro::Task<std::vector<Document>> Firestore::runQuery(Query query) {
    requireConfigured();
    const QStringList segments = pathSegments(query.collectionPath, "collection");
    if (segments.size() % 2 != 1) {
        throw ArgumentError("Invalid collection path \"" + query.collectionPath.toStdString() +
                            "\": it names a document.");
    }
    if (query.limit && *query.limit < 0) throw ArgumentError("A query's limit must not be negative.");

    Json structured = Json::object();
    structured["from"] = Json::array({Json{{"collectionId", sstr(segments.last())}}});
    if (query.whereEqual) {
        const Json field = Json{{"fieldPath", fieldPath(sstr(query.whereEqual->field))}};
        // A null value is matched with the unary IS_NULL filter instead of an EQUAL comparison.
        if (query.whereEqual->value.isNull()) {
            structured["where"] = Json{{"unaryFilter", Json{{"op", "IS_NULL"}, {"field", field}}}};
        } else {
            structured["where"] = Json{{"fieldFilter", Json{{"field", field},
                                                             {"op", "EQUAL"},
                                                             {"value", toFirestoreValue(query.whereEqual->value)}}}};
        }
    }
    if (query.orderBy) {
        structured["orderBy"] = Json::array({Json{{"field", Json{{"fieldPath", fieldPath(sstr(query.orderBy->field))}}},
                                                  {"direction", query.orderBy->descending ? "DESCENDING" : "ASCENDING"}}});
    }
    if (query.limit) structured["limit"] = *query.limit;
    Json body = Json::object();
    body["structuredQuery"] = std::move(structured);

    // A sub-collection is queried under its parent document.
    QString parent = documentsRoot();
    // Example: "users/u1/deleted_notifications" is queried under .../documents/users/u1, while a
    // one-segment path is queried directly under the documents root.
    if (segments.size() > 1) parent += "/" + encodedPath(segments.mid(0, segments.size() - 1));
    const HttpResponse response =
        co_await request("POST", _config.firestoreUrl() + "/v1/" + parent + ":runQuery", toBytes(body));
    if (response.status != 200) {
        const ServiceFailure failure = failureFromResponse(response, kServiceName);
        throw FirestoreError(failure.code, failure.message);
    }
    const Json json = readReply(response);
    if (!json.is_array()) {
        throw FirestoreError(QString::fromUtf8("internal"), QString::fromUtf8("The document service sent an unexpected reply."));
    }
    std::vector<Document> documents;
    try {
        for (const auto& item : json) {
            if (!item.is_object()) throw FormatError("a query result is not an object");
            const auto error = item.find("error");
            if (error != item.end()) {
                // An error inside the result stream is rewrapped as a 500 reply with the error as
                // its body, so failureFromResponse reads its code and message as for any failed
                // request.
                HttpResponse failed = response;  // with the request's secrets
                failed.status = 500;
                failed.body = toBytes(Json{{"error", *error}});
                const ServiceFailure failure = failureFromResponse(failed, kServiceName);
                throw FirestoreError(failure.code, failure.message);
            }
            const auto document = item.find("document");
            if (document != item.end()) documents.push_back(documentFrom(*document));
        }
    } catch (const FormatError& e) {
        throw FirestoreError(QString::fromUtf8("internal"), QString::fromStdString(e.what()));
    }
    co_return documents;
}

QueryWatcher* Firestore::watch(Query query, QObject* parent, int intervalMs) {
    // The watcher keeps a reference to this object, so this Firestore must outlive it; the
    // watcher's own lifetime follows its Qt parent.
    return new QueryWatcher(*this, std::move(query), intervalMs, parent);
}

QueryWatcher::QueryWatcher(Firestore& firestore, Query query, int intervalMs, QObject* parent)
    : QObject(parent), _firestore(firestore), _query(std::move(query)), _alive(std::make_shared<bool>(true)) {
    // A non-positive interval is raised to 1 ms. The first run is posted with zero delay rather
    // than started here, so it happens once control returns to the event loop and the caller can
    // connect to the signals first.
    _timer.setInterval(std::max(intervalMs, 1));
    connect(&_timer, &QTimer::timeout, this, &QueryWatcher::poll);
    _timer.start();
    QTimer::singleShot(0, this, &QueryWatcher::poll);
}

// A run that is still waiting holds its own copy of this flag and checks it when it resumes, so it
// does not touch the destroyed watcher.
QueryWatcher::~QueryWatcher() { *_alive = false; }

void QueryWatcher::poll() {
    if (_running) return;  // the previous run is still waiting for its answer
    // The returned task is not awaited; the run carries on by itself after its first suspension.
    runOnce();
}

QCoro::Task<void> QueryWatcher::runOnce() {
    const std::shared_ptr<bool> alive = _alive;
    _running = true;
    std::optional<QString> failure;
    try {
        std::vector<Document> documents = co_await _firestore.runQuery(_query);
        // This check comes before any member is touched, because the watcher may have been
        // destroyed during the wait.
        if (!*alive) co_return;
        _running = false;
        // Documents are compared field by field, so an identical rerun emits nothing: for results
        // [A] then [A], only the first run emits snapshot.
        if (!_latest || *_latest != documents) {
            _latest = std::move(documents);
            emit snapshot(*_latest);
        }
    } catch (const std::exception& e) {
        failure = QString::fromStdString(e.what());
    } catch (...) {
        failure = QString::fromUtf8("The query failed.");
    }
    // After a failure the pending flag is cleared so the next tick runs again; a failure that
    // arrives after destruction is dropped.
    if (!failure || !*alive) co_return;
    _running = false;
    // The next good answer is delivered again even if it equals the last one.
    _latest.reset();
    emit failed(*failure);
}

}  // namespace quorvane::cloud
