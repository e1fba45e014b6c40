// A one-shot result that a coroutine can await: screens await a popped route, a closed
// dialog or sheet, a picked file. The awaiting coroutine resumes from the event loop, never
// inside the call that completes it, so the completer's owner may tear itself down first.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

namespace quorvane::ui {

template <class T>
class Completer {
    struct State {
        std::optional<T> value;
        std::coroutine_handle<> waiter;
    };

public:
    Completer() : _state(std::make_shared<State>()) {}

    bool isCompleted() const { return _state->value.has_value(); }

    // The first completion wins; later ones are ignored.
    void complete(T value) {
        if (_state->value) return;
        _state->value = std::move(value);
        if (auto waiter = std::exchange(_state->waiter, {})) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
        }
    }

    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return state->value.has_value(); }
        void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
        T await_resume() { return *state->value; }
    };
    Awaiter operator co_await() const { return Awaiter{_state}; }

private:
    std::shared_ptr<State> _state;
};

}  // namespace quorvane::ui
