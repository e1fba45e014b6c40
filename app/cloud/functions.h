// Callable functions over their HTTPS protocol: POST {"data": ...} to the function's address in
// the configured region, with the signed-in user's identity token; the answer's "result" is the
// function's value. Failures throw FunctionsError with the protocol's code ("invalid-argument",
// "permission-denied", "unauthenticated", "not-found", "internal", "unavailable",
// "deadline-exceeded", "not-configured", ...) and the function's message, which may be empty.
#pragma once

#include <QString>
#include <memory>

#include <qcoro/qcorotask.h>

#include "cloud/cloud_error.h"
#include "cloud/config.h"
#include "object/value.h"

namespace quorvane::cloud {

class Auth;
class HttpTransport;

class Functions {
public:
    static Functions& instance();
    static void install(std::unique_ptr<Functions> functions);

    Functions(Config config, Auth* auth);
    ~Functions();
    Functions(const Functions&) = delete;
    Functions& operator=(const Functions&) = delete;

    // Calls the named function ("sendAdminBroadcastNotification") with the map; gives its result.
    QCoro::Task<nestra::Value> call(QString name, nestra::Value::Map data);

private:
    void requireConfigured() const;

    Config _config;
    Auth* _auth;
    std::unique_ptr<HttpTransport> _http;
};

}  // namespace quorvane::cloud
