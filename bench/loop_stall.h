// Runs a task on the current thread's event loop to its end and measures how long the loop was
// held: the longest gap, in ms, between two ticks of a timer on the same loop. The task's error,
// if any, is raised after the loop is left.
//
// A zero interval keeps the loop from sleeping, which also shortens each hand-over between the
// loop and Qt's network thread; a 1 ms timer measures the same stalls but lengthens network work.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <exception>

#include <qcoro/qcorotask.h>

namespace quorvane::bench {

template <class F>
double runMeasuringStall(F makeTask, int tickMs = 0) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, longest = 0;
    QTimer ticker;
    ticker.setInterval(tickMs);
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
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
    if (error) std::rethrow_exception(error);
    return static_cast<double>(longest) / 1e6;
}

}  // namespace quorvane::bench
