#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "object/value.h"

using nestra::StoreKey;
using nestra::Value;

namespace {

// A text and a number joined (GCC 12 warns falsely on "literal" + std::string).
std::string join(const char* text, long long number) {
    std::string out = text;
    out += std::to_string(number);
    return out;
}

}  // namespace

TEST(StoreKeyOrder, IntegersFirstThenTextsByUtf16Units) {
    // Each row: a < b.
    const std::vector<std::pair<StoreKey, StoreKey>> rows = {
        {0, 2}, {2, 10}, {10, "10"}, {"10", "2"}, {"B", "a"}, {"a", "ab"},
        {"\xF0\x9F\x98\x80", "\xEE\x80\x80"},  // U+1F600 (surrogate pair) before U+E000
        {"\xED\x9F\xBF", "\xF0\x9F\x98\x80"},  // U+D7FF before U+1F600
        {"\xC3\xA9", "\xE0\xA4\x85"},          // é before अ
    };
    for (const auto& [a, b] : rows) {
        EXPECT_LT(compare(a, b), 0) << a.toString() << " < " << b.toString();
        EXPECT_GT(compare(b, a), 0) << b.toString() << " > " << a.toString();
    }
    EXPECT_EQ(compare(StoreKey("x"), StoreKey("x")), 0);
}

TEST(StoreKeyOrder, LongTextsDifferingAtAnyPosition) {
    // Texts longer than a machine word, differing at every position in turn: the first
    // difference decides, also where it falls in a later word or inside a multi-byte character
    // that began in an earlier one.
    for (size_t at = 0; at < 21; ++at) {
        std::string low(24, 'k');
        std::string high = low;
        low[at] = 'a';
        high[at] = 'b';
        EXPECT_LT(compare(StoreKey(low), StoreKey(high)), 0) << at;
        EXPECT_GT(compare(StoreKey(high), StoreKey(low)), 0) << at;
        EXPECT_EQ(compare(StoreKey(low), StoreKey(std::string(low))), 0) << at;
        std::string longer = low;
        longer.push_back('a');
        EXPECT_LT(compare(StoreKey(low), StoreKey(longer)), 0) << at;
        auto text = [at](const char* middle, const char* tail) {
            std::string t(at, 'k');
            t += middle;
            t += tail;
            return StoreKey(t);
        };

        // U+1F600 (4 bytes) against U+E000 (3 bytes), starting at `at`: UTF-16 order puts the
        // surrogate pair first although its lead byte is larger.
        const StoreKey pair = text("\xF0\x9F\x98\x80", "zzzzzzzz");
        const StoreKey bmp = text("\xEE\x80\x80", "zzzzzzzz");
        EXPECT_LT(compare(pair, bmp), 0) << at;
        EXPECT_GT(compare(bmp, pair), 0) << at;

        // Same lead byte, differing in a continuation byte: U+1F600 before U+1F601.
        const StoreKey first = text("\xF0\x9F\x98\x80", "zzzzzzzz");
        const StoreKey second = text("\xF0\x9F\x98\x81", "aaaaaaaa");
        EXPECT_LT(compare(first, second), 0) << at;
        EXPECT_GT(compare(second, first), 0) << at;
    }
}

TEST(Utf8Check, FaultsAfterLongAsciiRunsAreFound) {
    // Each sequence placed after 0..19 ASCII bytes and followed by ASCII: the fault (or the
    // well-formed character) must be seen wherever it falls relative to a machine word.
    struct Row {
        const char* bytes;
        bool valid;
    };
    const std::vector<Row> rows = {
        {"\xC3\xA9", true},          // é
        {"\xF0\x9F\x98\x80", true},  // U+1F600
        {"\xFF", false},
        {"\x80", false},              // stray continuation byte
        {"\xC3", false},              // cut-off sequence followed by ASCII
        {"\xED\xA0\x80", false},      // surrogate
        {"\xC0\x80", false},          // overlong
    };
    for (const auto& row : rows)
        for (size_t before = 0; before < 20; ++before)
            for (size_t after : {size_t{0}, size_t{9}}) {
                std::string text(before, 'a');
                text += row.bytes;
                text.append(after, 'b');
                EXPECT_EQ(nestra::isValidUtf8(text), row.valid) << before << " " << after;
            }
}

TEST(StoreKeyStorable, FitsTheFileFields) {
    EXPECT_TRUE(StoreKey(0).isStorable());
    EXPECT_TRUE(StoreKey(4294967295LL).isStorable());
    EXPECT_FALSE(StoreKey(4294967296LL).isStorable());
    EXPECT_FALSE(StoreKey(-1).isStorable());
    EXPECT_TRUE(StoreKey(std::string(255, 'a')).isStorable());
    EXPECT_FALSE(StoreKey(std::string(256, 'a')).isStorable());
    EXPECT_FALSE(StoreKey(std::string("\xC0\x80")).isStorable());
}

TEST(ValueMap, KeepsInsertionOrderAndReplacesInPlace) {
    Value::Map m;
    for (int i = 0; i < 40; ++i) m.set(join("k", i), i);  // crosses the index threshold
    m.set("k3", "three");
    m.set(Value(7), true);
    ASSERT_EQ(m.size(), 41u);
    EXPECT_EQ(m.entryAt(3).second, Value("three"));
    EXPECT_EQ(m.get("k39"), Value(39));
    EXPECT_EQ(*m.find(Value(7)), Value(true));
    EXPECT_TRUE(m.remove("k0"));
    EXPECT_EQ(m.get("k1"), Value(1));
    EXPECT_TRUE(m.get("k0").isNull());
}

// Random sets and removals of keys of several kinds against a plain list of entries searched
// one by one: order, positions and look-ups must agree at every size, below and above the size
// where the map starts indexing its keys, and after removals that shift the positions.
TEST(ValueMap, AgreesWithALinearListUnderSetsAndRemovals) {
    auto keyFor = [](uint32_t r) -> Value {
        const int n = static_cast<int>(r % 60);
        switch ((r / 60) % 5) {
        case 0: return Value(n);
        case 1: return Value(join("t", n));
        case 2: return Value(static_cast<double>(n));  // never equal to the int n
        case 3: return Value(nestra::DateTime{n * 1000, n % 2 == 0, false});
        default: return Value(n % 2 == 0);
        }
    };
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        uint32_t r = seed;
        auto next = [&r] { return r = r * 1664525u + 1013904223u; };
        Value::Map map;
        std::vector<std::pair<Value, Value>> model;
        for (int step = 0; step < 3000; ++step) {
            const Value key = keyFor(next() >> 8);
            auto it = std::find_if(model.begin(), model.end(), [&](const auto& e) { return e.first == key; });
            if ((next() >> 8) % 3 == 0) {
                ASSERT_EQ(map.remove(key), it != model.end()) << key.toString();
                if (it != model.end()) model.erase(it);
            } else {
                map.set(key, step);
                if (it != model.end()) it->second = step;
                else model.emplace_back(key, step);
            }
            ASSERT_EQ(map.size(), model.size());
            ASSERT_EQ(map.find(key) != nullptr, std::any_of(model.begin(), model.end(), [&](const auto& e) {
                return e.first == key;
            })) << key.toString();
            if (step % 16 != 0) continue;
            for (size_t p = 0; p < model.size(); ++p) {
                ASSERT_EQ(map.entryAt(p).first, model[p].first) << "position " << p;
                const Value* found = map.find(model[p].first);
                ASSERT_NE(found, nullptr) << model[p].first.toString();
                ASSERT_EQ(*found, model[p].second) << model[p].first.toString();
            }
        }
    }
    Value::Map zeros;
    for (int i = 0; i < 20; ++i) zeros.set(Value(i + 0.5), i);
    zeros.set(Value(0.0), "zero");
    EXPECT_EQ(*zeros.find(Value(-0.0)), Value("zero"));  // 0.0 == -0.0 as doubles
    EXPECT_EQ(zeros.find(Value(0)), nullptr);
}

// A map of many integer keys: after removals spread over it, every key is still found by value
// and the order is kept.
TEST(ValueMap, LargeIntegerKeyedMapStaysConsistentAfterRemovals) {
    Value::Map map;
    for (int i = 0; i < 10000; ++i) map.set(Value(i), i * 2);
    for (int i = 0; i < 10000; i += 40) ASSERT_TRUE(map.remove(Value(i)));
    ASSERT_EQ(map.size(), 9750u);
    for (int i = 0; i < 10000; ++i) {
        const Value* v = map.find(Value(i));
        if (i % 40 == 0) ASSERT_EQ(v, nullptr) << i;
        else ASSERT_TRUE(v && *v == Value(i * 2)) << i;
    }
    EXPECT_EQ(map.entryAt(0).first, Value(1));
    EXPECT_EQ(map.entryAt(9749).first, Value(9999));
}

// Maps are copied out of values to be changed: a copy of an indexed map has its own index.
TEST(ValueMap, CopiesOfALargeMapChangeIndependently) {
    Value::Map original;
    for (int i = 0; i < 100; ++i) original.set(Value(i), i);
    Value::Map copy = original;
    ASSERT_TRUE(copy.remove(Value(10)));
    copy.set(Value(1000), "new");
    Value::Map assigned;
    assigned = copy;
    copy.set(Value(2000), "later");
    EXPECT_EQ(*original.find(Value(10)), Value(10));
    EXPECT_EQ(original.find(Value(1000)), nullptr);
    EXPECT_EQ(copy.find(Value(10)), nullptr);
    EXPECT_EQ(*copy.find(Value(99)), Value(99));
    EXPECT_EQ(*assigned.find(Value(1000)), Value("new"));
    EXPECT_EQ(assigned.find(Value(2000)), nullptr);
    EXPECT_EQ(assigned.size(), 100u);
}

TEST(ValueEquality, IntAndDoubleStayDistinct) {
    EXPECT_NE(Value(1), Value(1.0));
    EXPECT_EQ(Value(Value::List{1, "a"}), Value(Value::List{1, "a"}));
    EXPECT_NE(Value(Value::IntList{1, 2}), Value(Value::List{1, 2}));
    EXPECT_EQ(Value(Value::Map{{"a", 1}}).toString(), "{a: 1}");
}

// Values share their payloads from common pools, and a copy may be released on a worker thread
// while the loop thread makes new values. Blocks must never be handed out twice: every value
// that is still held keeps its own content. Two of the threads make theirs with the general
// allocator (GeneralAllocation), so that blocks of both kinds are released by threads of both
// kinds, each where it came from.
TEST(ValuePool, ValuesReleasedOnOtherThreadsKeepTheRestIntact) {
    auto textFor = [](int t, int i) { return join("t", t) + join("-", i); };
    std::mutex handOverLock;
    std::vector<Value> handOver;
    std::vector<std::vector<Value>> kept(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            std::optional<nestra::valuepool::GeneralAllocation> general;
            if (t % 2 == 1) general.emplace();
            for (int i = 0; i < 20000; ++i) {
                Value text(textFor(t, i));
                Value map(Value::Map{{"k", text}, {"n", i}});
                if (i % 3 == 0) {
                    kept[static_cast<size_t>(t)].push_back(map);
                } else {
                    std::vector<Value> released;
                    {
                        std::lock_guard lock(handOverLock);
                        handOver.push_back(std::move(map));
                        if (handOver.size() > 64) released.swap(handOver);
                    }
                }  // `released` (values made by any thread) is freed here, outside the lock
            }
        });
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 4; ++t) {
        const auto& values = kept[static_cast<size_t>(t)];
        ASSERT_EQ(values.size(), 6667u);
        for (size_t j = 0; j < values.size(); ++j) {
            const int i = static_cast<int>(j) * 3;
            ASSERT_EQ(values[j]["k"], Value(textFor(t, i))) << t << " " << i;
            ASSERT_EQ(values[j]["n"], Value(i)) << t << " " << i;
        }
    }
}
