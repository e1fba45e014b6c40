// Large writes: their values are checked, encoded and appended on the engine's worker, so the
// loop never holds them; what the caller sees (memory at the call, events, completion, failures)
// is the same as for a small write.
#include <mutex>
#include <thread>

#include "binary/format_limits.h"
#include "store_fixture.h"

namespace nestra::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class LargeWriteTest : public StoreTest {
protected:
    // The threads that wrote to the box file since the last call.
    std::vector<std::thread::id> takeWriters() {
        std::lock_guard lock(_mutex);
        return std::exchange(_writers, {});
    }
    void recordWritersOf(const std::string& name) {
        fs->onCall = [this, path = dir.file(name + ".nestra")](FaultOp op, const std::string& at) {
            if (op != FaultOp::Write || at != path) return;
            std::lock_guard lock(_mutex);
            _writers.push_back(std::this_thread::get_id());
        };
    }
    Subscription record(Box& box) {
        return box.watch([this](const BoxEvent& e) {
            std::string value = e.value.toString();
            if (value.size() > 12) value = value.substr(0, 12) + "...";
            events.push_back(e.key.toString() + "=" + value);
        });
    }
    std::vector<std::string> events;

private:
    std::mutex _mutex;
    std::vector<std::thread::id> _writers;
};

std::string text(size_t bytes, char c = 'x') { return std::string(bytes, c); }

std::vector<std::pair<StoreKey, Value>> records(int count, size_t bytes) {
    std::vector<std::pair<StoreKey, Value>> out;
    for (int i = 0; i < count; ++i) out.emplace_back("r" + std::to_string(i), text(bytes));
    return out;
}

struct RouteCase {
    const char* name;
    std::function<Future<void>(Box&)> write;
    bool onWorker;
    int recordsBefore = 0;
};

// Whether a write counts as large is decided by the size of its frames, whatever their number.
TEST_F(LargeWriteTest, OnlyLargeWritesReachTheFileFromTheWorker) {
    const RouteCase cases[] = {
        {"one small record", [](Box& b) { return b.put("k", text(1000)); }, false},
        {"many small records, small together", [](Box& b) { return b.putAll(records(50, 100)); }, false},
        {"one record above the threshold", [](Box& b) { return b.put("k", text(100'000)); }, true},
        // The frame of a text under "k" takes 16 bytes besides the text.
        {"one record of exactly the threshold", [](Box& b) { return b.put("k", text(64 * 1024 - 16)); }, false},
        {"one record a byte above the threshold", [](Box& b) { return b.put("k", text(64 * 1024 - 15)); }, true},
        {"many small records, large together", [](Box& b) { return b.putAll(records(1000, 100)); }, true},
        {"deleting many keys", [](Box& b) {
             std::vector<StoreKey> keys;
             for (int i = 0; i < 6000; ++i) keys.emplace_back("r" + std::to_string(i));
             return b.deleteAll(std::move(keys));
         }, true, 6000},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "route" + std::to_string(n++);
        Box& box = open(name);
        await(box.putAll(records(c.recordsBefore, 1)));
        recordWritersOf(name);
        takeWriters();
        const auto future = c.write(box);
        executor.runAll();
        EXPECT_EQ(errorOf(future), "");
        const auto writers = takeWriters();
        ASSERT_FALSE(writers.empty());
        EXPECT_EQ(writers.back() != std::this_thread::get_id(), c.onWorker);
        fs->onCall = nullptr;
        const auto before = contents(box);
        EXPECT_EQ(contents(reopen(name)), before);
    }
}

TEST_F(LargeWriteTest, LargeAddReturnsItsKeyAndLands) {
    Box& box = open("adds");
    recordWritersOf("adds");
    EXPECT_EQ(await(box.add(text(100'000, 'a'))), 0u);
    EXPECT_EQ(await(box.add("small")), 1u);
    const auto writers = takeWriters();
    ASSERT_EQ(writers.size(), 2u);
    EXPECT_NE(writers[0], std::this_thread::get_id());
    EXPECT_EQ(writers[1], std::this_thread::get_id());
    fs->onCall = nullptr;
    Box& again = reopen("adds");
    EXPECT_EQ(again.get(0), Value(text(100'000, 'a')));
    EXPECT_EQ(again.get(1), Value("small"));
}

// The size of a frame holding a text under a text key: length, key type and length, the key,
// type id and count, the text, CRC.
size_t textFrameBytes(const std::string& key, const std::string& value) { return 4 + 2 + key.size() + 5 + value.size() + 4; }

struct BadValueCase {
    const char* name;
    Value bad;
    const char* message;
};

// A value of a large write that the file cannot hold is found on the worker: the write fails like
// a failed append (memory rolled back with events, nothing in the file), and the writes around it
// in the same turn, one appended before it and not yet synced, one queued after it, keep theirs.
TEST_F(LargeWriteTest, UnstorableValueFailsTheLargeWriteAlone) {
    Value deep = Value::List{};
    for (int i = 0; i < kMaxNestingDepth + 1; ++i) deep = Value::List{deep};
    const std::string big = text(100'000);
    const BadValueCase cases[] = {
        {"text not UTF-8", Value::List{big, std::string("\xff\xfe")}, "not valid UTF-8"},
        // Found while the write's size was still unknown: the write is large all the same.
        {"text not UTF-8 ahead of a large text", Value::List{std::string("\xff"), big}, "not valid UTF-8"},
        // Refused after the first pieces of the frame reached the file: they are cut off.
        {"text not UTF-8 after a megabyte", Value::List{text(1 << 20), std::string("\xff")}, "not valid UTF-8"},
        {"big integer of 256 digits", Value::Map{{"image", big}, {"n", BigInt{text(256, '9')}}}, "big integer"},
        {"date beyond the range", Value::Map{{"image", big}, {"at", DateTime{9'000'000'000'000'000'000LL}}}, "date-time"},
        {"nested too deep", Value::List{big, deep}, "nested deeper"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "bad" + std::to_string(n++);
        Box& box = open(name);
        await(box.put("b", "old"));
        const auto bytesBefore = boxBytes(name);
        events.clear();
        auto sub = record(box);

        auto before = box.put("a", big);
        auto failing = box.put("b", c.bad);
        EXPECT_FALSE(failing.isReady());  // memory changed at the call; the check comes later
        EXPECT_EQ(box.get("b"), c.bad);
        auto after = box.put("c", "small");
        executor.runAll();

        EXPECT_EQ(errorOf(before), "");
        EXPECT_THAT(errorOf(failing), HasSubstr(c.message));
        EXPECT_EQ(errorOf(after), "");
        ASSERT_EQ(events.size(), 4u);
        EXPECT_EQ(events[0].substr(0, 2), "a=");
        EXPECT_EQ(events[1].substr(0, 2), "b=");
        EXPECT_EQ(events[2], "c=small");
        EXPECT_EQ(events[3], "b=old");
        EXPECT_EQ(box.get("b"), Value("old"));
        EXPECT_EQ(boxBytes(name).size(), bytesBefore.size() + textFrameBytes("a", big) + textFrameBytes("c", "small"))
            << "only a's and c's frames were appended";
        Box& again = reopen(name);
        EXPECT_EQ(again.get("a"), Value(big));
        EXPECT_EQ(again.get("b"), Value("old"));
        EXPECT_EQ(again.get("c"), Value("small"));
        EXPECT_TRUE(logs.empty()) << logs.front();  // nothing to repair
    }
}

// A putAll that repeats a key writes only the last value, but the first must be storable too,
// also when the worker checks it.
TEST_F(LargeWriteTest, RepeatedKeyOfALargeWriteIsCheckedOnTheWorker) {
    Box& box = open("repeat");
    auto failing = box.putAll({{"k", std::string("\xff")}, {"image", text(100'000)}, {"k", "fine"}});
    EXPECT_FALSE(failing.isReady());
    executor.runAll();
    EXPECT_THAT(errorOf(failing), HasSubstr("not valid UTF-8"));
    EXPECT_EQ(box.length(), 0u);
    EXPECT_TRUE(boxBytes("repeat").empty());
}

// Keys cost nothing to check, so a large write with a bad key is still refused at the call.
TEST_F(LargeWriteTest, BadKeyOfALargeWriteIsRefusedAtTheCall) {
    Box& box = open("keys");
    auto refused = box.putAll({{"fine", text(100'000)}, {StoreKey(-1), 1}});
    ASSERT_TRUE(refused.isReady());
    EXPECT_THAT(errorOf(refused), HasSubstr("Invalid key"));
    EXPECT_EQ(box.length(), 0u);
}

// The size estimate stops once it knows the answer: a huge list is judged large after looking at
// a few elements, and a value is small only when all of it was counted.
TEST(EncodedSizeTest, CountsOnlyUpToTheLimit) {
    Value::List many(1'000'000, Value("0123456789"));
    const Value huge(std::move(many));
    EXPECT_GT(encodedSizeUpTo(huge, 1000), 1000u);
    EXPECT_LT(encodedSizeUpTo(huge, 1000), 1100u);
    const Value small(Value::Map{{"a", 1}, {"b", Value::List{"xy", 2.5}}});
    const size_t exact = encodedSizeUpTo(small, 1 << 20);
    EXPECT_EQ(encodedSizeUpTo(small, exact), exact);
    EXPECT_GT(encodedSizeUpTo(small, exact - 1), exact - 1);
}

}  // namespace
}  // namespace nestra::test
