// A store operation's future as a coroutine task, so that tests can run it with runTask/await.
#pragma once

#include <qcoro/qcorotask.h>

#include "async/future.h"

namespace quorvane::testing {

template <class T>
QCoro::Task<T> task(nestra::Future<T> future) {
    co_return co_await future;
}

}  // namespace quorvane::testing
