#include "backend/sync_worker.h"

namespace nestra {

SyncWorker::~SyncWorker() { finish(); }

void SyncWorker::finish() {
    if (_finished) return;
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _wake.notify_all();
    if (_thread.joinable()) _thread.join();
    // From here on, outcomes that call run() again get their jobs done at once.
    _finished = true;
    for (;;) {
        {
            std::lock_guard lock(_outcomes->mutex);
            if (_outcomes->ready.empty()) break;
        }
        runOldest(*_outcomes);
    }
}

void SyncWorker::run(std::function<void()> job, std::function<void(std::exception_ptr)> done) {
    if (_finished) {
        std::exception_ptr error;
        try {
            job();
        } catch (...) {
            error = std::current_exception();
        }
        done(error);
        return;
    }
    _executor.expectPost();
    {
        std::lock_guard lock(_mutex);
        _jobs.push_back(Job{std::move(job), std::move(done)});
        if (!_thread.joinable()) _thread = std::thread([this] { loop(); });
    }
    _wake.notify_one();
}

void SyncWorker::runOldest(Outcomes& outcomes) {
    std::function<void()> outcome;
    {
        std::lock_guard lock(outcomes.mutex);
        if (outcomes.ready.empty()) return;  // finish() ran it
        outcome = std::move(outcomes.ready.front());
        outcomes.ready.pop_front();
    }
    outcome();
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
        {
            std::lock_guard lock(_outcomes->mutex);
            _outcomes->ready.push_back([work = std::move(job.work), done = std::move(job.done),
                                        error = std::move(error)] { done(error); });
        }
        _executor.postExpected([outcomes = _outcomes] { runOldest(*outcomes); });
    }
}

}  // namespace nestra
