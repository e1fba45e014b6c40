// Runs the store's deferred work on the Qt event loop of the thread that made the executor.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "async/executor.h"

namespace nestra_ui {

class QtExecutor : public nestra::Executor {
public:
    QtExecutor();
    ~QtExecutor() override;
    QtExecutor(const QtExecutor&) = delete;
    QtExecutor& operator=(const QtExecutor&) = delete;

    // Queues the task and asks the loop, with one queued call, to run the oldest queued task:
    // tasks run in the order they were posted, one per step of the loop. Safe to call from any
    // thread (the store's sync worker posts its outcomes here). An exception escaping a task is
    // logged, never passed on to the event loop.
    void post(std::function<void()> task) override;

private:
    class Context;
    void runOne();

    // The tasks themselves cross threads here, under a mutex of ours, never inside a Qt event:
    // the queued call carries nothing built on the posting thread, and a task and its captures
    // are destroyed on the loop that ran it. Tasks still queued die with the executor.
    std::mutex _mutex;
    std::deque<std::function<void()>> _tasks;
    std::unique_ptr<Context> _context;
};

}  // namespace nestra_ui
