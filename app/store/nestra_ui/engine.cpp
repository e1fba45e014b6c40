#include "nestra_ui/engine.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include "nestra_ui/qt_executor.h"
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
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty())
        throw quorvane::AppError("The Documents folder could not be found, so the data files have no place to live.");
    engine().init(documents.toStdString());
}

}  // namespace nestra_ui
