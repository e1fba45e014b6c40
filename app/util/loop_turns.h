// Keeps a long walk over records from freezing the window: the walk asks due() as it goes and,
// once the loop's thread has been busy for a slice of time, awaits yield(), which lets the loop
// run what is pending (input, painting, sockets) before the walk goes on.
//
//   LoopTurns turns;
//   for (const Value& record : records) {
//       if (turns.due()) co_await turns.yield();
//       ...
//   }
//
// The time counts from the moment the loop last woke (or a walk last yielded), not from when
// this object was made: walks run one after another in the same turn of the loop share one
// slice, so a chain of them holds the loop no longer than one walk would.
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

    LoopTurns();
    // Whether the loop's thread has been busy for a slice since the loop last woke.
    bool due() const;
    QCoro::Task<void> yield() {
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        turnTaken();
    }

private:
    static void turnTaken();
};

}  // namespace quorvane
