#include "util/json_text_cache.h"

#include <memory>
#include <string>
#include <gtest/gtest.h>

namespace quorvane {
namespace {

using nestra::Value;

json::TextCache::Text textOf(const char* text) { return std::make_shared<const std::string>(text); }

Value record(const char* id) { return Value::Map{{"id", id}}; }

std::string found(json::TextCache& cache, const Value& value) {
    const json::TextCache::Text text = cache.find(value);
    return text ? *text : "(none)";
}

// A record is kept while it is found or added between two drops, and forgotten at the first
// drop that follows a stretch in which it was neither.
TEST(JsonTextCache, KeepsWhatWasUsedSinceTheLastDropAndForgetsTheRest) {
    json::TextCache cache;
    const Value a = record("a"), b = record("b"), c = record("c"), d = record("d");
    cache.add(a, textOf("A"));
    cache.add(b, textOf("B"));
    cache.add(c, textOf("C"));
    cache.dropUnused();  // all three were added since: all stay
    EXPECT_EQ(cache.size(), 3u);

    EXPECT_EQ(found(cache, a), "A");
    cache.add(d, textOf("D"));
    cache.add(c, textOf("C2"));  // added again: its new text
    cache.dropUnused();          // b was neither found nor added since the last drop
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_EQ(found(cache, b), "(none)");
    EXPECT_EQ(found(cache, c), "C2");

    // Found twice in one stretch, then not at all: gone after the second drop.
    EXPECT_EQ(found(cache, a), "A");
    EXPECT_EQ(found(cache, a), "A");
    cache.dropUnused();
    EXPECT_EQ(found(cache, d), "(none)");  // d was not used in that stretch
    cache.dropUnused();
    EXPECT_EQ(found(cache, a), "(none)");
    EXPECT_EQ(found(cache, c), "(none)");
    EXPECT_EQ(cache.size(), 0u);
}

TEST(JsonTextCache, FindsOnlyTheSameMapObject) {
    json::TextCache cache;
    const Value kept = record("a");
    cache.add(kept, textOf("A"));
    cache.add(Value("not a map"), textOf("X"));
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(found(cache, record("a")), "(none)");  // equal, but another object
    const Value sameObject = kept;                   // values share their map
    EXPECT_EQ(found(cache, sameObject), "A");
}

}  // namespace
}  // namespace quorvane
