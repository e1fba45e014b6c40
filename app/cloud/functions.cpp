#include "cloud/functions.h"

#include "cloud/auth.h"

namespace quorvane::cloud {

namespace {

}  // namespace

Functions::Functions(Config config, Auth* auth) : _config(std::move(config)), _auth(auth) {}

Functions::~Functions() = default;

QCoro::Task<nestra::Value> Functions::call(QString name, nestra::Value::Map data) {
    (void)data;
    // The desktop build has no native side for callable functions: every call fails, and the
    // screens that call them show this error.
    throw FunctionsError(QString::fromUtf8("unimplemented"),
                         "Cloud functions are not available in the desktop app (\"" + name + "\" was not called).");
    co_return nestra::Value();
}

}  // namespace quorvane::cloud
