#include "util/worker.h"

#include <QThreadPool>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <deque>
#include <mutex>

#include "nestra_ui/qt_executor.h"

namespace quorvane::detail {

namespace {

struct PooledJob {
    std::function<void()> work;
    std::function<void()> done;
    nestra_ui::QtExecutor* home;
};

// Jobs waiting for a pool thread, oldest first; each start() on the pool takes one.
std::mutex poolMutex;
std::deque<PooledJob> poolJobs;

void runOnePooled() {
    PooledJob job;
    {
        std::lock_guard lock(poolMutex);
        job = std::move(poolJobs.front());
        poolJobs.pop_front();
    }
    job.work();
    job.home->post([work = std::move(job.work), done = std::move(job.done)] { done(); });
}

}  // namespace

void runPooled(std::function<void()> work, std::function<void()> done) {
    // Outcomes come back to the loop of the thread that started the work.
    thread_local nestra_ui::QtExecutor home;
    {
        std::lock_guard lock(poolMutex);
        poolJobs.push_back(PooledJob{std::move(work), std::move(done), &home});
    }
    QThreadPool::globalInstance()->start([] { runOnePooled(); });
}

}  // namespace quorvane::detail

namespace quorvane {

QFuture<bool> startReturningFreeMemory() {
#if defined(__GLIBC__)
    return onWorker([] { return malloc_trim(0) != 0; });
#else
    return onWorkerIf(false, [] { return false; });
#endif
}

}  // namespace quorvane
