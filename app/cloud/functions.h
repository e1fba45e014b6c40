// Callable cloud functions. The desktop build has no native side for them: every call fails with
// FunctionsError code "unimplemented", which the calling screens show.
#pragma once

#include <QString>
#include <memory>

#include <qcoro/qcorotask.h>

#include "cloud/cloud_error.h"
#include "cloud/config.h"
#include "object/value.h"

namespace quorvane::cloud {

class Auth;

class Functions {
public:
    Functions(Config config, Auth* auth);
    ~Functions();
    Functions(const Functions&) = delete;
    Functions& operator=(const Functions&) = delete;

    // Calls the named function ("sendAdminBroadcastNotification") with the map; gives its result.
    QCoro::Task<nestra::Value> call(QString name, nestra::Value::Map data);

private:
    Config _config;
    [[maybe_unused]] Auth* _auth;
};

}  // namespace quorvane::cloud
