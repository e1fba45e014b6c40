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
#include <mutex>
#include <thread>

#include "async/executor.h"

namespace nestra {

class SyncWorker {
public:
    explicit SyncWorker(Executor& executor) : _executor(executor) {}
    // Runs the jobs still queued (their outcomes are still posted), then stops the thread.
    ~SyncWorker();
    SyncWorker(const SyncWorker&) = delete;
    SyncWorker& operator=(const SyncWorker&) = delete;

    // Runs the job on the worker's thread, then posts done(error or nullptr) to the executor.
    // The job and done are both destroyed on the executor's thread, after done has run. The
    // thread starts with the first job.
    void run(std::function<void()> job, std::function<void(std::exception_ptr)> done);

private:
    struct Job {
        std::function<void()> work;
        std::function<void(std::exception_ptr)> done;
    };
    void loop();

    Executor& _executor;
    std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<Job> _jobs;
    bool _stopping = false;
    std::thread _thread;
};

}  // namespace nestra
