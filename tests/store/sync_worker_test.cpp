// The sync worker hands each job's outcome back to the executor; what the job captured dies on
// the executor's thread, never on the worker, even when the job holds the last copy. At its end
// every job queued still runs, and so does its outcome.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "async/executor.h"
#include "backend/sync_worker.h"

namespace nestra {
namespace {

// Notes the thread that destroys it.
class Witness {
public:
    explicit Witness(std::thread::id& diedOn) : _diedOn(diedOn) {}
    ~Witness() { _diedOn = std::this_thread::get_id(); }

private:
    std::thread::id& _diedOn;
};

TEST(SyncWorker, AJobAndItsOutcomeDieOnTheExecutorsThreadAfterTheOutcomeRan) {
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failing job" : "job");
        ManualExecutor executor;
        SyncWorker worker(executor);
        std::thread::id jobDiedOn;
        std::thread::id doneDiedOn;
        std::thread::id ranOn;
        bool sawError = false;
        auto inJob = std::make_shared<Witness>(jobDiedOn);
        auto inDone = std::make_shared<Witness>(doneDiedOn);
        worker.run(
            [inJob, fails, &ranOn] {
                ranOn = std::this_thread::get_id();
                if (fails) throw std::runtime_error("disk gone");
            },
            [inDone, &sawError](std::exception_ptr error) { sawError = error != nullptr; });
        inJob.reset();
        inDone.reset();
        executor.runAll();
        EXPECT_NE(ranOn, std::this_thread::get_id()) << "the job runs on the worker";
        EXPECT_EQ(sawError, fails);
        EXPECT_EQ(jobDiedOn, std::this_thread::get_id());
        EXPECT_EQ(doneDiedOn, std::this_thread::get_id());
    }
}

// The worker is destroyed while the first job still runs and a thousand wait behind it: every one
// runs, in order, and every outcome too, on the thread that destroys the worker.
TEST(SyncWorker, JobsStillQueuedAtItsEndAllRunWithTheirOutcomes) {
    ManualExecutor executor;
    auto worker = std::make_unique<SyncWorker>(executor);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<int> ran;  // written by the worker's thread only, read after it stopped
    std::vector<int> settled;
    std::vector<std::thread::id> settledOn;
    auto settle = [&](int n) {
        return [&, n](std::exception_ptr) {
            settled.push_back(n);
            settledOn.push_back(std::this_thread::get_id());
        };
    };
    worker->run([&, released] { released.wait(); ran.push_back(0); }, settle(0));
    for (int n = 1; n <= 1000; ++n) worker->run([&ran, n] { ran.push_back(n); }, settle(n));
    release.set_value();
    worker.reset();

    std::vector<int> all(1001);
    for (int n = 0; n <= 1000; ++n) all[static_cast<size_t>(n)] = n;
    EXPECT_EQ(ran, all);
    EXPECT_EQ(settled, all);
    EXPECT_EQ(settledOn, std::vector<std::thread::id>(1001, std::this_thread::get_id()));
    // What was posted for the outcomes finds them run. (Only what was posted runs: runAll would
    // wait for the outcome of a job that a worker failed to run.)
    while (executor.pending() > 0) executor.runOne();
    EXPECT_EQ(settled.size(), 1001u);
}

}  // namespace
}  // namespace nestra
