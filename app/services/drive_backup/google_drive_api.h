// The few Google Drive v3 REST operations the backup uses: files list with a query, folder
// creation, multipart upload, media download and the account query. Every request goes through
// the authorising client; a refusal raises an error with Drive's own text.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "cloud/json_support.h"

namespace quorvane {

class DriveHttpClient;

struct DriveFile {
    QString id;
    QString name;
    QString mimeType;
    QString createdTime;   // RFC 3339 as Drive writes it; may be empty
    QString modifiedTime;
    qint64 size = -1;      // -1: not given
};

struct DriveListRequest {
    QString query;
    QString orderBy;  // empty: none
    int pageSize = 10;
    QString fields;
};

class DriveApi {
public:
    // `baseUrl` is Drive's host ("https://www.googleapis.com"; a loopback fake in tests).
    DriveApi(std::shared_ptr<DriveHttpClient> client, QString baseUrl);

    // Files of the user's Drive ("spaces" = "drive") matching the request.
    QCoro::Task<QList<DriveFile>> list(DriveListRequest request);
    // Creates a file without content (a folder) from its metadata.
    QCoro::Task<DriveFile> create(cloud::Json metadata, QString fields);
    // Creates a file with content in one multipart upload.
    QCoro::Task<DriveFile> upload(cloud::Json metadata, QByteArray content, QByteArray contentType, QString fields);
    // The file's whole content. The reply is bounded by the transport's largest reply.
    QCoro::Task<QByteArray> download(QString fileId);
    // The account's "about" record with the given fields.
    QCoro::Task<cloud::Json> about(QString fields);

private:
    QString _base;
    std::shared_ptr<DriveHttpClient> _client;
};

// Escapes a text for a single-quoted literal of a Drive query.
QString driveQueryLiteral(const QString& text);

}  // namespace quorvane
