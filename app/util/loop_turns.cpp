#include "util/loop_turns.h"

#include <QAbstractEventDispatcher>
#include <QPointer>

namespace quorvane {

namespace {

// One clock per thread with an event loop: restarted whenever its dispatcher wakes, so it tells
// how long the current turn of the loop has lasted.
struct TurnClock {
    QElapsedTimer sinceTurn;
    QPointer<QAbstractEventDispatcher> watched;
};

TurnClock& turnClock() {
    thread_local TurnClock clock;
    return clock;
}

}  // namespace

LoopTurns::LoopTurns() {
    TurnClock& clock = turnClock();
    if (!clock.sinceTurn.isValid()) clock.sinceTurn.start();
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (dispatcher && clock.watched != dispatcher) {
        // Without a dispatcher to watch, only yields restart the clock: walks then yield more
        // often than needed, never less.
        clock.watched = dispatcher;
        QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, dispatcher, [] { turnTaken(); });
    }
}

bool LoopTurns::due() const { return turnClock().sinceTurn.elapsed() >= kSliceMs; }

void LoopTurns::turnTaken() { turnClock().sinceTurn.restart(); }

}  // namespace quorvane
