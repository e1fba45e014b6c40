// A box's chain of file tasks. Tasks run one at a time, each in its own executor step, strictly
// in the order they were queued; a task that fails does not stop the chain.
//
// Every file task of the store does its file work synchronously and settles its own outcome
// before it returns, unless it holds the chain: a task that hands work to the sync worker calls
// hold(), and no later task starts until the returned release has been called. Reads never touch
// the disk, so there is no read-only side: syncWrite (appends) and syncReadWrite (clear,
// compaction, close) share one queue; the chain only tells which kind comes next, so that the
// appends queued back to back can share one sync.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "async/executor.h"

namespace nestra {

class ReadWriteSync {
public:
    explicit ReadWriteSync(Executor& executor);

    // Runs the task after every task queued before it.
    void syncWrite(std::function<void()> task) { enqueue(std::move(task), true); }
    // Runs the task after every task queued before it and holds back every later one.
    void syncReadWrite(std::function<void()> task) { enqueue(std::move(task), false); }

    // Whether the next queued task is an append (syncWrite).
    bool nextIsWrite() const { return !_state->tasks.empty() && _state->tasks.front().write; }
    // How many tasks were ever queued: unchanged since a task was queued, it is still the last
    // one queued.
    uint64_t queuedSoFar() const { return _state->queuedSoFar; }

    // From inside a running task: later tasks wait until the returned function is called (once,
    // on the executor's thread). It does nothing once the chain is gone.
    std::function<void()> hold();

    // Whether no task is queued, running or holding the chain.
    bool idle() const { return _state->tasks.empty() && !_state->running && _state->holds == 0; }

    // Runs the queued tasks at once, on the calling thread, in order, until none is left or one
    // holds the chain; whether any ran. For the end of the engine, when the executor will run
    // nothing more.
    bool runQueued();

private:
    struct Task {
        std::function<void()> run;
        bool write;
    };
    struct State {
        Executor* executor;
        std::deque<Task> tasks;
        bool scheduled = false;
        bool running = false;
        int holds = 0;
        uint64_t queuedSoFar = 0;
    };
    void enqueue(std::function<void()> task, bool write);
    static void schedule(const std::shared_ptr<State>& state);
    static void runNext(const std::shared_ptr<State>& state);

    std::shared_ptr<State> _state;
};

}  // namespace nestra
