// Keeps a long walk over records from freezing the window: the walk asks due() as it goes and,
// once it has held the event loop for a slice of time, awaits yield(), which lets the loop run
// what is pending (input, painting, sockets) before the walk goes on.
//
//   LoopTurns turns;
//   for (const Value& record : records) {
//       if (turns.due()) co_await turns.yield();
//       ...
//   }
//
// Only for walks over a list of their own: a walk over a box's live view must not wait, since
// a record removed meanwhile ends the view's iteration with an error.
#pragma once

#include <QElapsedTimer>

#include <chrono>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

namespace quorvane {

class LoopTurns {
public:
    static constexpr qint64 kSliceMs = 20;

    LoopTurns() { _clock.start(); }
    bool due() const { return _clock.elapsed() >= kSliceMs; }
    QCoro::Task<void> yield() {
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        _clock.restart();
    }

private:
    QElapsedTimer _clock;
};

}  // namespace quorvane
