#include "util/loop_turns.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

// Walks that run one after another in the same turn of the loop (a merge's lists, then its
// lookups, then learning) share one slice: the second is due at once when the first has used
// the slice up, so the chain does not hold the loop for a slice per walk.
TEST(LoopTurns, AWalkStartedLateInATurnIsDueWhenTheTurnHasLastedASlice) {
    LoopTurns first;
    while (!first.due()) {
    }
    LoopTurns second;
    EXPECT_TRUE(second.due());
}

}  // namespace
}  // namespace quorvane
