// A box's chain of file tasks. Tasks run one at a time, each in its own executor step, strictly
// in the order they were queued; a task that fails does not stop the chain.
//
// Every file task of the store does its file work synchronously and settles its own outcome
// (commit or roll back, complete its promise) before it returns, so the next task always sees
// the previous one fully handled. Reads never touch the disk, so there is no read-only side:
// syncWrite (appends) and syncReadWrite (clear, compaction, close) share one queue.
#pragma once

#include <deque>
#include <functional>
#include <memory>

#include "async/executor.h"

namespace nestra {

class ReadWriteSync {
public:
    explicit ReadWriteSync(Executor& executor);

    // Runs the task after every task queued before it.
    void syncWrite(std::function<void()> task) { enqueue(std::move(task)); }
    // Runs the task after every task queued before it and holds back every later one.
    void syncReadWrite(std::function<void()> task) { enqueue(std::move(task)); }

    // Whether no task is queued or running.
    bool idle() const { return _state->tasks.empty() && !_state->running; }

private:
    struct State {
        Executor* executor;
        std::deque<std::function<void()>> tasks;
        bool scheduled = false;
        bool running = false;
    };
    void enqueue(std::function<void()> task);
    static void schedule(const std::shared_ptr<State>& state);
    static void runNext(const std::shared_ptr<State>& state);

    std::shared_ptr<State> _state;
};

}  // namespace nestra
