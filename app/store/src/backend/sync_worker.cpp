#include "backend/sync_worker.h"

namespace nestra {

SyncWorker::~SyncWorker() {
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _wake.notify_all();
    if (_thread.joinable()) _thread.join();
}

void SyncWorker::run(std::function<void()> job, std::function<void(std::exception_ptr)> done) {
    _executor.expectPost();
    {
        std::lock_guard lock(_mutex);
        _jobs.push_back(Job{std::move(job), std::move(done)});
        if (!_thread.joinable()) _thread = std::thread([this] { loop(); });
    }
    _wake.notify_one();
}

void SyncWorker::loop() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(_mutex);
            _wake.wait(lock, [this] { return _stopping || !_jobs.empty(); });
            if (_jobs.empty()) return;  // stopping, and nothing left to run
            job = std::move(_jobs.front());
            _jobs.pop_front();
        }
        std::exception_ptr error;
        try {
            job.work();
        } catch (...) {
            error = std::current_exception();
        }
        // The job's captures were made on the executor's thread and die there, with the outcome:
        // the last copy of a shared part (a box's frames, a promise) may be the job's own. So
        // does the error: the worker keeps no copy of it.
        _executor.postExpected([work = std::move(job.work), done = std::move(job.done),
                                error = std::move(error)] { done(error); });
    }
}

}  // namespace nestra
