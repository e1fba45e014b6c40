/*
 * Resolves the two folders the application writes to: a set environment variable overrides the Qt
 * standard location, and ensure creates the chosen path and returns it absolute, raising an
 * AppError when no path is known or it cannot be made.
 */
#include "platform/known_folders.h"

#include "util/errors.h"

#include <QDir>
#include <QStandardPaths>

namespace quorvane::platform {

namespace {
QString ensure(const QString& path, const char* what) {
    if (path.isEmpty()) throw AppError(std::string("The ") + what + " folder could not be found.");
    if (!QDir().mkpath(path))
        throw AppError(std::string("The ") + what + " folder could not be created: " + path.toStdString());
    // mkpath also succeeds when the folder already exists; absolutePath roots a relative override
    // at the current directory.
    return QDir(path).absolutePath();
}
}  // namespace

QString documentsFolder() {
    const QString env = qEnvironmentVariable("QUORVANE_DOCUMENTS_DIR");
    return ensure(env.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) : env,
                  "Documents");
}

QString appDataFolder() {
    const QString env = qEnvironmentVariable("QUORVANE_APP_DATA_DIR");
    return ensure(env.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) : env,
                  "application data");
}

}  // namespace quorvane::platform
