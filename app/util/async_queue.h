// A first-in, first-out queue for asynchronous operations on the event loop: one operation holds
// the turn at a time, and the next starts only when it has finished. Operations that check
// something, wait for a write and write again run through one queue so that no other such
// operation runs between their check and their last write.
//
//   QCoro::Task<void> op() {
//       auto turn = co_await queue.acquire();   // waits for the operations queued before
//       ...                                     // the turn is released when `turn` goes away
//   }
//
// An operation must not wait for another operation of the same queue while it holds the turn:
// that one would wait for it in turn, and neither would ever finish.
#pragma once

#include <coroutine>
#include <cstddef>
#include <deque>
#include <memory>
#include <utility>

#include <QCoroTask>

namespace quorvane {

class AsyncQueue {
    struct State {
        bool busy = false;
        std::deque<std::coroutine_handle<>> waiting;
    };

public:
    // The right to run, held until destroyed (or released).
    class Turn {
    public:
        Turn() = default;
        explicit Turn(std::shared_ptr<State> state) : _state(std::move(state)) {}
        Turn(Turn&& other) noexcept : _state(std::move(other._state)) {}
        Turn& operator=(Turn&& other) noexcept {
            if (this != &other) {
                release();
                _state = std::move(other._state);
            }
            return *this;
        }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        ~Turn() { release(); }
        // Hands the turn on to the next waiting operation, which resumes from the event loop.
        void release();

    private:
        std::shared_ptr<State> _state;
    };

    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<State> state) : _state(std::move(state)) {}
        bool await_ready() noexcept {
            if (_state->busy) return false;
            _state->busy = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> handle) { _state->waiting.push_back(handle); }
        Turn await_resume() noexcept { return Turn(_state); }

    private:
        std::shared_ptr<State> _state;
    };

    // Waits until every operation that asked before has released its turn. When the queue is
    // idle, the caller continues at once, without a trip through the event loop.
    Awaiter acquire() { return Awaiter(_state); }

    // Runs `operation` (a callable returning a QCoro::Task) in its turn and passes on its result.
    template <class Operation>
    auto run(Operation operation) -> decltype(operation()) {
        auto state = _state;  // keeps the queue's state alive even if the queue object goes first
        Turn turn = co_await Awaiter(state);
        co_return co_await operation();
    }

    bool busy() const { return _state->busy; }
    size_t waitingCount() const { return _state->waiting.size(); }

private:
    std::shared_ptr<State> _state = std::make_shared<State>();
};

}  // namespace quorvane
