// File storage: upload bytes to an object path in the project's bucket, then ask for the
// object's download address (a long-lived URL carrying the object's download token). Requests
// carry the signed-in user's identity token. Failures throw StorageError ("unauthorized",
// "object-not-found", "quota-exceeded", "network-request-failed", "not-configured", ...).
#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

#include <qcoro/qcorotask.h>

#include "cloud/cloud_error.h"
#include "cloud/config.h"
#include "cloud/http_transport.h"

namespace quorvane::cloud {

class Auth;

class Storage {
public:
    // `limits` bound every request's time (tests shorten them). Uploads are transfers: they may
    // take as long as they keep moving.
    Storage(Config config, Auth* auth, HttpLimits limits = {});
    ~Storage();
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    // Uploads the bytes to the path ("admin_broadcast_images/<uid>/<ms>.jpg") with the content
    // type; completes when the object is stored.
    QCoro::Task<void> putBytes(QString path, QByteArray bytes, QString contentType);
    // The download address of a stored object.
    QCoro::Task<QString> downloadUrl(QString path);

private:
    QString bucketUrl() const;
    QString objectUrl(const QString& path) const;
    QCoro::Task<HttpHeaders> headers();
    void requireConfigured() const;

    Config _config;
    Auth* _auth;
    std::unique_ptr<HttpTransport> _http;
};

}  // namespace quorvane::cloud
