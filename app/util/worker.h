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

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace quorvane {

namespace detail {

// Runs `work` on Qt's global thread pool, then `done` on the event loop of the calling thread
// (which must run one). Both are destroyed on that loop, after `done` has run: what the job
// captured dies on the thread that made it. The hand-over each way goes through a queue of ours
// under a mutex; Qt carries only a call that captures nothing.
void runPooled(std::function<void()> work, std::function<void()> done);

}  // namespace detail

// A plain function, not a coroutine: GCC 12 mishandles init-captures inside coroutine frames.
// Make the job outside the coroutine too (GCC 12 destroys a lambda temporary of a coroutine
// twice). The future is finished on the calling thread's loop: await it, never block on it.
template <class F>
auto onWorker(F work) -> QFuture<decltype(work())> {
    using R = decltype(work());
    struct Job {
        F work;
        std::optional<R> result;
        std::exception_ptr error;
    };
    auto promise = std::make_shared<QPromise<R>>();
    QFuture<R> future = promise->future();
    promise->start();
    auto job = std::make_shared<Job>(Job{std::move(work), std::nullopt, nullptr});
    detail::runPooled(
        [job] {
            try {
                job->result.emplace(job->work());
            } catch (...) {
                job->error = std::current_exception();
            }
        },
        [job, promise] {
            if (job->error) {
                promise->setException(job->error);
            } else {
                promise->addResult(std::move(*job->result));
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

// Hands the memory that the C library keeps free back to the system, on a worker (true when some
// went back): after large work on the loop, what its short-lived data took lies free in large
// runs. It takes the C library's locks for tens of milliseconds on a large heap: only after work
// that left much behind.
QFuture<bool> startReturningFreeMemory();

}  // namespace quorvane
