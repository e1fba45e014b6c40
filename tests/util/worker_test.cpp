#include "util/worker.h"

#include <QThread>

#include <string>
#include <gtest/gtest.h>

#include "util/errors.h"

namespace quorvane {
namespace {

TEST(OnWorker, RunsOnAPoolThreadAndPassesResultsAndErrorsThrough) {
    QThread* ranOn = nullptr;
    QFuture<int> result = onWorker([&ranOn] {
        ranOn = QThread::currentThread();
        return 42;
    });
    EXPECT_EQ(result.result(), 42);
    EXPECT_NE(ranOn, QThread::currentThread());

    QFuture<int> failed = onWorker([]() -> int { throw FormatError("bad body"); });
    try {
        failed.result();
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
            EXPECT_TRUE(result.isFinished()) << "awaiting it does not suspend";
        }
        EXPECT_EQ(result.result(), "done");
        EXPECT_EQ(ranOn == QThread::currentThread(), !large);

        QFuture<int> failed = onWorkerIf(large, []() -> int { throw StateError("refused"); });
        EXPECT_THROW(failed.result(), StateError);
    }
}

}  // namespace
}  // namespace quorvane
