/*
 * Tests the worker helpers: onWorker runs a job off the test thread and returns a QFuture,
 * onWorkerIf does the same only when told the work is large, and both carry results and thrown
 * errors through. Each future is awaited inside a coroutine driven by testing::runTask, so
 * completion is observed back on the test's own thread. The last test checks where a job and its
 * captures are destroyed.
 */
#include "util/worker.h"

#include <QThread>

#include <memory>
#include <string>
#include <gtest/gtest.h>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include "support/run_task.h"
#include "util/errors.h"

namespace quorvane {
namespace {

// The future finishes on the loop: wait for it there, as the application's coroutines do.
template <class T>
QCoro::Task<T> awaited(QFuture<T> future) {
    co_return co_await future;
}

// Runs the awaiting coroutine to completion and returns its value, so an exception thrown by the
// job resurfaces here in the test.
template <class T>
T awaitResult(QFuture<T> future) {
    return testing::runTask(awaited(std::move(future)));
}

// Notes the thread that destroys it.
class Witness {
public:
    // Holds a reference, so the caller's pointer variable must outlive every Witness made with it.
    explicit Witness(QThread*& diedOn) : _diedOn(diedOn) {}
    ~Witness() { _diedOn = QThread::currentThread(); }

private:
    QThread*& _diedOn;
};

TEST(OnWorker, RunsOnAPoolThreadAndPassesResultsAndErrorsThrough) {
    QThread* ranOn = nullptr;
    QFuture<int> result = onWorker([&ranOn] {
        ranOn = QThread::currentThread();
        return 42;
    });
    EXPECT_EQ(awaitResult(result), 42);
    // Asserts only that the job ran on some other thread, not on which one.
    EXPECT_NE(ranOn, QThread::currentThread());

    QFuture<int> failed = onWorker([]() -> int { throw FormatError("bad body"); });
    try {
        awaitResult(failed);
        // Reached only if awaiting the failed future did not throw.
        ADD_FAILURE() << "no error";
    } catch (const FormatError& e) {
        EXPECT_STREQ(e.what(), "bad body") << "the error keeps its kind and text";
    }
}

TEST(OnWorkerIf, SmallWorkRunsAtOnceOnTheCallersThreadLargeWorkOnAWorker) {
    for (const bool large : {false, true}) {
        SCOPED_TRACE(large ? "large" : "small");
        QThread* ranOn = nullptr;
        QFuture<std::string> result = onWorkerIf(large, [&ranOn] {
            ranOn = QThread::currentThread();
            return std::string("done");
        });
        if (!large) {
            // Small work has already run by the time onWorkerIf returns.
            EXPECT_TRUE(result.isFinished()) << "awaiting it does not suspend";
        }
        EXPECT_EQ(awaitResult(result), "done");
        // Same thread exactly when the work was small.
        EXPECT_EQ(ranOn == QThread::currentThread(), !large);

        QFuture<int> failed = onWorkerIf(large, []() -> int { throw StateError("refused"); });
        EXPECT_THROW(awaitResult(failed), StateError);
    }
}

TEST(OnWorker, TheJobAndWhatItCapturedDieOnTheCallingThread) {
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failing job" : "job");
        QThread* diedOn = nullptr;
        auto witness = std::make_shared<Witness>(diedOn);
        QFuture<int> done = onWorker([witness, fails]() -> int {
            if (fails) throw StateError("refused");
            return 7;
        });
        // From here the lambda's copy is the only owner, so the Witness dies wherever the job
        // itself is destroyed.
        witness.reset();  // the job holds the last copy
        if (fails) {
            EXPECT_THROW(awaitResult(done), StateError);
        } else {
            EXPECT_EQ(awaitResult(done), 7);
        }
        // Checked after the await, so the destruction has already happened by the time the result
        // or error is delivered.
        EXPECT_EQ(diedOn, QThread::currentThread());
    }
}

}  // namespace
}  // namespace quorvane
