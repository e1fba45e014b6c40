#include "nestra_ui/qt_executor.h"

#include <QObject>

#include <exception>
#include <string>
#include <utility>

#include "util/logger.h"

namespace nestra_ui {

// The receiver of the queued calls, on the thread that made the executor. The call is made by
// name, so that Qt builds the whole event itself.
class QtExecutor::Context : public QObject {
    Q_OBJECT
public:
    explicit Context(QtExecutor& executor) : _executor(executor) {}
    Q_INVOKABLE void runOne() { _executor.runOne(); }

private:
    QtExecutor& _executor;
};

QtExecutor::QtExecutor() : _context(std::make_unique<Context>(*this)) {}

// The context goes first: Qt drops the calls still queued for it before the tasks go. It goes
// under the mutex, so that a post still queuing its call on another thread (a pool thread whose
// outcome has already been run here) finishes with the context before it is destroyed.
QtExecutor::~QtExecutor() {
    std::lock_guard lock(_mutex);
    _context.reset();
}

void QtExecutor::post(std::function<void()> task) {
    // The call is queued under the mutex too: the task may run, and its owner end the executor,
    // as soon as the task is in the queue, before the posting thread is done with the context.
    std::lock_guard lock(_mutex);
    _tasks.push_back(std::move(task));
    QMetaObject::invokeMethod(_context.get(), "runOne", Qt::QueuedConnection);
}

void QtExecutor::runOne() {
    std::function<void()> task;
    {
        std::lock_guard lock(_mutex);
        if (_tasks.empty()) return;
        task = std::move(_tasks.front());
        _tasks.pop_front();
    }
    try {
        task();
    } catch (const std::exception& e) {
        nestra::logLine(std::string("Store task error: ") + e.what());
    } catch (...) {
        nestra::logLine("Store task error: unknown exception");
    }
}

}  // namespace nestra_ui

#include "qt_executor.moc"
