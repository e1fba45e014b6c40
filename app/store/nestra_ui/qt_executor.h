// Runs the store's deferred work on the Qt event loop of the thread that made the executor.
#pragma once

#include <QObject>

#include "async/executor.h"

namespace nestra_ui {

class QtExecutor : public nestra::Executor {
public:
    QtExecutor() = default;
    // Queues the task as a posted event; tasks run in the order they were posted. An exception
    // escaping a task is logged, never passed on to the event loop.
    void post(std::function<void()> task) override;

private:
    QObject _context;
};

}  // namespace nestra_ui
