// An in-memory document store that answers the cloud document service's REST requests:
// reading documents, committing writes (merge masks and server time stamps), listing a
// collection, and queries of one collection (an equality filter, one order, a limit). Serves
// the local stand-in program and the tests that need a document service with state.
#pragma once

#include "support/fake_http_server.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <algorithm>
#include <map>
#include <vector>

namespace quorvane::testing {

// Serialises an array or an object as compact JSON; any other value, such as a bare number, comes
// out as an empty object.
inline QByteArray toJson(const QJsonValue& v) {
    return v.isArray() ? QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact)
                       : QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
}

// Builds the service's error body, {"error": {"code": status, "status": code, "message":
// message}}, and uses `status` as the HTTP status as well.
inline FakeReply error(int status, const char* code, const QString& message) {
    QJsonObject e{{"code", status}, {"status", code}, {"message", message}};
    return FakeReply::json(status, toJson(QJsonObject{{"error", e}}));
}

// Keeps documents by their path under the documents root, such as "users/u1", with fields in the
// service's typed JSON form (e.g. {"name": {"stringValue": "x"}}). Nothing persists beyond the
// object.
class DocumentStore {
public:
    // Puts or replaces a document directly (fields in the service's JSON form), or removes it.
    void put(const QString& docPath, const QJsonObject& fields) { _docs[docPath] = fields; }
    void remove(const QString& docPath) { _docs.erase(docPath); }
    // A missing admin_users/{uid} document reads as {isAdmin: true}: every local user is an
    // administrator (scripts/run offers it to try the admin panel without a cloud project).
    void setEveryoneAdmin(bool on) { _everyoneAdmin = on; }

    // Routes on the decoded path. For "/v1/projects/p/databases/(default)/documents/users/u1",
    // `at` points at "/documents", `root` skips "/v1/" (4 characters) and runs through "documents"
    // (10 more), giving "projects/p/databases/(default)/documents", and `rest` is "/users/u1".
    FakeReply handle(const RecordedRequest& r) {
        const QString path = QUrl::fromPercentEncoding(r.path());
        const qsizetype at = path.indexOf("/documents");
        if (!path.startsWith("/v1/projects/") || at < 0) return error(404, "NOT_FOUND", "Unknown route " + path);
        const QString root = path.mid(4, at - 4 + 10);  // projects/<id>/databases/(default)/documents
        const QString rest = path.mid(at + 10);
        if (r.method == "POST" && rest == ":commit") return commit(r.body);
        if (r.method == "POST" && rest.endsWith(":runQuery")) return query(root, rest, r.body);
        if (r.method == "GET" && rest.startsWith("/")) {
            const QString docPath = rest.mid(1);
            // A document path has an odd number of slashes ("users/u1"). A collection path has an
            // even number ("users", "users/u1/orders") and is listed instead.
            if (docPath.count('/') % 2 == 1) return get(root, docPath);
            return list(root, docPath);
        }
        return error(400, "INVALID_ARGUMENT", "Unsupported request " + QString(r.method) + " " + path);
    }

private:
    // Every time field comes from here, so create and update times in replies are the time of the
    // reply, not of the write.
    static QString now() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs); }

    FakeReply get(const QString& root, const QString& docPath) {
        auto it = _docs.find(docPath);
        // The admin fallback applies only when no document is stored; a stored admin_users
        // document, even one with isAdmin false, is returned as it is.
        if (it == _docs.end() && _everyoneAdmin && docPath.startsWith("admin_users/"))
            return FakeReply::json(toJson(document(root, docPath, QJsonObject{{"isAdmin", QJsonObject{{"booleanValue", true}}}})));
        if (it == _docs.end()) return error(404, "NOT_FOUND", "No document to read: " + docPath);
        return FakeReply::json(toJson(document(root, docPath, it->second)));
    }

    // Lists only direct children: "users/u1/orders/o1" has one slash too many to appear under
    // "users". Results come in path order, all at once, with no paging.
    FakeReply list(const QString& root, const QString& collection) {
        QJsonArray docs;
        for (const auto& [p, fields] : _docs)
            if (p.startsWith(collection + "/") && p.count('/') == collection.count('/') + 1)
                docs.append(document(root, p, fields));
        return FakeReply::json(toJson(QJsonObject{{"documents", docs}}));
    }

    // Orders two field values of the same kind (time stamps in one UTC form compare as text).
    static bool before(const QJsonObject& a, const QJsonObject& b) {
        if (a.contains("integerValue") || a.contains("doubleValue")) {
            const auto number = [](const QJsonObject& v) {
                return v.contains("doubleValue") ? v.value("doubleValue").toDouble()
                                                 : v.value("integerValue").toString().toDouble();
            };
            return number(a) < number(b);
        }
        const auto text = [](const QJsonObject& v) {
            return v.value("timestampValue").toString() + v.value("stringValue").toString();
        };
        return text(a) < text(b);
    }

    // Strips ":runQuery" from `rest` to get the parent. "/users/u1:runQuery" with collectionId
    // "orders" queries "users/u1/orders", and a bare ":runQuery" queries "orders" at the root.
    // Only the first `from` entry and the first `orderBy` entry are read.
    FakeReply query(const QString& root, const QString& rest, const QByteArray& body) {
        const QJsonObject q = QJsonDocument::fromJson(body).object().value("structuredQuery").toObject();
        QString parent = rest.left(rest.size() - QString(":runQuery").size());
        if (parent.startsWith("/")) parent = parent.mid(1);
        const QString collection = (parent.isEmpty() ? QString() : parent + "/") +
                                   q.value("from").toArray().at(0).toObject().value("collectionId").toString();
        // Only a single fieldFilter is read, and it is treated as equality whatever its op. Any
        // other `where` leaves `filterField` empty, so nothing is filtered.
        const QJsonObject filter = q.value("where").toObject().value("fieldFilter").toObject();
        const QString filterField = filter.value("field").toObject().value("fieldPath").toString().remove('`');
        const QJsonArray orders = q.value("orderBy").toArray();
        const QString orderField =
            orders.isEmpty() ? QString() : orders.at(0).toObject().value("field").toObject().value("fieldPath").toString().remove('`');
        const bool descending = !orders.isEmpty() && orders.at(0).toObject().value("direction").toString() == "DESCENDING";

        std::vector<std::pair<QString, QJsonObject>> found;
        for (const auto& [p, fields] : _docs) {
            if (!p.startsWith(collection + "/") || p.count('/') != collection.count('/') + 1) continue;
            // Compares whole typed values, so {"integerValue": "3"} matches only that exact form
            // and not {"doubleValue": 3}.
            if (!filterField.isEmpty() && fields.value(filterField) != filter.value("value")) continue;
            if (!orderField.isEmpty() && !fields.contains(orderField)) continue;  // as the service does
            found.emplace_back(p, fields);
        }
        if (!orderField.isEmpty()) {
            // The sort is stable, so documents whose ordering values tie keep their path order.
            // Descending order swaps the arguments of `before`.
            std::stable_sort(found.begin(), found.end(), [&](const auto& a, const auto& b) {
                const QJsonObject x = a.second.value(orderField).toObject(), y = b.second.value(orderField).toObject();
                return descending ? before(y, x) : before(x, y);
            });
        }
        // A limit of 0 empties the result.
        if (q.contains("limit") && found.size() > size_t(q.value("limit").toInt())) found.resize(q.value("limit").toInt());
        QJsonArray results;
        for (const auto& [p, fields] : found)
            results.append(QJsonObject{{"document", document(root, p, fields)}, {"readTime", now()}});
        // With no match the reply still holds one element, carrying only readTime.
        if (results.isEmpty()) results.append(QJsonObject{{"readTime", now()}});
        return FakeReply::json(toJson(results));
    }

    static QJsonObject document(const QString& root, const QString& p, const QJsonObject& fields) {
        return QJsonObject{{"name", root + "/" + p}, {"fields", fields}, {"createTime", now()}, {"updateTime", now()}};
    }

    // Each write must carry an `update`; one without it has an empty name, and the commit answers
    // 400. The path starts after "/documents/" (11 characters).
    FakeReply commit(const QByteArray& body) {
        const QJsonArray writes = QJsonDocument::fromJson(body).object().value("writes").toArray();
        QJsonArray results;
        for (const QJsonValue& w : writes) {
            const QJsonObject write = w.toObject();
            const QJsonObject update = write.value("update").toObject();
            const QString name = update.value("name").toString();
            const qsizetype at = name.indexOf("/documents/");
            if (at < 0) return error(400, "INVALID_ARGUMENT", "Bad document name " + name);
            const QString docPath = name.mid(at + 11);
            QJsonObject fields = update.value("fields").toObject();
            // With a mask, the write starts from the stored document (an empty one if absent) and
            // sets or removes only the masked fields. Fields sent but not masked are dropped.
            // Without a mask, the sent fields replace the document.
            if (write.contains("updateMask")) {
                QJsonObject merged = _docs[docPath];
                for (const QJsonValue& f : write.value("updateMask").toObject().value("fieldPaths").toArray()) {
                    const QString key = f.toString().remove('`');
                    if (fields.contains(key))
                        merged.insert(key, fields.value(key));
                    else
                        merged.remove(key);
                }
                fields = merged;
            }
            // Every transform sets its field to the current time, whatever the kind of transform.
            for (const QJsonValue& t : write.value("updateTransforms").toArray())
                fields.insert(t.toObject().value("fieldPath").toString().remove('`'),
                              QJsonObject{{"timestampValue", now()}});
            _docs[docPath] = fields;
            // Yields one write result per write, in the order sent.
            results.append(QJsonObject{{"updateTime", now()}});
        }
        return FakeReply::json(toJson(QJsonObject{{"writeResults", results}, {"commitTime", now()}}));
    }

    std::map<QString, QJsonObject> _docs;
    bool _everyoneAdmin = false;
};

}  // namespace quorvane::testing
