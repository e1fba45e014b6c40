// Future and Promise: the result of a store operation that completes after file work.
//
// A Future is awaitable from any C++20 coroutine (QCoro::Task included): `co_await f` resumes
// the coroutine with the result, or rethrows the operation's error. Code without coroutines
// uses then(). Continuations never run inside the call that completes the promise: they are
// posted to the promise's executor, in the order they were attached, so a caller always
// resumes in a later step of the event loop than the work that finished the operation.
// A Future made without an executor (Future::ready) runs late continuations at once.
#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "async/executor.h"

namespace nestra {

namespace detail {

template <class T>
struct FutureState {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    Executor* executor = nullptr;
    bool done = false;
    std::optional<Stored> value;
    std::exception_ptr error;
    std::vector<std::function<void(std::exception_ptr)>> callbacks;

    void dispatch(std::function<void(std::exception_ptr)> callback) {
        if (executor) {
            executor->post([callback = std::move(callback), error = error] { callback(error); });
        } else {
            callback(error);
        }
    }

    void finish() {
        done = true;
        auto pending = std::move(callbacks);
        callbacks.clear();
        for (auto& callback : pending) dispatch(std::move(callback));
    }

    void attach(std::function<void(std::exception_ptr)> callback) {
        if (done) {
            dispatch(std::move(callback));
        } else {
            callbacks.push_back(std::move(callback));
        }
    }

    T get() const {
        if (!done) throw std::logic_error("The operation has not completed yet.");
        if (error) std::rethrow_exception(error);
        if constexpr (!std::is_void_v<T>) return *value;
    }
};

}  // namespace detail

template <class T>
class Promise;

template <class T>
class Future {
public:
    using State = detail::FutureState<T>;

    Future() = default;  // an invalid future: isValid() is false

    bool isValid() const { return _state != nullptr; }
    bool isReady() const { return _state && _state->done; }
    bool hasError() const { return isReady() && _state->error != nullptr; }

    // Calls the callback once the operation has completed, with its error or nullptr.
    void then(std::function<void(std::exception_ptr)> callback) const { _state->attach(std::move(callback)); }

    // The result of a completed operation; rethrows its error. std::logic_error while pending.
    T get() const { return _state->get(); }

    // A completed future. With an executor, continuations attached later still run posted.
    static Future ready(Executor* executor = nullptr)
        requires std::is_void_v<T>
    {
        return completed(executor, std::monostate{}, nullptr);
    }
    template <class U = T>
    static Future ready(U value, Executor* executor = nullptr)
        requires(!std::is_void_v<T>)
    {
        return completed(executor, std::move(value), nullptr);
    }
    static Future failed(std::exception_ptr error, Executor* executor = nullptr) {
        return completed(executor, std::nullopt, std::move(error));
    }

    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return state->done; }
        void await_suspend(std::coroutine_handle<> handle) const {
            state->attach([handle](std::exception_ptr) { handle.resume(); });
        }
        T await_resume() const { return state->get(); }
    };
    Awaiter operator co_await() const noexcept { return Awaiter{_state}; }

private:
    friend class Promise<T>;
    explicit Future(std::shared_ptr<State> state) : _state(std::move(state)) {}

    static Future completed(Executor* executor, std::optional<typename State::Stored> value,
                            std::exception_ptr error) {
        auto state = std::make_shared<State>();
        state->executor = executor;
        state->done = true;
        state->value = std::move(value);
        state->error = std::move(error);
        return Future(std::move(state));
    }

    std::shared_ptr<State> _state;
};

// The producing side. Copies share one state; the first completion wins, later ones are ignored.
template <class T>
class Promise {
public:
    using State = detail::FutureState<T>;

    explicit Promise(Executor& executor) : _state(std::make_shared<State>()) { _state->executor = &executor; }

    Future<T> future() const { return Future<T>(_state); }
    bool isCompleted() const { return _state->done; }

    void setValue()
        requires std::is_void_v<T>
    {
        if (_state->done) return;
        _state->value.emplace();
        _state->finish();
    }
    template <class U = T>
    void setValue(U value)
        requires(!std::is_void_v<T>)
    {
        if (_state->done) return;
        _state->value.emplace(std::move(value));
        _state->finish();
    }
    void setError(std::exception_ptr error) {
        if (_state->done) return;
        _state->error = std::move(error);
        _state->finish();
    }
    // Completes with a void result or the error (nullptr for success).
    void complete(std::exception_ptr error)
        requires std::is_void_v<T>
    {
        if (error) {
            setError(std::move(error));
        } else {
            setValue();
        }
    }

private:
    std::shared_ptr<State> _state;
};

// Completes once every one of the futures has completed: with the first error among them (in
// their order), or with success. The futures may complete in any order.
inline Future<void> whenAll(std::vector<Future<void>> futures, Executor& executor) {
    if (futures.empty()) return Future<void>::ready(&executor);
    struct Join {
        explicit Join(Executor& executor, size_t count) : promise(executor), errors(count), left(count) {}
        Promise<void> promise;
        std::vector<std::exception_ptr> errors;
        size_t left;
    };
    auto join = std::make_shared<Join>(executor, futures.size());
    for (size_t i = 0; i < futures.size(); ++i) {
        futures[i].then([join, i](std::exception_ptr error) {
            join->errors[i] = error;
            if (--join->left > 0) return;
            for (const auto& e : join->errors)
                if (e) return join->promise.setError(e);
            join->promise.setValue();
        });
    }
    return join->promise.future();
}

}  // namespace nestra
