// Where the store runs its deferred work: event delivery, file tasks and the resumption of
// callers waiting for a write. The store starts no thread or timer of its own; everything it
// defers goes through an Executor, which runs tasks one at a time in the order they were posted.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>

namespace nestra {

class Executor {
public:
    virtual ~Executor() = default;
    // Queues a task to run later, after the tasks posted before it (first in, first out).
    virtual void post(std::function<void()> task) = 0;
};

// An executor that runs nothing until asked: tests drain it step by step to observe the exact
// order of events, file work and completions. Also serves small command-line programs.
class ManualExecutor : public Executor {
public:
    void post(std::function<void()> task) override { _tasks.push_back(std::move(task)); }

    // Runs the oldest queued task; false when there was none.
    bool runOne();
    // Runs tasks, including those they post, until the queue is empty. Returns how many ran.
    size_t runAll();
    size_t pending() const { return _tasks.size(); }

private:
    std::deque<std::function<void()>> _tasks;
};

}  // namespace nestra
