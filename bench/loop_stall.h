// Runs a task on the current thread's event loop to its end and measures how long the loop was
// held: the longest gap, in ms, between two ticks of a timer on the same loop. The task's error,
// if any, is raised after the loop is left.
//
// runMeasuringStalls also gives the longest gap in the loop thread's own CPU time between two
// ticks: the work done without a turn, which on a loaded machine stays near what a quiet one
// would show while the wall-clock gap grows with the time the thread waits for a core.
//
// A zero interval keeps the loop from sleeping, which also shortens each hand-over between the
// loop and Qt's network thread; a 1 ms timer measures the same stalls but lengthens network work.
//
// With QUORVANE_STALL_TRACE=<ms> in the environment, a watcher thread also prints where the loop's
// thread is (a backtrace, every few ms) while the loop has not ticked for that long: what holds
// the loop, for the closing notes. Off by default; it costs nothing then.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

#include <qcoro/qcorotask.h>

namespace quorvane::bench {

namespace stalltrace {

inline void* frames[48];
inline std::atomic<int> depth{-1};

inline void capture(int) { depth.store(backtrace(frames, 48)); }

// Samples the loop's thread while it has not ticked for `thresholdMs`.
class Sampler {
public:
    explicit Sampler(const std::atomic<int64_t>& lastTickNs, const QElapsedTimer& clock) : _last(lastTickNs), _clock(clock) {
        const char* env = std::getenv("QUORVANE_STALL_TRACE");
        if (!env) return;
        _thresholdNs = static_cast<int64_t>(std::atof(env) * 1e6);
        backtrace(frames, 1);  // loads the unwinder before any signal needs it
        struct sigaction action {};
        action.sa_handler = capture;
        sigaction(SIGPROF, &action, nullptr);
        _loop = pthread_self();
        _watcher = std::thread([this] { watch(); });
    }
    ~Sampler() {
        _stop = true;
        if (_watcher.joinable()) _watcher.join();
    }

private:
    void watch() {
        int64_t reported = -1;
        while (!_stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
            const int64_t last = _last.load();
            const int64_t gap = _clock.nsecsElapsed() - last;
            if (gap < _thresholdNs) continue;
            depth = -1;
            pthread_kill(_loop, SIGPROF);
            for (int i = 0; i < 100 && depth.load() < 0; ++i) std::this_thread::sleep_for(std::chrono::microseconds(100));
            if (depth.load() <= 0) continue;
            std::fprintf(stderr, "--- loop held %.1f ms%s\n", static_cast<double>(gap) / 1e6, last == reported ? " (same stall)" : "");
            reported = last;
            backtrace_symbols_fd(frames, depth.load(), 2);
        }
    }

    const std::atomic<int64_t>& _last;
    const QElapsedTimer& _clock;
    int64_t _thresholdNs = 0;
    pthread_t _loop{};
    std::atomic<bool> _stop{false};
    std::thread _watcher;
};

}  // namespace stalltrace

// The loop thread's CPU time in ns.
inline int64_t threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// The longest gaps between two ticks, in ms: wall-clock time, and the loop thread's CPU time.
struct Stalls {
    double wallMs = 0;
    double cpuMs = 0;
};

template <class F>
Stalls runMeasuringStalls(F makeTask, int tickMs = 0) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, longest = 0;
    int64_t lastCpu = threadCpuNs(), longestCpu = 0;
    std::atomic<int64_t> lastTick{0};
    stalltrace::Sampler sampler(lastTick, clock);
    QTimer ticker;
    ticker.setInterval(tickMs);
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const int64_t cpu = threadCpuNs();
        longest = std::max(longest, now - last);
        longestCpu = std::max(longestCpu, cpu - lastCpu);
        last = now;
        lastCpu = cpu;
        lastTick.store(now);
    });
    ticker.start();
    bool done = false;
    std::exception_ptr error;
    auto task = [&]() -> QCoro::Task<void> {
        try {
            co_await makeTask();
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    }();
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    longest = std::max(longest, clock.nsecsElapsed() - last);
    longestCpu = std::max(longestCpu, threadCpuNs() - lastCpu);
    if (std::getenv("QUORVANE_STALL_TRACE"))
        std::fprintf(stderr, "=== run ends: %.1f ms, longest stall %.1f ms (%.1f ms of the loop's CPU time)\n",
                     static_cast<double>(clock.nsecsElapsed()) / 1e6, static_cast<double>(longest) / 1e6,
                     static_cast<double>(longestCpu) / 1e6);
    if (error) std::rethrow_exception(error);
    return Stalls{static_cast<double>(longest) / 1e6, static_cast<double>(longestCpu) / 1e6};
}

template <class F>
double runMeasuringStall(F makeTask, int tickMs = 0) {
    return runMeasuringStalls(std::move(makeTask), tickMs).wallMs;
}

}  // namespace quorvane::bench
