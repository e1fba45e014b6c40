// An awaitable that holds its waiters until the test opens it. Copies share one state, since the
// coroutine machinery may copy what it awaits.
#pragma once

#include <coroutine>
#include <memory>
#include <vector>

namespace quorvane::testing {

class Gate {
    struct State {
        bool open = false;
        std::vector<std::coroutine_handle<>> waiters;
    };

public:
    bool await_ready() const noexcept { return _s->open; }
    void await_suspend(std::coroutine_handle<> h) { _s->waiters.push_back(h); }
    void await_resume() const noexcept {}
    void open() {
        _s->open = true;
        auto waiters = std::move(_s->waiters);
        for (auto h : waiters) h.resume();
    }

private:
    std::shared_ptr<State> _s = std::make_shared<State>();
};

}  // namespace quorvane::testing
