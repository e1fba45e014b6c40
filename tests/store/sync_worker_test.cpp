// The sync worker hands each job's outcome back to the executor; what the job captured dies on
// the executor's thread, never on the worker, even when the job holds the last copy.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <thread>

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

}  // namespace
}  // namespace nestra
