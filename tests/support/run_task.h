// Runs a coroutine task to its end in a nested event loop and gives its result, or rethrows its
// error (tests only; application code never nests event loops).
#pragma once

#include <QEventLoop>
#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <qcoro/qcorotask.h>

namespace quorvane::testing {

namespace detail {

template <class T>
QCoro::Task<void> drive(QCoro::Task<T>& task, std::optional<T>& result, std::exception_ptr& error, bool& done,
                        QEventLoop& loop) {
    try {
        result.emplace(co_await task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}

inline QCoro::Task<void> drive(QCoro::Task<void>& task, std::exception_ptr& error, bool& done, QEventLoop& loop) {
    try {
        co_await task;
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}

}  // namespace detail

template <class T>
T runTask(QCoro::Task<T> task) {
    QEventLoop loop;
    std::exception_ptr error;
    bool done = false;
    if constexpr (std::is_void_v<T>) {
        auto driver = detail::drive(task, error, done, loop);
        if (!done) loop.exec();
        if (error) std::rethrow_exception(error);
    } else {
        std::optional<T> result;
        auto driver = detail::drive(task, result, error, done, loop);
        if (!done) loop.exec();
        if (error) std::rethrow_exception(error);
        return std::move(*result);
    }
}

// The same for a task held by the caller (it may already have started running).
template <class T>
T await(QCoro::Task<T>& task) {
    return runTask(std::move(task));
}

template <class T>
T await(QCoro::Task<T>&& task) {
    return runTask(std::move(task));
}

// Runs a task to its end and returns the text of the error it raised ("" when none).
template <class T>
std::string errorOf(QCoro::Task<T>&& task) {
    try {
        await(task);
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

}  // namespace quorvane::testing
