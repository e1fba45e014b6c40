// The pools behind values: what they count as live, and which blocks they serve. Each test runs
// on pools of its own, so it checks the same in every build (under AddressSanitizer the
// process's values take the general allocator).
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "object/value.h"
#include "object/value_pools.h"

namespace nestra::valuepool {
namespace {

constexpr size_t kTestStretch = size_t{64} << 20;

// Blocks given back no longer count as live, and the next blocks of their sizes reuse them.
TEST(ValuePools, BlocksGivenBackNoLongerCountAsLive) {
    Pools pools(kTestStretch);
    auto takeAll = [&pools] {
        std::vector<std::pair<void*, size_t>> blocks;
        for (size_t i = 0; i < 10'000; ++i) {
            const size_t bytes = 1 + i % kMaxPooledBytes;
            blocks.emplace_back(allocateFrom(pools, bytes, 8), bytes);
            EXPECT_TRUE(pools.owns(blocks.back().first)) << bytes;
        }
        return blocks;
    };
    size_t rounded = 0;
    for (size_t i = 0; i < 10'000; ++i) rounded += (1 + i % kMaxPooledBytes + 7) / 8 * 8;

    auto blocks = takeAll();
    EXPECT_EQ(pools.usage().live, rounded);
    const size_t carved = pools.usage().carved;
    for (auto [block, bytes] : blocks) deallocateTo(pools, block, bytes, 8);
    EXPECT_EQ(pools.usage().live, 0u);

    blocks = takeAll();
    EXPECT_EQ(pools.usage().live, rounded);
    EXPECT_EQ(pools.usage().carved, carved);
    for (auto [block, bytes] : blocks) deallocateTo(pools, block, bytes, 8);
    EXPECT_EQ(pools.usage().live, 0u);

    // The process's pools, where values use them: 10,000 texts made and let go leave the live
    // bytes where they were.
    const size_t before = usage().live;
    {
        std::vector<Value> texts;
        for (int i = 0; i < 10'000; ++i) texts.emplace_back(std::string(20 + i % 60, 'x'));
    }
    EXPECT_EQ(usage().live, before);
}

// While a GeneralAllocation lives on a thread, that thread's blocks come from the general
// allocator; when the last one on the thread ends, from the pools again. Another thread's scope
// changes nothing here.
TEST(ValuePools, GeneralAllocationHoldsForItsScopeOnItsThread) {
    Pools pools(kTestStretch);
    auto pooled = [&pools] {
        void* block = allocateFrom(pools, 48, 8);
        const bool owned = pools.owns(block);
        deallocateTo(pools, block, 48, 8);
        return owned;
    };
    EXPECT_TRUE(pooled());
    {
        const GeneralAllocation outer;
        EXPECT_FALSE(pooled());
        {
            const GeneralAllocation inner;
            EXPECT_FALSE(pooled());
        }
        EXPECT_FALSE(pooled()) << "the outer scope still lives";
    }
    EXPECT_TRUE(pooled());

    std::promise<void> entered;
    std::promise<void> checked;
    bool pooledInScope = true;
    bool pooledAfter = false;
    std::thread other([&] {
        {
            const GeneralAllocation general;
            pooledInScope = pooled();
            entered.set_value();
            checked.get_future().wait();
        }
        pooledAfter = pooled();
    });
    entered.get_future().wait();
    EXPECT_TRUE(pooled()) << "a scope on another thread";
    checked.set_value();
    other.join();
    EXPECT_FALSE(pooledInScope);
    EXPECT_TRUE(pooledAfter);
}

}  // namespace
}  // namespace nestra::valuepool
