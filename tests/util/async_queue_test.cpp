/*
 * Tests AsyncQueue, which lets one operation hold the turn at a time and passes it to waiters in
 * the order they asked. An operation takes a Turn with `co_await acquire()`. The turn passes on
 * when the Turn is released, either explicitly or when the coroutine holding it ends, whether it
 * returns or throws. `step` logs its start and end around an optional Gate, so a test can hold the
 * turn open while others queue behind it. `drainEvents` runs ten rounds of the event loop before
 * each check.
 */
#include "util/async_queue.h"

#include <coroutine>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>
#include <QCoreApplication>
#include <gtest/gtest.h>

#include "support/gate.h"
#include "support/run_task.h"

namespace quorvane {
namespace {

using Log = std::vector<std::string>;

using quorvane::testing::Gate;

void drainEvents() {
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
}

QCoro::Task<void> step(AsyncQueue& queue, Log& log, std::string name, Gate* gate, bool fail = false) {
    // The Turn lives until the coroutine ends, so the next waiter cannot start before "end" is
    // logged or the throw below leaves the frame.
    auto turn = co_await queue.acquire();
    log.push_back(name + " start");
    if (gate) co_await *gate;
    if (fail) throw std::runtime_error(name + " failed");
    log.push_back(name + " end");
}

TEST(AsyncQueue, RunsOperationsOneAtATimeInCallOrder) {
    AsyncQueue queue;
    Log log;
    Gate gateA, gateB;
    auto a = step(queue, log, "a", &gateA);
    auto b = step(queue, log, "b", &gateB);
    auto c = step(queue, log, "c", nullptr);
    // An idle queue lets the first operation start at once, inside the call.
    EXPECT_EQ(log, (Log{"a start"}));
    // Only a holds the turn; b and c are queued behind it.
    EXPECT_EQ(queue.waitingCount(), 2u);
    drainEvents();
    EXPECT_EQ(log, (Log{"a start"}));
    gateA.open();
    drainEvents();
    EXPECT_EQ(log, (Log{"a start", "a end", "b start"}));
    gateB.open();
    drainEvents();
    EXPECT_EQ(log, (Log{"a start", "a end", "b start", "b end", "c start", "c end"}));
    EXPECT_TRUE(a.isReady() && b.isReady() && c.isReady());
    EXPECT_FALSE(queue.busy());
}

TEST(AsyncQueue, AFailedOperationPassesTheTurnOn) {
    AsyncQueue queue;
    Log log;
    Gate gate;
    auto a = step(queue, log, "a", &gate, /*fail=*/true);
    auto b = step(queue, log, "b", nullptr);
    gate.open();
    drainEvents();
    EXPECT_EQ(log, (Log{"a start", "b start", "b end"}));
    // A's exception is kept in its task and rethrown when awaited, while the queue has already
    // moved on to b.
    EXPECT_THROW(testing::await(a), std::runtime_error);
    EXPECT_FALSE(queue.busy());
}

TEST(AsyncQueue, RunPassesResultsAndErrorsThrough) {
    AsyncQueue queue;
    Gate gate;
    Log log;
    auto holder = step(queue, log, "holder", &gate);
    // run() takes a function that makes the task, so the work is only started once the holder's
    // turn has passed.
    auto value = queue.run([]() -> QCoro::Task<int> { co_return 7; });
    auto error = queue.run([]() -> QCoro::Task<void> {
        throw std::logic_error("boom");
        co_return;
    });
    EXPECT_FALSE(value.isReady());  // waits for the holder
    gate.open();
    EXPECT_EQ(testing::await(value), 7);
    EXPECT_THROW(testing::await(error), std::logic_error);
    EXPECT_FALSE(queue.busy());
}

// Returns the Turn itself out of the coroutine, so the test keeps holding it after the await
// finishes.
QCoro::Task<AsyncQueue::Turn> takeTurn(AsyncQueue& queue) { co_return co_await queue.acquire(); }

TEST(AsyncQueue, ReleasingEarlyLetsTheNextOneIn) {
    AsyncQueue queue;
    Log log;
    auto turn = testing::await(takeTurn(queue));
    auto next = step(queue, log, "next", nullptr);
    drainEvents();
    // The caller still holds its Turn, so next stays queued however many events run.
    EXPECT_TRUE(log.empty());
    turn.release();
    turn.release();  // a second release does nothing
    drainEvents();
    EXPECT_EQ(log, (Log{"next start", "next end"}));
    EXPECT_FALSE(queue.busy());
}

}  // namespace
}  // namespace quorvane
