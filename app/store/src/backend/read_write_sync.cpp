/*
 * Runs a box's file tasks one at a time, in queue order, each as a separate executor task; any
 * hold pauses the queue until released. Posted steps and hold releasers reach the shared state
 * only through weak pointers, so they do nothing once it is gone.
 */
#include "backend/read_write_sync.h"

#include <exception>
#include <string>

#include "util/logger.h"

namespace nestra {

ReadWriteSync::ReadWriteSync(Executor& executor) : _state(std::make_shared<State>()) { _state->executor = &executor; }

void ReadWriteSync::enqueue(std::function<void()> task, bool write) {
    _state->tasks.push_back(Task{std::move(task), write});
    ++_state->queuedSoFar;
    schedule(_state);
}

std::function<void()> ReadWriteSync::hold() {
    ++_state->holds;
    std::weak_ptr<State> weak = _state;
    auto released = std::make_shared<bool>(false);
    return [weak, released] {
        // The release counts down at most once, however often the returned function is called.
        if (*released) return;
        *released = true;
        if (auto s = weak.lock()) {
            --s->holds;
            schedule(s);
        }
    };
}

bool ReadWriteSync::runQueued() {
    bool ran = false;
    while (!_state->running && _state->holds == 0 && !_state->tasks.empty()) {
        runNext(_state);
        ran = true;
    }
    return ran;
}

void ReadWriteSync::schedule(const std::shared_ptr<State>& state) {
    // At most one step is posted at a time, and none while a task runs; runNext clears the flag
    // and posts the next step after its task, so tasks never overlap.
    if (state->scheduled || state->running || state->holds > 0 || state->tasks.empty()) return;
    state->scheduled = true;
    // The chain owns its state; a task posted after the box went away finds nothing to run.
    std::weak_ptr<State> weak = state;
    state->executor->post([weak] {
        if (auto s = weak.lock()) runNext(s);
    });
}

void ReadWriteSync::runNext(const std::shared_ptr<State>& state) {
    state->scheduled = false;
    // A hold taken after the step was posted leaves the task queued; releasing the hold schedules
    // it again.
    if (state->tasks.empty() || state->holds > 0) return;
    auto task = std::move(state->tasks.front().run);
    state->tasks.pop_front();
    state->running = true;
    try {
        task();
    } catch (const std::exception& e) {
        logLine(std::string("Box file task error: ") + e.what());
    } catch (...) {
        logLine("Box file task error: unknown exception");
    }
    state->running = false;
    schedule(state);
}

}  // namespace nestra
