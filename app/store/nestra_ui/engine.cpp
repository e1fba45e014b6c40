#include "nestra_ui/engine.h"

#include <QCoreApplication>

#include "nestra_ui/qt_executor.h"
#include "platform/known_folders.h"
#include "util/errors.h"
#include "util/log.h"
#include "util/logger.h"

namespace nestra_ui {

nestra::Nestra& engine() {
    static QtExecutor executor;
    static const bool logging = [] {
        nestra::setLogger([](std::string_view line) { quorvane::log::line(line); });
        return true;
    }();
    (void)logging;
    static nestra::Nestra instance(executor);
    return instance;
}

void initInDocuments() {
    if (!QCoreApplication::instance())
        throw quorvane::AppError("The store cannot start before the application object exists.");
    engine().init(quorvane::platform::documentsFolder().toStdString());
}

}  // namespace nestra_ui
