// Joining futures: whenAll completes after the last of them, with the first error in their order.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "async/future.h"

namespace nestra {
namespace {

struct JoinCase {
    const char* name;
    // Each entry is an index into fails: {2, 0, 1} completes promise 2 first and promise 1 last.
    std::vector<size_t> completionOrder;   // which promise completes when
    std::vector<bool> fails;               // per promise
    std::optional<std::string> error;      // what the join completes with
};

TEST(WhenAll, CompletesAfterTheLastWithTheFirstErrorInOrder) {
    const JoinCase cases[] = {
        {"none", {}, {}, std::nullopt},
        {"all succeed, out of order", {2, 0, 1}, {false, false, false}, std::nullopt},
        {"the middle one fails", {2, 0, 1}, {false, true, false}, "1"},
        {"two fail, the later one first", {2, 1, 0}, {true, false, true}, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualExecutor executor;
        std::vector<Promise<void>> promises;
        std::vector<Future<void>> futures;
        for (size_t i = 0; i < c.fails.size(); ++i) {
            promises.emplace_back(executor);
            futures.push_back(promises.back().future());
        }
        // The join is built before any promise completes, so it must wait for all of them.
        const Future<void> joined = whenAll(futures, executor);
        // Before every completion the executor drains and the join must still be pending; with {2,
        // 0, 1} that is checked three times, the last just before promise 1 completes.
        for (size_t n = 0; n < c.completionOrder.size(); ++n) {
            executor.runAll();
            EXPECT_FALSE(joined.isReady()) << "before promise " << c.completionOrder[n];
            const size_t i = c.completionOrder[n];
            if (c.fails[i]) {
                // The message is the promise's index, so the test can see which failure the join
                // reports: with {2, 1, 0}, promise 2 fails first, yet "0" is expected.
                promises[i].setError(std::make_exception_ptr(std::runtime_error(std::to_string(i))));
            } else {
                promises[i].setValue();
            }
        }
        // The "none" case skips the loop, so an empty join must be ready after this drain alone.
        executor.runAll();
        ASSERT_TRUE(joined.isReady());
        if (!c.error) {
            EXPECT_NO_THROW(joined.get());
            continue;
        }
        try {
            joined.get();
            ADD_FAILURE() << "expected an error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), *c.error);
        }
    }
}

}  // namespace
}  // namespace nestra
