/*
 * Builds the Qt executor before the engine that runs on it, since members start in declaration
 * order; init, opening and closing pass straight through to the engine.
 */
#include "nestra_ui/engine.h"

#include <QCoreApplication>

#include <stdexcept>

#include "nestra.h"
#include "nestra_ui/qt_executor.h"
#include "util/logger.h"

namespace nestra_ui {

QtEngine::QtEngine(LogSink log, std::shared_ptr<nestra::FileSystem> files)
    : _executor(std::make_unique<QtExecutor>()),
      _engine(std::make_unique<nestra::Nestra>(*_executor, std::move(files))) {
    // An empty sink leaves the current logger as it was instead of restoring stderr.
    if (log) nestra::setLogger(std::move(log));
}

QtEngine::~QtEngine() = default;

void QtEngine::initIn(const QString& folder) {
    if (!QCoreApplication::instance())
        throw std::logic_error("The store cannot start before the application object exists.");
    _engine->init(folder.toStdString());
}

QCoro::Task<void> QtEngine::openBox(std::string name) { co_await _engine->openBox(name); }

bool QtEngine::isBoxOpen(std::string_view name) const { return _engine->isBoxOpen(name); }

QCoro::Task<void> QtEngine::closeAll() { co_await _engine->closeAll(); }

}  // namespace nestra_ui
