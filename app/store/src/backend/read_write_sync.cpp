#include "backend/read_write_sync.h"

#include <exception>
#include <string>

#include "util/logger.h"

namespace nestra {

ReadWriteSync::ReadWriteSync(Executor& executor) : _state(std::make_shared<State>()) { _state->executor = &executor; }

void ReadWriteSync::enqueue(std::function<void()> task) {
    _state->tasks.push_back(std::move(task));
    schedule(_state);
}

void ReadWriteSync::schedule(const std::shared_ptr<State>& state) {
    if (state->scheduled || state->running || state->tasks.empty()) return;
    state->scheduled = true;
    // The chain owns its state; a task posted after the box went away finds nothing to run.
    std::weak_ptr<State> weak = state;
    state->executor->post([weak] {
        if (auto s = weak.lock()) runNext(s);
    });
}

void ReadWriteSync::runNext(const std::shared_ptr<State>& state) {
    state->scheduled = false;
    if (state->tasks.empty()) return;
    auto task = std::move(state->tasks.front());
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
