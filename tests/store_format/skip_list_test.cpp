/*
 * Tests IndexableSkipList, an ordered map that also answers by position. keyAt and getAt give the
 * entry at a position, get gives a pointer to a key's value or null, and insert and remove return,
 * as an optional, the value they replaced or removed. The keys and values views walk the entries
 * in order. Plain and hashed variants are checked against std::map through expectMatches, which
 * compares every position, key and value. Other tests cover StoreKey order, range errors,
 * clearing, live views, moves and deferred linking.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>

#include "box/indexable_skip_list.h"

using nestra::StoreKey;

namespace {

using KeyList = nestra::IndexableSkipList<StoreKey, std::string, nestra::DefaultKeyComparator>;
using IntList = nestra::IndexableSkipList<int, int, int (*)(const int&, const int&)>;
// With a hash table beside the links, as the boxes use it.
using HashedIntList = nestra::IndexableSkipList<int, int, int (*)(const int&, const int&), std::hash<int>>;
using HashedKeyList = nestra::IndexableSkipList<StoreKey, std::string, nestra::DefaultKeyComparator, nestra::StoreKeyHash>;

// A three-way comparison (negative, zero or positive), passed by function pointer to the int
// lists.
int intCompare(const int& a, const int& b) { return a < b ? -1 : (a > b ? 1 : 0); }

template <class List>
auto keysOf(const List& list) {
    // The element type has references and const removed, so the vector holds copies of the keys.
    std::vector<std::decay_t<decltype(*list.keys().begin())>> out;
    for (const auto& k : list.keys()) out.push_back(k);
    return out;
}

// Every position and key answers the model's entry, and the views walk in order.
template <class List>
void expectMatches(const List& list, const std::map<int, int>& model) {
    // An ASSERT failing here ends only this helper; the calling test keeps running.
    ASSERT_EQ(list.length(), model.size());
    size_t p = 0;
    for (const auto& [k, v] : model) {
        ASSERT_EQ(list.keyAt(p), k) << "position " << p;
        ASSERT_EQ(list.getAt(p), v) << "position " << p;
        // get finds a key by lookup, apart from the positional walk, so both paths are checked for
        // each entry.
        ASSERT_NE(list.get(k), nullptr) << "key " << k;
        ASSERT_EQ(*list.get(k), v) << "key " << k;
        ++p;
    }
    std::vector<int> values;
    for (int v : list.values()) values.push_back(v);
    std::vector<int> expectedValues;
    for (const auto& [k, v] : model) expectedValues.push_back(v);
    ASSERT_EQ(values, expectedValues);
    // A position equal to the length is past the end and must throw.
    ASSERT_THROW(list.getAt(model.size()), std::out_of_range);
}

}  // namespace

TEST(SkipListOrder, IntegersFirstThenTextsByUtf16Units) {
    // Whatever the insertion order, integer keys sort by number before every text, and texts sort
    // by UTF-16 code unit, so "B" (0x42) comes before "a" (0x61) and "b". Position 3 is the first
    // text, "B", whose value is its own toString.
    const std::vector<std::vector<StoreKey>> orders = {
        {10, 2, "b", "a", "B", 0},
        {"B", 0, "b", 10, "a", 2},
        {0, 2, 10, "B", "a", "b"},
    };
    for (const auto& order : orders) {
        KeyList list;
        for (const auto& k : order) list.insert(k, k.toString());
        EXPECT_EQ(keysOf(list), (std::vector<StoreKey>{0, 2, 10, "B", "a", "b"}));
        EXPECT_EQ(list.getAt(3), "B");
    }
    KeyList list;
    // Texts compare unit by unit, so "10" comes before "2", and even the largest integer key,
    // 4294967295, comes before every text.
    for (StoreKey k : {StoreKey("2"), StoreKey(4294967295LL), StoreKey("10"), StoreKey(0)}) list.insert(k, "");
    EXPECT_EQ(keysOf(list), (std::vector<StoreKey>{0, 4294967295LL, "10", "2"}));
}

TEST(SkipListEdges, ReplaceKeepsShapeAndPositions) {
    IntList list(intCompare);
    std::map<int, int> model;
    for (int i = 0; i < 200; ++i) {
        // Keys 0, 3, …, 597 hold value i, so key 30 holds 10.
        list.insert(i * 3, i);
        model[i * 3] = i;
    }
    const size_t height = list.height();
    // Replacing an existing key returns the old value and adds no node, so the height stays the
    // same.
    const auto replaced = list.insert(30, -1);
    ASSERT_TRUE(replaced.has_value());
    EXPECT_EQ(*replaced, 10);
    model[30] = -1;
    EXPECT_EQ(list.height(), height);
    expectMatches(list, model);
    EXPECT_EQ(*list.get(30), -1);
    // 31 is not a multiple of 3, so it was never inserted.
    EXPECT_EQ(list.get(31), nullptr);
}

TEST(SkipListEdges, PositionsOutsideTheListAreRangeErrors) {
    IntList list(intCompare);
    EXPECT_THROW(list.getAt(0), std::out_of_range);
    EXPECT_THROW(list.keyAt(0), std::out_of_range);
    list.insert(5, 50);
    EXPECT_EQ(list.getAt(0), 50);
    EXPECT_THROW(list.getAt(1), std::out_of_range);
    // static_cast<size_t>(-1) is the largest size_t; it must throw like any other position at or
    // past the length.
    EXPECT_THROW(list.getAt(static_cast<size_t>(-1)), std::out_of_range);
}

TEST(SkipListEdges, RemovingAnAbsentKeyChangesNothing) {
    IntList list(intCompare);
    for (int i = 0; i < 10; ++i) list.insert(i, i);
    // remove returns the removed value, or an empty optional when the key is absent; removing 4 a
    // second time finds nothing.
    EXPECT_FALSE(list.remove(42).has_value());
    EXPECT_EQ(list.length(), 10u);
    EXPECT_EQ(list.remove(4), 4);
    EXPECT_FALSE(list.remove(4).has_value());
    EXPECT_EQ(list.length(), 9u);
}

TEST(SkipListEdges, EmptiedAndClearedListsWorkAsNew) {
    IntList list(intCompare);
    for (int i = 0; i < 300; ++i) list.insert(i, i);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(list.remove(i), i);
    EXPECT_EQ(list.length(), 0u);
    EXPECT_TRUE(keysOf(list).empty());
    // Removing every key leaves at least one level; clear, below, resets the height to exactly 1.
    EXPECT_GE(list.height(), 1u);

    for (int i = 0; i < 300; ++i) list.insert(i, i);
    list.clear();
    EXPECT_EQ(list.height(), 1u);
    EXPECT_EQ(list.length(), 0u);
    EXPECT_TRUE(keysOf(list).empty());
    std::map<int, int> model;
    // Refilling in descending order after clear puts each new key in front of the others.
    for (int i = 50; i > 0; --i) {
        list.insert(i, -i);
        model[i] = -i;
    }
    expectMatches(list, model);
}

TEST(SkipListEdges, ViewsAreLive) {
    IntList list(intCompare);
    list.insert(2, 20);
    // The views were taken while the list held one entry; they read the list when walked, so later
    // inserts appear.
    const auto keys = list.keys();
    const auto values = list.values();
    list.insert(1, 10);
    list.insert(3, 30);
    EXPECT_EQ(std::vector<int>(keys.begin(), keys.end()), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(std::vector<int>(values.begin(), values.end()), (std::vector<int>{10, 20, 30}));
    // Inserting while walking shows keys ahead of the walk.
    std::vector<int> seen;
    for (int k : list.keys()) {
        seen.push_back(k);
        // Key 4 sorts after the current key 2, so the walk still reaches it.
        if (k == 2) list.insert(4, 40);
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4}));
}

TEST(SkipListEdges, ThousandShuffledKeysWithEverySecondRemoved) {
    std::mt19937 rng(7);
    std::vector<int> keys(1000);
    for (int i = 0; i < 1000; ++i) keys[i] = i * 2 + 1;
    // The odd keys 1 to 1999, in an order fixed by the seed.
    std::shuffle(keys.begin(), keys.end(), rng);
    IntList list(intCompare);
    for (int k : keys) list.insert(k, k * 10);
    // At most 12 levels for 1000 keys, where log2(1000) is about 10, checks that the height stays
    // logarithmic.
    EXPECT_LE(list.height(), 12u);
    std::map<int, int> model;
    for (size_t i = 0; i < keys.size(); ++i) {
        // Removes the keys at even places of the shuffled order and keeps the other half in the
        // model.
        if (i % 2 == 0) ASSERT_EQ(list.remove(keys[i]), keys[i] * 10);
        else model[keys[i]] = keys[i] * 10;
    }
    expectMatches(list, model);
}

// Random inserts, replacements and removals against std::map, checking every position and key.
template <class List>
void agreesWithAnOrderedMap() {
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        List list(intCompare);
        std::map<int, int> model;
        // Odd seeds draw keys from 0 to 63, even seeds from 0 to 3999.
        const int keyRange = seed % 2 ? 64 : 4000;  // a small range forces many replacements
        for (int step = 0; step < 4000; ++step) {
            const int key = static_cast<int>(rng() % keyRange);
            // Ops 0 to 5 insert, 6 to 8 remove, and 9 checks a lookup and a random position: about
            // 60%, 30% and 10% of the steps.
            const int op = static_cast<int>(rng() % 10);
            if (op < 6) {
                const auto old = list.insert(key, step);
                const auto it = model.find(key);
                // insert returns an old value exactly when the key was already present, and that
                // value must match the model's.
                ASSERT_EQ(old.has_value(), it != model.end());
                if (old) {
                    ASSERT_EQ(*old, it->second);
                }
                model[key] = step;
            } else if (op < 9) {
                const auto removed = list.remove(key);
                const auto it = model.find(key);
                ASSERT_EQ(removed.has_value(), it != model.end());
                if (removed) {
                    ASSERT_EQ(*removed, it->second);
                    model.erase(it);
                }
            } else {
                ASSERT_EQ(list.get(key) != nullptr, model.count(key) == 1) << "key " << key;
                if (!model.empty()) {
                    const size_t p = rng() % model.size();
                    // The p-th key of the model, counted in order, must be keyAt(p).
                    ASSERT_EQ(list.keyAt(p), std::next(model.begin(), static_cast<long>(p))->first);
                }
            }
            if (step % 500 == 0) expectMatches(list, model);
        }
        expectMatches(list, model);
        // After clear, no earlier key may still be found, in the hashed list's table as well.
        list.clear();
        EXPECT_EQ(list.length(), 0u);
        for (const auto& entry : model) ASSERT_EQ(list.get(entry.first), nullptr);
    }
}

// Filled, emptied down to a few keys and filled again: the hashed list's lookup table shrinks
// as removals empty it and grows again, and every key must still be found.
TEST(SkipListProperty, HashedListFindsEveryKeyAfterMostAreRemovedAndRefilled) {
    struct Case {
        int fill;
        int keep;
    };
    // Emptying fully, keeping a few, keeping 499, and a small fill of 100 keeping 1.
    for (const Case c : {Case{4000, 0}, Case{4000, 3}, Case{4000, 499}, Case{100, 1}}) {
        SCOPED_TRACE("fill " + std::to_string(c.fill) + ", keep " + std::to_string(c.keep));
        // The seed comes from the case, so each case shuffles differently but the same way on
        // every run.
        std::mt19937 rng(static_cast<unsigned>(c.fill + c.keep));
        HashedIntList list(intCompare);
        std::map<int, int> model;
        std::vector<int> keys(static_cast<size_t>(c.fill));
        // Keys i*7-5000: for a fill of 4000, from -5000 to 22993.
        for (int i = 0; i < c.fill; ++i) keys[static_cast<size_t>(i)] = i * 7 - 5000;
        std::shuffle(keys.begin(), keys.end(), rng);
        for (int key : keys) {
            list.insert(key, key + 1);
            model[key] = key + 1;
        }
        // A second shuffle decides which keys are kept: the first keep keys of the new order.
        std::shuffle(keys.begin(), keys.end(), rng);
        for (size_t i = static_cast<size_t>(c.keep); i < keys.size(); ++i) {
            ASSERT_EQ(list.remove(keys[i]), keys[i] + 1) << "key " << keys[i];
            model.erase(keys[i]);
            // Removed keys stay gone, kept ones are found, whatever size the table has now.
            if (i % 97 == 0) {
                for (const auto& [key, value] : model) ASSERT_NE(list.get(key), nullptr) << "key " << key;
            }
            ASSERT_EQ(list.get(keys[i]), nullptr);
        }
        expectMatches(list, model);
        // Refills with keys 1, 4, 7, …; any that equal a kept key replace it, and the model does
        // the same.
        for (int key = 0; key < c.fill; ++key) {
            list.insert(key * 3 + 1, key);
            model[key * 3 + 1] = key;
        }
        expectMatches(list, model);
        // Each lookup must reach the entry's current value, not just some entry.
        for (const auto& [key, value] : model) ASSERT_EQ(*list.get(key), value) << "key " << key;
    }
}

// The same random run is used for the plain list and for the list with a hash table.
TEST(SkipListProperty, AgreesWithAnOrderedMap) { agreesWithAnOrderedMap<IntList>(); }
TEST(SkipListProperty, HashedAgreesWithAnOrderedMap) { agreesWithAnOrderedMap<HashedIntList>(); }

TEST(SkipListOwnership, HashedListMovesItsLookups) {
    HashedKeyList a;
    for (int i = 0; i < 100; ++i) {
        std::string key = "k";
        key += std::to_string(i);
        a.insert(StoreKey(key), std::to_string(i));
    }
    // An integer key alongside 100 text keys.
    a.insert(StoreKey(7), "seven");
    // Moving hands over the entries and the lookup table; a is left empty and must still accept
    // inserts.
    HashedKeyList b = std::move(a);
    ASSERT_NE(b.get(StoreKey("k42")), nullptr);
    EXPECT_EQ(*b.get(StoreKey("k42")), "42");
    EXPECT_EQ(*b.get(StoreKey(7)), "seven");
    EXPECT_EQ(b.get(StoreKey("7")), nullptr);  // the text "7" is not the integer 7
    EXPECT_EQ(a.get(StoreKey("k42")), nullptr);
    a.insert(StoreKey("k42"), "again");
    EXPECT_EQ(*a.get(StoreKey("k42")), "again");
    EXPECT_EQ(a.length(), 1u);
    // Move-assigning replaces b's 101 entries with a's single one, so none of b's old keys may
    // still be found.
    b = std::move(a);
    EXPECT_EQ(b.length(), 1u);
    EXPECT_EQ(*b.get(StoreKey("k42")), "again");
    EXPECT_EQ(b.get(StoreKey("k41")), nullptr);
}

TEST(SkipListOwnership, MovesAndFreesNonTrivialValues) {
    nestra::IndexableSkipList<StoreKey, std::vector<std::string>, nestra::DefaultKeyComparator> a;
    for (int i = 0; i < 100; ++i) {
        std::string key = "k";
        key += std::to_string(i);
        a.insert(StoreKey(key), std::vector<std::string>(3, "value"));
    }
    // Moving the list hands over the stored vectors; a is left with no entries.
    auto b = std::move(a);
    EXPECT_EQ(b.length(), 100u);
    EXPECT_EQ(a.length(), 0u);
    EXPECT_EQ(b.getAt(0).size(), 3u);
    a = std::move(b);
    EXPECT_EQ(a.length(), 100u);
    // remove hands back the removed vector, still holding its three strings.
    EXPECT_EQ(a.remove(StoreKey("k5"))->front(), "value");
}

// A box load inserts, replaces and removes many keys in file order before anything reads order
// or positions; the hashed list links them all at the first such read. Emptying it and filling
// it again takes the same path a second time; in the last round the load ends before the first
// ordered read, which links what waits.
TEST(SkipListProperty, HashedListLinksALoadAtItsFirstOrderedRead) {
    std::mt19937 rng(11);
    HashedIntList list(intCompare);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // While linking is deferred, insert, remove, get and length must still answer at once, as
        // the checks in the loop require.
        list.deferLinking(true);
        std::map<int, int> model;
        for (int step = 0; step < 6000; ++step) {
            const int key = static_cast<int>(rng() % 5000);
            if (rng() % 5 == 0) {
                const auto removed = list.remove(key);
                ASSERT_EQ(removed.has_value(), model.erase(key) == 1) << "key " << key;
            } else {
                const auto old = list.insert(key, step);
                ASSERT_EQ(old.has_value(), model.count(key) == 1) << "key " << key;
                model[key] = step;
            }
            ASSERT_EQ(list.length(), model.size());
            ASSERT_EQ(list.get(key) != nullptr, model.count(key) == 1) << "key " << key;
        }
        // In round 2, deferral is switched off before any ordered read, so the waiting changes are
        // linked here instead of in expectMatches.
        if (round == 2) list.deferLinking(false);
        // In rounds 0 and 1, the positional reads in expectMatches are the first ordered reads and
        // must link everything that waits.
        expectMatches(list, model);
        EXPECT_LE(list.height(), 12u);
        list.deferLinking(false);
        // Linked now: further changes go straight into the links.
        for (int k = -10; k < 0; ++k) {
            list.insert(k, k);
            model[k] = k;
        }
        ASSERT_EQ(list.remove(-5), -5);
        model.erase(-5);
        expectMatches(list, model);
        // Removing every key empties the list for the next round, which defers again.
        for (const auto& entry : model) ASSERT_TRUE(list.remove(entry.first).has_value());
        EXPECT_EQ(list.length(), 0u);
    }
}
