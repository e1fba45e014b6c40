// Waits for a task in a nested event loop and returns its result or rethrows its error. (The
// library's own waitFor never returns when the task throws.)
#pragma once

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <QCoroTask>
#include <QEventLoop>

namespace quorvane::testing {

namespace detail {

template <class T>
struct Outcome {
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
};

template <class T>
QCoro::Task<void> capture(QCoro::Task<T>& task, Outcome<T>& out) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            out.value = true;
        } else {
            out.value = co_await task;
        }
    } catch (...) {
        out.error = std::current_exception();
    }
    out.done = true;
    out.loop.quit();
}

}  // namespace detail

template <class T>
T await(QCoro::Task<T>& task) {
    detail::Outcome<T> out;
    auto runner = detail::capture(task, out);
    if (!out.done) out.loop.exec();
    if (out.error) std::rethrow_exception(out.error);
    if constexpr (!std::is_void_v<T>) return std::move(*out.value);
}

template <class T>
T await(QCoro::Task<T>&& task) {
    return await(task);
}

}  // namespace quorvane::testing
