// The public face of the engine: opening boxes by name, reads, writes, events and their order.
#include <algorithm>

#include "binary/format_limits.h"
#include "store_fixture.h"

namespace nestra::test {
namespace {

using ::testing::ElementsAre;

class BoxTest : public StoreTest {};

TEST_F(BoxTest, OpeningTwiceAtOnceGivesOneBoxAndItsFiles) {
    auto first = engine->openBox("companyBox");
    auto second = engine->openBox("companyBox");
    EXPECT_FALSE(engine->isBoxOpen("companyBox"));  // still being opened
    EXPECT_THROW(engine->box("companyBox"), NestraError);
    executor.runAll();
    ASSERT_TRUE(first.isReady() && second.isReady());
    EXPECT_EQ(first.get(), second.get());
    EXPECT_TRUE(engine->isBoxOpen("companyBox"));
    EXPECT_TRUE(std::filesystem::exists(dir.file("companybox.nestra")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("companybox.lock")));
    // Names are compared lower-cased.
    EXPECT_EQ(&engine->box("COMPANYBOX"), first.get());
    EXPECT_EQ(await(engine->openBox("CompanyBox")), first.get());
}

TEST_F(BoxTest, BoxNotFoundMessage) {
    try {
        engine->box("neverOpened");
        FAIL() << "expected an error";
    } catch (const NestraError& e) {
        EXPECT_STREQ(e.what(), "NestraError: Box not found. Did you forget to call Nestra.openBox()?");
    }
}

TEST_F(BoxTest, OpenWithoutInitFails) {
    Nestra bare(executor, fs);
    auto future = bare.openBox("someBox");
    executor.runAll();
    EXPECT_EQ(errorOf(future), "You need to initialize Nestra or provide a path to store the box.");
    // A later open tries again from the start.
    bare.init(dir.path);
    auto again = bare.openBox("someBox");
    executor.runAll();
    EXPECT_EQ(errorOf(again), "");
}

TEST_F(BoxTest, UnsafeBoxNamesAreRefused) {
    const std::string longest(200, 'a');
    for (const std::string& name : std::vector<std::string>{"", "a/b", "..", "box.nestra", "two words", "caf\xc3\xa9", "-x", std::string(201, 'a')}) {
        auto future = engine->openBox(name);
        executor.runAll();
        EXPECT_NE(errorOf(future).find("Invalid box name"), std::string::npos) << name;
    }
    EXPECT_EQ(std::filesystem::directory_iterator(dir.path), std::filesystem::directory_iterator());
    for (const std::string& name : std::vector<std::string>{"ewayBillDrafts_AbC123", "x", "0_9", longest}) {
        auto future = engine->openBox(name);
        executor.runAll();
        EXPECT_EQ(errorOf(future), "") << name;
    }
}

TEST_F(BoxTest, ReadsAndPositions) {
    Box& box = open("readBox");
    await(box.putAll({{10, "ten"}, {2, "two"}, {"b", 1}, {"a", 2}, {"B", 3}, {0, nullptr}}));
    EXPECT_EQ(box.length(), 6u);
    std::vector<std::string> keys;
    for (const StoreKey& key : box.keys()) keys.push_back(key.toString());
    EXPECT_THAT(keys, ElementsAre("0", "2", "10", "B", "a", "b"));
    std::vector<Value> values(box.values().begin(), box.values().end());
    EXPECT_EQ(values.front(), Value());
    EXPECT_EQ(values[2], Value("ten"));
    EXPECT_TRUE(box.containsKey(0));  // a stored null is present...
    EXPECT_EQ(box.get(0), Value());   // ...and reads like an absent key
    EXPECT_EQ(box.get("missing"), Value());
    EXPECT_EQ(box.getAt(3), Value(3));
    EXPECT_THROW(box.getAt(6), std::out_of_range);
    EXPECT_EQ(errorOf(box.putAt(6, 1)).empty(), false);
    EXPECT_EQ(errorOf(box.deleteAt(6)).empty(), false);
    await(box.putAt(1, "TWO"));
    await(box.deleteAt(0));
    EXPECT_EQ(box.get(2), Value("TWO"));
    EXPECT_FALSE(box.containsKey(0));
}

TEST_F(BoxTest, AddTakesTheNextIntegerKey) {
    Box& box = open("addBox");
    EXPECT_EQ(await(box.add("a")), 0u);
    EXPECT_EQ(await(box.add("b")), 1u);
    await(box.put(10, "ten"));
    EXPECT_EQ(await(box.add("c")), 11u);
    await(box.put("text", 1));
    EXPECT_EQ(await(box.add("d")), 12u);
    // The counter survives a reopen, also past a deleted largest key.
    await(box.deleteKey(12));
    Box& again = reopen("addBox");
    EXPECT_EQ(await(again.add("e")), 13u);
}

TEST_F(BoxTest, AddPastTheLastIntegerKeyFails) {
    Box& box = open("fullBox");
    await(box.put(4294967295u, "last"));
    auto future = box.add("one too many");
    EXPECT_NE(errorOf(future).find("4294967295"), std::string::npos);
    EXPECT_EQ(box.length(), 1u);
}

TEST_F(BoxTest, WritesThatChangeNothingWriteNothing) {
    Box& box = open("quietBox");
    await(box.put("a", 1));
    std::vector<BoxEvent> events;
    auto sub = box.watch([&](const BoxEvent& e) { events.push_back(e); });
    const auto before = boxBytes("quietBox");
    auto putNone = box.putAll({});
    auto deleteNone = box.deleteAll({"x", "y"});
    auto deleteOne = box.deleteKey(99);
    EXPECT_TRUE(putNone.isReady() && deleteNone.isReady() && deleteOne.isReady());
    executor.runAll();
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(boxBytes("quietBox"), before);
}

TEST_F(BoxTest, PuttingTheSameValueAgainCountsASupersededFrame) {
    Box& box = open("againBox");
    await(box.put("a", 1));
    std::vector<BoxEvent> events;
    auto sub = box.watch([&](const BoxEvent& e) { events.push_back(e); });
    const size_t size = boxBytes("againBox").size();
    await(box.put("a", 1));
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(boxBytes("againBox").size(), 2 * size);
    EXPECT_EQ(box.deletedEntries(), 1u);
}

TEST_F(BoxTest, PutAllWithARepeatedKeyKeepsTheLastValue) {
    Box& box = open("repeatBox");
    await(box.putAll({{"k", 1}, {"other", 2}, {"k", 3}}));
    EXPECT_EQ(box.get("k"), Value(3));
    EXPECT_EQ(reopen("repeatBox").get("k"), Value(3));
}

// The order of events and completions holds whether a write is encoded at the call or on the
// worker.
class BoxEventOrderTest : public RoutedStoreTest {};
NESTRA_BOTH_WRITE_ROUTES(BoxEventOrderTest);

// A write's events reach the listeners attached at the call, after the caller returned to the
// loop and before the caller sees the write complete.
TEST_P(BoxEventOrderTest, EventsComeBeforeTheWriteCompletes) {
    Box& box = open("orderBox");
    std::vector<std::string> seen;
    auto sub = box.watch([&](const BoxEvent& e) { seen.push_back("event " + e.key.toString() + "=" + e.value.toString()); });

    auto future = box.putAll({{"a", 1}, {"b", 2}});
    EXPECT_EQ(box.get("a"), Value(1));  // memory changes at the call
    EXPECT_TRUE(seen.empty());          // events are asynchronous
    future.then([&](std::exception_ptr) { seen.push_back("put done"); });
    std::vector<std::string> late;
    auto lateSub = box.watch([&](const BoxEvent& e) { late.push_back(e.key.toString()); });
    auto removal = box.deleteKey("a");
    removal.then([&](std::exception_ptr) { seen.push_back("delete done"); });

    executor.runAll();
    EXPECT_THAT(seen, ElementsAre("event a=1", "event b=2", "event a=null", "put done", "delete done"));
    EXPECT_THAT(late, ElementsAre("a"));  // attached after the put: only the delete's event
}

// A write's events reach the listeners in one task of the loop however many keys it changes, in
// the order they were raised; a task per key held the loop for milliseconds in a putAll of
// thousands of records.
TEST_P(BoxEventOrderTest, AWritesEventsTakeOneTaskOfTheLoop) {
    Box& box = open("manyBox");
    std::vector<std::string> seen;
    auto sub = box.watch([&](const BoxEvent& e) { seen.push_back(e.key.toString()); });
    auto tasksOfPutAll = [&](const std::string& prefix, int count) {
        std::vector<std::pair<StoreKey, Value>> entries;
        for (int i = 0; i < count; ++i) entries.emplace_back(prefix + std::to_string(i), i);
        executor.runAll();
        const size_t before = executor.pending();
        auto future = box.putAll(std::move(entries));
        const size_t tasks = executor.pending() - before;
        await(future);
        return tasks;
    };
    const size_t many = tasksOfPutAll("many", 1000);
    const size_t two = tasksOfPutAll("two", 2);
    EXPECT_EQ(many, two);
    ASSERT_EQ(seen.size(), 1002u);
    EXPECT_EQ(seen.front(), "many0");
    EXPECT_EQ(seen[999], "many999");
    EXPECT_EQ(seen.back(), "two1");
}

TEST_P(BoxEventOrderTest, CoroutineAwaitsAWriteAfterItsEvents) {
    Box& box = open("coBox");
    std::vector<std::string> seen;
    auto sub = box.watch([&](const BoxEvent&) { seen.push_back("event"); });
    [](Box& b, std::vector<std::string>& out) -> Detached {
        co_await b.put("k", 1);
        out.push_back("resumed");
        uint32_t key = co_await b.add("x");
        out.push_back("added " + std::to_string(key));
        try {
            co_await b.put(StoreKey(-1), 1);
        } catch (const NestraError& e) {
            out.push_back("error");
        }
    }(box, seen);
    EXPECT_TRUE(seen.empty());
    executor.runAll();
    EXPECT_THAT(seen, ElementsAre("event", "resumed", "event", "added 0", "error"));
}

TEST_F(BoxTest, CancelledSubscriptionGetsNothingMore) {
    Box& box = open("subBox");
    int calls = 0;
    auto sub = box.watch([&](const BoxEvent&) { ++calls; });
    box.put("a", 1);
    sub.cancel();  // raised but not yet delivered: dropped too
    box.put("b", 1);
    executor.runAll();
    EXPECT_EQ(calls, 0);
}

// Keys and values that the box file cannot hold are refused at the call, before memory changes.
TEST_F(BoxTest, UnstorableKeysAndValuesAreRefusedAtTheCall) {
    Box& box = open("checkBox");
    Value deep = Value::List{};
    for (int i = 0; i < kMaxNestingDepth + 1; ++i) deep = Value::List{deep};
    struct Case {
        const char* name;
        StoreKey key;
        Value value;
    };
    const Case cases[] = {
        {"negative key", StoreKey(-1), 1},
        {"key above 32 bits", StoreKey(4294967296LL), 1},
        {"text key of 256 bytes", StoreKey(std::string(256, 'k')), 1},
        {"text key not UTF-8", StoreKey(std::string("\xff\xfe")), 1},
        {"big integer of 256 digits", "k", BigInt{std::string(256, '9')}},
        {"date beyond the range", "k", DateTime{9'000'000'000'000'000'000LL}},
        {"nested too deep", "k", deep},
    };
    std::vector<BoxEvent> events;
    auto sub = box.watch([&](const BoxEvent& e) { events.push_back(e); });
    for (const auto& c : cases) {
        auto future = box.put(c.key, c.value);
        ASSERT_TRUE(future.isReady()) << c.name;
        EXPECT_FALSE(errorOf(future).empty()) << c.name;
    }
    // A key that cannot be stored cannot be present: deleting it is deleting an absent key.
    for (const StoreKey& absent : {StoreKey(std::string(300, 'k')), StoreKey(-1), StoreKey(4294967296LL)}) {
        auto removal = box.deleteKey(absent);
        ASSERT_TRUE(removal.isReady());
        EXPECT_TRUE(errorOf(removal).empty()) << absent.toString();
    }
    executor.runAll();
    EXPECT_EQ(box.length(), 0u);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(boxBytes("checkBox").empty());
    // The longest keys that fit work and come back.
    const std::string longest(255, 'k');
    await(box.putAll({{longest, 1}, {4294967295u, 2}, {0, 3}}));
    Box& again = reopen("checkBox");
    EXPECT_EQ(again.get(longest), Value(1));
    EXPECT_EQ(again.get(4294967295u), Value(2));
}

TEST_F(BoxTest, ClosedBoxRefusesEverything) {
    Box& box = open("closeBox");
    await(box.put("a", 1));
    await(box.close());
    EXPECT_FALSE(box.isOpen());
    EXPECT_EQ(box.name(), "closebox");
    EXPECT_FALSE(engine->isBoxOpen("closeBox"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("closebox.lock")));
    try {
        box.get("a");
        FAIL();
    } catch (const NestraError& e) {
        EXPECT_EQ(e.message(), "Box has already been closed.");
    }
    EXPECT_EQ(errorOf(box.put("a", 2)), "Box has already been closed.");
    EXPECT_EQ(errorOf(box.clear()), "Box has already been closed.");
    EXPECT_TRUE(box.close().isReady());  // closing again does nothing
    // Open again: a new box with the stored record.
    Box& again = open("closeBox");
    EXPECT_NE(&again, &box);
    EXPECT_EQ(again.get("a"), Value(1));
}

TEST_F(BoxTest, CloseAllReleasesEveryBox) {
    open("oneBox");
    open("twoBox");
    await(engine->closeAll());
    EXPECT_FALSE(engine->isBoxOpen("oneBox"));
    EXPECT_FALSE(engine->isBoxOpen("twoBox"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("onebox.lock")));
}

}  // namespace
}  // namespace nestra::test

namespace nestra::test {
namespace {

TEST_F(BoxTest, ViewsAreLiveAndRefuseToWalkPastARemoval) {
    Box& box = open("viewBox");
    await(box.putAll({{1, "a"}, {3, "c"}}));
    auto keys = box.keys();
    box.put(2, "b");  // obtained before, iterated after: shows the new key
    std::vector<std::string> seen;
    for (const StoreKey& key : keys) seen.push_back(key.toString());
    EXPECT_THAT(seen, ElementsAre("1", "2", "3"));

    auto deleteWhileWalking = [&] {
        for (const StoreKey& key : box.keys()) box.deleteKey(key);
    };
    EXPECT_THROW(deleteWhileWalking(), NestraError);
    executor.runAll();
    EXPECT_EQ(box.length(), 2u);  // the first deletion happened, then the walk stopped
}

}  // namespace
}  // namespace nestra::test
