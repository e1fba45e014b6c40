// An in-memory document store that answers the cloud document service's REST requests:
// reading documents, committing writes (merge masks and server time stamps), listing a
// collection, and queries (answered with no documents). Serves the local stand-in program.
#pragma once

#include "support/fake_http_server.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <map>

namespace quorvane::testing {

inline QByteArray toJson(const QJsonValue& v) {
    return v.isArray() ? QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact)
                       : QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
}

inline FakeReply error(int status, const char* code, const QString& message) {
    QJsonObject e{{"code", status}, {"status", code}, {"message", message}};
    return FakeReply::json(status, toJson(QJsonObject{{"error", e}}));
}

class DocumentStore {
public:
    FakeReply handle(const RecordedRequest& r) {
        const QString path = QUrl::fromPercentEncoding(r.path());
        const qsizetype at = path.indexOf("/documents");
        if (!path.startsWith("/v1/projects/") || at < 0) return error(404, "NOT_FOUND", "Unknown route " + path);
        const QString root = path.mid(4, at - 4 + 10);  // projects/<id>/databases/(default)/documents
        const QString rest = path.mid(at + 10);
        if (r.method == "POST" && rest == ":commit") return commit(r.body);
        if (r.method == "POST" && rest.endsWith(":runQuery"))
            return FakeReply::json(toJson(QJsonArray{QJsonObject{{"readTime", now()}}}));
        if (r.method == "GET" && rest.startsWith("/")) {
            const QString docPath = rest.mid(1);
            if (docPath.count('/') % 2 == 1) return get(root, docPath);
            return list(root, docPath);
        }
        return error(400, "INVALID_ARGUMENT", "Unsupported request " + QString(r.method) + " " + path);
    }

private:
    static QString now() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs); }

    FakeReply get(const QString& root, const QString& docPath) {
        auto it = _docs.find(docPath);
        if (it == _docs.end()) return error(404, "NOT_FOUND", "No document to read: " + docPath);
        return FakeReply::json(toJson(document(root, docPath, it->second)));
    }

    FakeReply list(const QString& root, const QString& collection) {
        QJsonArray docs;
        for (const auto& [p, fields] : _docs)
            if (p.startsWith(collection + "/") && p.count('/') == collection.count('/') + 1)
                docs.append(document(root, p, fields));
        return FakeReply::json(toJson(QJsonObject{{"documents", docs}}));
    }

    static QJsonObject document(const QString& root, const QString& p, const QJsonObject& fields) {
        return QJsonObject{{"name", root + "/" + p}, {"fields", fields}, {"createTime", now()}, {"updateTime", now()}};
    }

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
            for (const QJsonValue& t : write.value("updateTransforms").toArray())
                fields.insert(t.toObject().value("fieldPath").toString().remove('`'),
                              QJsonObject{{"timestampValue", now()}});
            _docs[docPath] = fields;
            results.append(QJsonObject{{"updateTime", now()}});
        }
        return FakeReply::json(toJson(QJsonObject{{"writeResults", results}, {"commitTime", now()}}));
    }

    std::map<QString, QJsonObject> _docs;
};

}  // namespace quorvane::testing
