// Failed appends: memory is rolled back through later pending writes, the file is cut back, and
// a reopen shows exactly what memory showed.
#include <optional>

#include "store_fixture.h"

namespace nestra::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Fixture for failed appends: `events` collects what a watcher saw, and `failBoxWrite` makes the
// file system fail a later write to one box's file.
class WriteFailureTest : public RoutedStoreTest {
protected:
    // Each event is stored as "key=value". A key that ends up absent shows as "k=null" in the
    // expected lists below.
    Subscription record(Box& box) {
        return box.watch([this](const BoxEvent& e) { events.push_back(e.key.toString() + "=" + e.value.toString()); });
    }
    // The caller's `fault` sets only the error and the other details. Its op, its count and its
    // path suffix are always overwritten here, so the fault hits the nth write to the file ending
    // in `<box>.nestra`.
    void failBoxWrite(const std::string& box, int nth, Fault fault = {}) {
        fault.op = FaultOp::Write;
        fault.nth = nth;
        fault.pathSuffix = box + ".nestra";
        fs->inject(fault);
    }
    std::vector<std::string> events;
};

// One write to key "k": a delete when `remove` is set, else a put of `value`.
struct Op {
    bool remove;
    int value;
};
constexpr Op put(int v) { return {false, v}; }
constexpr Op del() { return {true, 0}; }

// `before` is k's value before A and B (nullopt: absent), and `after` is what both memory and a
// reopen must show. `events` lists the watcher's events in order, rollbacks included.
struct RollbackCase {
    const char* name;
    std::optional<int> before;
    Op a, b;
    bool aFails, bFails;
    std::optional<int> after;
    std::vector<std::string> events;
};

// Two writes A and B of one key are queued; their appends fail as the case says.
TEST_P(WriteFailureTest, RollbackThroughLaterPendingWrites) {
    // Example "only B fails": memory shows k=1 and then k=2 at the calls. B's failure rolls back
    // to A's value, giving a third event k=1. When both fail, a single event restores the value
    // held before A.
    const RollbackCase cases[] = {
        {"A fails, B keeps its value", std::nullopt, put(1), put(2), true, false, 2, {"k=1", "k=2"}},
        {"both fail, old value back", 0, put(1), put(2), true, true, 0, {"k=1", "k=2", "k=0"}},
        {"both fail, key was new", std::nullopt, put(1), put(2), true, true, std::nullopt, {"k=1", "k=2", "k=null"}},
        {"only B fails", 0, put(1), put(2), false, true, 1, {"k=1", "k=2", "k=1"}},
        {"new key then deleted, A fails", std::nullopt, put(1), del(), true, false, std::nullopt, {"k=1", "k=null"}},
        {"new key then deleted, both fail", std::nullopt, put(1), del(), true, true, std::nullopt, {"k=1", "k=null"}},
        {"deleted then put, A fails", 0, del(), put(2), true, false, 2, {"k=null", "k=2"}},
        {"deleted then put, both fail", 0, del(), put(2), true, true, 0, {"k=null", "k=2", "k=0"}},
    };
    // Each case opens its own box, so faults and bytes of one case never reach another.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "rollback" + std::to_string(n++);
        Box& box = open(name);
        if (c.before) await(box.put("k", *c.before));
        // The put of `before` has already been awaited, so the faults injected next fall on A's
        // and B's appends.
        fs->clearFaults();
        if (c.aFails) failBoxWrite(name, 1);
        if (c.bFails) failBoxWrite(name, 2);
        events.clear();
        auto sub = record(box);
        auto issue = [&](Op op) { return op.remove ? box.deleteKey("k") : box.put("k", op.value); };
        auto a = issue(c.a);
        auto b = issue(c.b);
        // Both writes are issued before anything runs, so B is still pending when A's append
        // fails, and the rollback must pass through it.
        executor.runAll();
        EXPECT_EQ(a.hasError(), c.aFails);
        EXPECT_EQ(b.hasError(), c.bFails);
        EXPECT_THAT(events, ElementsAreArray(c.events));
        EXPECT_EQ(box.containsKey("k"), c.after.has_value());
        if (c.after) {
            EXPECT_EQ(box.get("k"), Value(*c.after));
        }
        // With faults cleared, the reopen reads the file as left, and it must agree with memory.
        fs->clearFaults();
        Box& again = reopen(name);
        EXPECT_EQ(again.containsKey("k"), c.after.has_value());
        if (c.after) {
            EXPECT_EQ(again.get("k"), Value(*c.after));
        }
    }
}

// The failed add took key 0. The next add gets 1, and 0 stays absent, so a failed add's key is not
// handed out again.
TEST_P(WriteFailureTest, FailedAddDoesNotGiveItsKeyBack) {
    Box& box = open("addfail");
    failBoxWrite("addfail", 1);
    auto first = box.add("lost");
    executor.runAll();
    EXPECT_TRUE(first.hasError());
    EXPECT_EQ(await(box.add("kept")), 1u);
    EXPECT_FALSE(box.containsKey(0));
}

struct FaultCase {
    const char* name;
    std::vector<Fault> faults;
};

// The failing write is a batch whose first frame has the same length as the next write's
// frame: if the failed batch were not cut off the file, its second frame would survive behind
// the next write and come back at the next open.
TEST_P(WriteFailureTest, FailedAppendLeavesNoTrace) {
    const FaultCase cases[] = {
        {"write fails", {{FaultOp::Write, 1, EIO}}},
        {"short write", {{FaultOp::Write, 1, EIO, 10}}},
        {"whole batch written, then error", {{FaultOp::Write, 1, EIO, 1000}}},
        {"full disk", {{FaultOp::Write, 1, ENOSPC, 30, true}}},
        {"write and cut-back both fail", {{FaultOp::Write, 1, EIO, 1000}, {FaultOp::Truncate, 1, EIO}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "fault" + std::to_string(n++);
        Box& box = open(name);
        await(box.put("a", "first"));
        const auto bytesBefore = boxBytes(name);
        for (Fault f : c.faults) {
            f.pathSuffix = name + ".nestra";
            fs->inject(f);
        }
        events.clear();
        auto sub = record(box);
        // "x"="12345" has a one-character key and a five-character text, like "z"="abcde" put
        // after the fault. Their frames have the same length, as the comment above needs.
        auto failed = box.putAll({{"x", "12345"}, {"y", "ghost"}});
        executor.runAll();
        EXPECT_TRUE(failed.hasError());
        // Both entries show at the call, then both are rolled back to absent.
        EXPECT_THAT(events, ElementsAre("x=12345", "y=ghost", "x=null", "y=null"));
        EXPECT_EQ(contents(box).size(), 1u);
        // The bytes are compared only with a single fault. When the cut-back fails too, the reopen
        // below must still show only "a" and "z".
        if (c.faults.size() == 1) {
            EXPECT_EQ(boxBytes(name), bytesBefore);
        }
        if (c.faults.front().sticky) {
            EXPECT_TRUE(errorOf(box.put("still", "full")).empty());  // queued: fails later
            executor.runAll();
            EXPECT_FALSE(box.containsKey("still"));
        }
        fs->clearFaults();
        await(box.put("z", "abcde"));
        Box& again = reopen(name);
        EXPECT_THAT(contents(again), ElementsAre(std::pair<std::string, Value>("a", "first"),
                                                 std::pair<std::string, Value>("z", "abcde")));
        // The streamed `logs.front()` is evaluated only when the check fails, so the list is not
        // empty then.
        EXPECT_TRUE(logs.empty()) << logs.front();  // nothing to repair
    }
}

NESTRA_BOTH_WRITE_ROUTES(WriteFailureTest);

}  // namespace
}  // namespace nestra::test
