#include "util/shared_texts.h"

#include <string>

#include <gtest/gtest.h>

#include "util/json.h"

namespace quorvane {
namespace {

using nestra::Value;

// Two records built apart, as a merge builds them: each key and each short text its own object.
Value record(int n) {
    Value::Map m;
    m.set("id", std::to_string(1'700'000'000'100'000 + n));
    m.set("userUid", "u1");
    m.set("unit", "pcs");
    m.set("count", n);
    m.set("price", 10.5);
    m.set("isActive", true);
    m.set("note", std::string(40, 'x'));  // longer than a shared text
    m.set("lines", Value::List{Value::Map{{"productId", "A"}, {"qty", 2.0}}, Value(), Value::IntList{1, 2}});
    return Value(std::move(m));
}

const std::string& keyAt(const Value& map, size_t i) { return map.asMap().entryAt(i).first.asString(); }
const Value& valueAt(const Value& map, size_t i) { return map.asMap().entryAt(i).second; }

TEST(SharedTexts, RecordsKeepTheirContentAndShareKeysAndShortTexts) {
    SharedTexts texts;
    const Value first = record(1), second = record(2);
    const Value a = texts.share(first), b = texts.share(second);
    // Equal to what was given, keys in their order, ints and doubles apart.
    EXPECT_EQ(a, first);
    EXPECT_EQ(b, second);
    EXPECT_EQ(json::stringify(a), json::stringify(first));
    ASSERT_EQ(a.asMap().size(), b.asMap().size());
    for (size_t i = 0; i < a.asMap().size(); ++i) {
        SCOPED_TRACE(keyAt(a, i));
        EXPECT_EQ(&keyAt(a, i), &keyAt(b, i)) << "a key is held twice";
    }
    EXPECT_EQ(&valueAt(a, 1).asString(), &valueAt(b, 1).asString());  // "u1"
    EXPECT_EQ(&valueAt(a, 2).asString(), &valueAt(b, 2).asString());  // "pcs"
    EXPECT_NE(valueAt(a, 0), valueAt(b, 0));                            // the ids differ
    EXPECT_NE(&valueAt(a, 6).asString(), &valueAt(b, 6).asString());  // a long text is not looked up
    // Inside lists and nested maps too.
    const Value& lineA = valueAt(a, 7).asList()[0];
    const Value& lineB = valueAt(b, 7).asList()[0];
    EXPECT_EQ(&keyAt(lineA, 0), &keyAt(lineB, 0));
    EXPECT_EQ(&valueAt(lineA, 0).asString(), &valueAt(lineB, 0).asString());
}

TEST(SharedTexts, AnythingButAMapOrAListComesBackAsItIs) {
    SharedTexts texts;
    for (const Value& v : {Value(), Value(3), Value(2.5), Value(false), Value(Value::IntList{1, 2}),
                           Value(std::string(100, 'y')), Value("")}) {
        EXPECT_EQ(texts.share(v), v);
        EXPECT_EQ(texts.share(v).kind(), v.kind());
    }
}

}  // namespace
}  // namespace quorvane
