// The store's own thread for waiting on the disk: it flushes box files to the storage device
// (fsync and friends) so that the event loop never waits for them. A job's outcome comes back to
// the loop through the executor, in the order the jobs were queued.
//
// A job must only touch what nothing on the loop changes until its outcome has been handled: a
// box hands over the file handle of its write chain and holds the chain until the outcome comes
// back (see Box).
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "async/executor.h"

namespace nestra {

class SyncWorker {
public:
    explicit SyncWorker(Executor& executor) : _executor(executor) {}
    // finish(): every job queued still runs, and so does its outcome.
    ~SyncWorker();
    SyncWorker(const SyncWorker&) = delete;
    SyncWorker& operator=(const SyncWorker&) = delete;

    // Runs the job on the worker's thread, then posts done(error or nullptr) to the executor.
    // The job and done are both destroyed on the executor's thread, after done has run. The
    // thread starts with the first job.
    void run(std::function<void()> job, std::function<void(std::exception_ptr)> done);

    // For the end of the engine, on the executor's thread: runs every job still queued, stops the
    // thread, then runs here, in order, the outcomes that the executor has not run yet (what the
    // executor was posted for them then finds nothing). From then on run() does the job and then
    // done at once, on the calling thread. A second call does nothing.
    void finish();

private:
    struct Job {
        std::function<void()> work;
        std::function<void(std::exception_ptr)> done;
    };
    // The outcomes of jobs done on the thread, in order, each run by the oldest task posted for
    // one that finds it here (or by finish()). The tasks keep this alive past the worker.
    struct Outcomes {
        std::mutex mutex;
        std::deque<std::function<void()>> ready;
    };
    void loop();
    static void runOldest(Outcomes& outcomes);

    Executor& _executor;
    std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<Job> _jobs;
    bool _stopping = false;
    bool _finished = false;  // only the executor's thread reads and writes it
    std::thread _thread;
    std::shared_ptr<Outcomes> _outcomes = std::make_shared<Outcomes>();
};

}  // namespace nestra
