/*
 * An executor for tests: tasks wait in a queue until the test runs them, and expectPost with
 * postExpected lets runOne wait for a post another thread has yet to make.
 */
#include "async/executor.h"

namespace nestra {

void ManualExecutor::post(std::function<void()> task) {
    {
        std::lock_guard lock(_mutex);
        _tasks.push_back(std::move(task));
    }
    _posted.notify_all();
}

void ManualExecutor::expectPost() {
    std::lock_guard lock(_mutex);
    ++_expected;
}

void ManualExecutor::postExpected(std::function<void()> task) {
    {
        std::lock_guard lock(_mutex);
        // The count never drops below zero, so an unannounced postExpected still just queues its
        // task.
        if (_expected > 0) --_expected;
        _tasks.push_back(std::move(task));
    }
    _posted.notify_all();
}

bool ManualExecutor::runOne() {
    std::function<void()> task;
    {
        std::unique_lock lock(_mutex);
        // Blocks while the queue is empty and a post is still expected; with nothing expected and
        // nothing queued it returns false at once.
        _posted.wait(lock, [this] { return !_tasks.empty() || _expected == 0; });
        if (_tasks.empty()) return false;
        task = std::move(_tasks.front());
        _tasks.pop_front();
    }
    task();
    return true;
}

size_t ManualExecutor::runAll() {
    size_t count = 0;
    while (runOne()) ++count;
    return count;
}

size_t ManualExecutor::pending() const {
    std::lock_guard lock(_mutex);
    return _tasks.size();
}

}  // namespace nestra
