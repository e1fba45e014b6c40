// The store engine on the Qt event loop of the thread that makes it: the executor that runs the
// engine's deferred work and the engine itself, owned together. The application context makes
// one; tests make their own. The caller says where the boxes lie and where the engine's log
// lines go: this glue knows nothing of the application's folders or its log.
//
// This header does not include the engine's own: code that only starts the store, opens its
// boxes and hands it to the services can hold one without seeing the engine.
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <qcoro/qcorotask.h>

namespace nestra {
class FileSystem;
class Nestra;
}  // namespace nestra

namespace nestra_ui {

class QtExecutor;

class QtEngine {
public:
    using LogSink = std::function<void(std::string_view)>;

    // `log` receives the engine's log lines (the engine keeps one sink for the process: the
    // last engine made sets it). `files` replaces the real file system (tests inject faults).
    explicit QtEngine(LogSink log = {}, std::shared_ptr<nestra::FileSystem> files = nullptr);
    ~QtEngine();
    QtEngine(const QtEngine&) = delete;
    QtEngine& operator=(const QtEngine&) = delete;

    nestra::Nestra& nestra() { return *_engine; }

    // Points the engine at `folder` (the boxes lie directly in it). Raises std::logic_error when
    // no QCoreApplication exists yet: the engine's work runs on its event loop.
    void initIn(const QString& folder);

    // Opens the box; raises the engine's error when it cannot (another copy of the program
    // holds it, the file is not readable).
    QCoro::Task<void> openBox(std::string name);
    bool isBoxOpen(std::string_view name) const;
    QCoro::Task<void> closeAll();

private:
    std::unique_ptr<QtExecutor> _executor;
    std::unique_ptr<nestra::Nestra> _engine;
};

}  // namespace nestra_ui
