// CPU-bound work that shares no state with the event loop (encoding or decoding a large JSON
// text, compressing a backup), run on Qt's global thread pool so that the loop stays free.
//
//   QFuture<std::string> text = onWorker([value] { return json::stringify(value); });
//   std::string result = co_await text;   // #include <qcoro/qcorofuture.h>; rethrows the job's exception
//
// The job gets copies of what it needs (values are immutable and safe to read from any thread)
// and touches nothing else: no boxes, no QObjects of the loop's thread.
#pragma once

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <exception>
#include <memory>
#include <utility>

namespace quorvane {

// A plain function, not a coroutine: GCC 12 mishandles init-captures inside coroutine frames.
// Make the job outside the coroutine too (GCC 12 destroys a lambda temporary of a coroutine
// twice).
template <class F>
auto onWorker(F work) -> QFuture<decltype(work())> {
    using R = decltype(work());
    auto promise = std::make_shared<QPromise<R>>();
    QFuture<R> future = promise->future();
    promise->start();
    auto job = std::make_shared<F>(std::move(work));
    QThreadPool::globalInstance()->start([promise, job] {
        try {
            promise->addResult((*job)());
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

// onWorker for work that is large only sometimes: small work runs at once, on the caller's
// thread, as the trip to a worker and back would cost more than the work itself. The future is
// then finished already (awaiting it does not suspend).
template <class F>
auto onWorkerIf(bool large, F work) -> QFuture<decltype(work())> {
    if (large) return onWorker(std::move(work));
    QPromise<decltype(work())> promise;
    QFuture<decltype(work())> future = promise.future();
    promise.start();
    try {
        promise.addResult(work());
    } catch (...) {
        promise.setException(std::current_exception());
    }
    promise.finish();
    return future;
}

}  // namespace quorvane
