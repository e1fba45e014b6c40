// Where the store runs its deferred work: event delivery, file tasks and the resumption of
// callers waiting for a write. Everything the store defers goes through an Executor, which runs
// tasks one at a time, on its own thread, in the order they were posted.
//
// The one exception is the store's sync worker (backend/sync_worker.h): it waits for the disk on
// a thread of its own and posts its results back. It announces each such result first with
// expectPost() (on the executor's thread), so that an executor that is drained by hand knows
// that more work is coming, and delivers it with postExpected() (from the worker's thread).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace nestra {

class Executor {
public:
    virtual ~Executor() = default;
    // Queues a task to run later, after the tasks posted before it (first in, first out).
    // Safe to call from any thread.
    virtual void post(std::function<void()> task) = 0;

    // A task will be posted later from another thread with postExpected().
    virtual void expectPost() {}
    // Posts a task announced by expectPost(). Safe to call from any thread.
    virtual void postExpected(std::function<void()> task) { post(std::move(task)); }
};

// An executor that runs nothing until asked: tests drain it step by step to observe the exact
// order of events, file work and completions. Also serves small command-line programs.
// Draining waits for announced tasks (a sync still running on the store's worker), so "run until
// idle" includes them.
class ManualExecutor : public Executor {
public:
    void post(std::function<void()> task) override;
    void expectPost() override;
    void postExpected(std::function<void()> task) override;

    // Runs the oldest queued task, first waiting for an announced one when nothing is queued;
    // false when nothing is queued or announced.
    bool runOne();
    // Runs tasks, including those they post and those announced, until none is left. Returns
    // how many ran.
    size_t runAll();
    // Tasks queued now (announced ones not yet posted are not counted).
    size_t pending() const;

private:
    mutable std::mutex _mutex;
    std::condition_variable _posted;
    std::deque<std::function<void()>> _tasks;
    size_t _expected = 0;
};

}  // namespace nestra
