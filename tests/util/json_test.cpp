/*
 * Exercises the JSON reader and writer over the Value type. Parse keeps map key order, tells ints
 * from doubles, and refuses malformed or over-deep input with FormatError. Stringify and
 * stringifyIndented refuse what JSON cannot hold with ArgumentError, and stringifiedSize must
 * equal the compact text's length. countValues counts nodes up to a cap. Round-trip tests tie
 * reader and writer together, so a change in either shows up as a mismatch.
 */
#include "util/json.h"

#include <cmath>
#include <limits>
#include <string>
#include <gtest/gtest.h>

#include "util/errors.h"

namespace quorvane {
namespace {

using nestra::Value;

// Key order b, a, c is kept rather than sorted. A number with a fraction or exponent becomes a
// double. One without stays an int while it fits in 64 bits: -0 is an int and exactly INT64_MAX
// still is, but a 20-digit value falls back to a double.
TEST(JsonParse, KeepsKeyOrderAndTellsIntsFromDoubles) {
    const Value v = json::parse(
        R"({"b":1,"a":[1.5,-2,true,null,"x\u00e9\ud83d\ude00"],"c":{"z":1e2,"y":12345678901234567890,"x":-0,"w":9223372036854775807}})");
    ASSERT_TRUE(v.isMap());
    const auto& m = v.asMap();
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m.entryAt(0).first, Value("b"));
    EXPECT_EQ(m.entryAt(1).first, Value("a"));
    EXPECT_EQ(m.entryAt(2).first, Value("c"));
    EXPECT_TRUE(v["b"].isInt());
    const auto& a = v["a"].asList();
    ASSERT_EQ(a.size(), 5u);
    EXPECT_TRUE(a[0].isDouble());
    EXPECT_EQ(a[0].asDouble(), 1.5);
    EXPECT_TRUE(a[1].isInt());
    EXPECT_EQ(a[1].asInt(), -2);
    EXPECT_EQ(a[2], Value(true));
    EXPECT_TRUE(a[3].isNull());
    EXPECT_EQ(a[4].asString(), "x\xc3\xa9\xf0\x9f\x98\x80");
    const Value& c = v["c"];
    EXPECT_TRUE(c["z"].isDouble());  // an exponent makes a double even when the value is whole
    EXPECT_EQ(c["z"].asDouble(), 100.0);
    EXPECT_TRUE(c["y"].isDouble());  // too large for 64 bits
    EXPECT_EQ(c["y"].asDouble(), 12345678901234567890.0);
    EXPECT_TRUE(c["x"].isInt());
    EXPECT_EQ(c["w"].asInt(), std::numeric_limits<int64_t>::max());
}

// A repeated key keeps the slot of its first appearance and takes the last value:
// {"a":1,"b":2,"a":3} gives two entries with "a" first, holding 3.
TEST(JsonParse, LaterDuplicateKeyReplacesTheValueInPlace) {
    const Value v = json::parse(R"({"a":1,"b":2,"a":3})");
    const auto& m = v.asMap();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m.entryAt(0).first, Value("a"));
    EXPECT_EQ(m.entryAt(0).second, Value(3));
}

TEST(JsonParse, ScalarsAtTheTop) {
    EXPECT_EQ(json::parse(" 42 "), Value(42));
    EXPECT_EQ(json::parse("\"x\""), Value("x"));
    EXPECT_TRUE(json::parse("null").isNull());
    EXPECT_EQ(json::parse("\xEF\xBB\xBF[]"), Value(Value::List{}));  // a byte-order mark is skipped
}

TEST(JsonParse, RejectsMalformedInputWithAFormatError) {
    const std::string cases[] = {
        "",
        "   ",
        "{",
        "[1,]",
        R"({"a":1,})",
        "01",
        "1 2",
        "[1] x",
        "NaN",
        "[Infinity]",
        "[1e400]",
        "[-1e400]",
        "0x10",
        R"("\ud800")",          // lone high surrogate
        R"("\udc00")",          // lone low surrogate
        R"("\ud800\u0041")",    // high surrogate followed by a non-surrogate
        "\"\xff\"",             // not UTF-8
        "\"\xc0\xaf\"",         // overlong form
        "\"\xed\xa0\x80\"",     // surrogate encoded in UTF-8
        "\"a\x01\"",            // raw control character
        "{1:2}",
        "'a'",
        "[1]\xff",
        "/* c */ 1",
    };
    // Each case must throw a FormatError whose message starts with "Invalid JSON"; rfind at
    // position 0 is a prefix test. Any other exception type escapes the catch and fails the test.
    for (const auto& text : cases) {
        try {
            json::parse(text);
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const FormatError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Invalid JSON", 0), 0u) << e.what();
        }
    }
}

// The default limit admits 128 nested arrays and refuses 129. With maxBytes 8, "[1,2,3]" (7 bytes)
// passes and "[1,2,3,4]" (9 bytes) fails. maxDepth 2 then refuses "[[[]]]", which nests three
// deep.
TEST(JsonParse, BoundsDepthAndSize) {
    const auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_NO_THROW(json::parse(nested(128)));
    EXPECT_THROW(json::parse(nested(129)), FormatError);
    EXPECT_THROW(json::parse(std::string(100000, '[')), FormatError);  // fails at the limit, no deep recursion
    json::Limits small;
    small.maxBytes = 8;
    EXPECT_NO_THROW(json::parse("[1,2,3]", small));
    EXPECT_THROW(json::parse("[1,2,3,4]", small), FormatError);
    small.maxDepth = 2;
    EXPECT_THROW(json::parse("[[[]]]", small), FormatError);
}

// Keys go in out of alphabetical order, so the goldens prove insertion order is what gets written.
// The text holds a quote, backslash, newline, tab, a 0x01 byte, a slash and a non-ASCII letter,
// and only the first five are escaped. 100.0 checks that a whole double keeps its ".0".
Value sample() {
    Value::Map inner;
    inner.set("z", Value(100.0));
    inner.set("y", Value(Value::List{}));
    inner.set("x", Value(Value::Map{}));
    Value::Map m;
    m.set("b", Value(1));
    m.set("a", Value(Value::List{Value(1.5), Value(-2), Value(true), Value(), Value("q\"\\\n\t\x01/é")}));
    m.set("c", Value(std::move(inner)));
    m.set("d", Value(0.1));
    return Value(std::move(m));
}

TEST(JsonStringify, CompactGolden) {
    EXPECT_EQ(json::stringify(sample()),
              R"({"b":1,"a":[1.5,-2,true,null,"q\"\\\n\t\u0001/é"],"c":{"z":100.0,"y":[],"x":{}},"d":0.1})");
}

// Indentation is two spaces per level with ": " after each key; empty containers stay on one line
// as [] and {}.
TEST(JsonStringify, IndentedGolden) {
    EXPECT_EQ(json::stringifyIndented(sample()),
              "{\n"
              "  \"b\": 1,\n"
              "  \"a\": [\n"
              "    1.5,\n"
              "    -2,\n"
              "    true,\n"
              "    null,\n"
              "    \"q\\\"\\\\\\n\\t\\u0001/é\"\n"
              "  ],\n"
              "  \"c\": {\n"
              "    \"z\": 100.0,\n"
              "    \"y\": [],\n"
              "    \"x\": {}\n"
              "  },\n"
              "  \"d\": 0.1\n"
              "}");
}

TEST(JsonStringify, EscapesAtEitherEndOfATextAndBetweenPlainRuns) {
    const std::pair<std::string, std::string> cases[] = {
        {"", R"("")"},
        {"plain", R"("plain")"},
        {"\"starts", R"("\"starts")"},
        {"ends\n", R"("ends\n")"},
        {"\\\"\t", R"("\\\"\t")"},
        {"a\x1f" "b\rc", R"("a\u001fb\rc")"},
        {"\xe0\xa4\xa8\"\xe2\x82\xb9", "\"\xe0\xa4\xa8\\\"\xe2\x82\xb9\""},
    };
    for (const auto& [text, json] : cases) {
        EXPECT_EQ(json::stringify(Value(text)), json);
        EXPECT_EQ(json::parse(json), Value(text)) << json;
    }
}

// A QString can hold an unpaired surrogate half, which reaches the writer in WTF-8 form; JSON has
// an escape for it. Anything else that is not UTF-8 is still refused.
TEST(JsonStringify, UnpairedSurrogateHalvesAreEscaped) {
    const std::pair<std::string, std::string> cases[] = {
        {"\xED\xA0\x80", R"("\ud800")"},
        {"a\xED\xBF\xBF" "b", R"("a\udfffb")"},
        {"\xED\xB0\x80\xED\xA0\x80\"", R"("\udc00\ud800\"")"},  // a low half before a high one pairs with nothing
        {"\xED\x95\x9C", "\"\xED\x95\x9C\""},                     // U+D55C, a Hangul syllable, is no half
    };
    for (const auto& [text, json] : cases) {
        EXPECT_EQ(json::stringify(Value(text)), json);
        // The measured size must match the written text, escapes included.
        EXPECT_EQ(json::stringifiedSize(Value(text)), json.size()) << json;
    }
    // Truncated or otherwise malformed sequences around a half stay refused by both the writer and
    // the sizer.
    for (const std::string bad : {"\xED\xA0", "\xF0\xED\xA0\x80", "\xED\xA0\x80\xFF", "\xED\xC0\x80"}) {
        EXPECT_THROW(json::stringify(Value(bad)), ArgumentError);
        EXPECT_THROW(json::stringifiedSize(Value(bad)), ArgumentError);
    }
}

TEST(JsonStringify, PlainNumbersWhenAsked) {
    const Value v(Value::List{Value(1e21), Value(1.00001e21), Value(1e-7), Value(0.5), Value(3.0), Value(7),
                              Value(Value::DoubleList{1e-7})});
    // By default 1e21 and 1e-7 take an exponent. plainNumbers writes every digit instead, for lone
    // doubles and DoubleList elements alike, while ints and other doubles come out the same.
    EXPECT_EQ(json::stringify(v), "[1e+21,1.00001e+21,1e-07,0.5,3.0,7,[1e-07]]");
    EXPECT_EQ(json::stringify(v, {.plainNumbers = true}),
              "[1000000000000000000000.0,1000010000000000000000.0,0.0000001,0.5,3.0,7,[0.0000001]]");
}

TEST(JsonCountValues, CountsContainersElementsAndLongTextsUpToTheLimit) {
    Value::Map record;
    record.set("name", Value("short"));
    record.set("logo", Value(std::string(640, 'x')));            // 1 + 10
    record.set("bytes", Value(Value::Bytes(5, 1)));              // 1 + 5
    record.set("lines", Value(Value::List{Value(1), Value(2)}));  // 1 + 2
    const Value value(std::move(record));
    // The map counts 1, "name" 1, then the annotated 11, 6 and 3: 1+1+11+6+3 = 22, so keys are not
    // counted. With a limit of 4 the result is capped at 4, and the 100000-element list at 20000.
    EXPECT_EQ(json::countValues(value, 1000), 1u + 1 + 11 + 6 + 3);
    EXPECT_EQ(json::countValues(value, 4), 4u);
    Value::List many(100000, Value(1));
    EXPECT_EQ(json::countValues(Value(std::move(many)), 20000), 20000u);
}

TEST(JsonStringify, StoreKindsWithoutAJsonCounterpart) {
    // Typed lists are written as plain JSON arrays, and a whole DoubleList element gains ".0".
    EXPECT_EQ(json::stringify(Value(Value::Bytes{0, 7, 255})), "[0,7,255]");
    EXPECT_EQ(json::stringify(Value(Value::IntList{1, -2})), "[1,-2]");
    EXPECT_EQ(json::stringify(Value(Value::DoubleList{1, 0.5})), "[1.0,0.5]");
    EXPECT_EQ(json::stringify(Value(Value::BoolList{true, false})), "[true,false]");
    EXPECT_EQ(json::stringify(Value(Value::StringList{"a", "b"})), R"(["a","b"])");
    // 2024-03-05T08:37:09.120Z; the tests run at UTC+05:30.
    const int64_t t = 1709627829120000;
    // The two DateTime values differ only in the second field: false writes the run's local time
    // with no suffix, true writes UTC with a trailing Z.
    EXPECT_EQ(json::stringify(Value(nestra::DateTime{t, false, false})), R"("2024-03-05T14:07:09.120")");
    EXPECT_EQ(json::stringify(Value(nestra::DateTime{t, true, false})), R"("2024-03-05T08:37:09.120Z")");
    // A BigInt is written as bare digits rather than a quoted string, here well past 64 bits.
    EXPECT_EQ(json::stringify(Value(nestra::BigInt{"-123456789012345678901234567890"})),
              "-123456789012345678901234567890");
}

TEST(JsonStringify, RefusesWhatJsonCannotHold) {
    const double inf = std::numeric_limits<double>::infinity();
    Value::Map intKey;
    intKey.set(Value(1), Value(2));
    const Value cases[] = {
        Value(std::nan("")),
        Value(inf),
        Value(Value::List{Value(-inf)}),
        Value(Value::DoubleList{1, std::nan("")}),
        Value(std::move(intKey)),
        Value(std::string("\xff")),
        Value(nestra::RefList{"box", {}}),
    };
    // Both stringify and stringifiedSize must refuse each case, so a size is never reported for a
    // value that cannot be written. NaN and infinities are refused inside lists and DoubleLists
    // too, and so is a map with an int key.
    for (const auto& v : cases) {
        EXPECT_THROW(json::stringify(v), ArgumentError) << v.toString();
        EXPECT_THROW(json::stringifiedSize(v), ArgumentError) << v.toString();
    }
    Value deep = Value(Value::List{});
    // 128 wraps around an empty list give 129 levels, one more than the 128 the reader accepts by
    // default.
    for (int i = 0; i < 128; ++i) deep = Value(Value::List{deep});
    EXPECT_THROW(json::stringify(deep), ArgumentError);  // the reader could not read it back
    EXPECT_THROW(json::stringifiedSize(deep), ArgumentError);
}

// Keys are shared between the maps of one parse up to a bound on their length and count; keys
// past either bound, and a key given twice, read as they always did.
TEST(JsonRoundTrip, RepeatedDistinctLongAndDuplicateKeys) {
    // Each of the 1100 maps repeats "id", adds a key no other map has, and adds a 70-byte key; the
    // round trip must be equal whatever of this is shared. The second check shows a duplicate
    // collapses within its own map only, and the next map keeps its own order.
    Value::List list;
    for (int i = 0; i < 1100; ++i)
        list.push_back(Value::Map{{"id", i}, {"key" + std::to_string(i), i}, {std::string(70, 'k'), "long"}});
    const Value v(std::move(list));
    EXPECT_EQ(json::parse(json::stringify(v)), v);
    EXPECT_EQ(json::stringify(json::parse(R"([{"a":1,"b":2,"a":3},{"b":4,"a":5}])")), R"([{"a":3,"b":2},{"b":4,"a":5}])");
}

// The length measured without the text is the text's, for every kind and escape.
TEST(JsonStringifiedSize, IsTheLengthOfTheCompactText) {
    const Value cases[] = {
        sample(),
        Value(),
        Value(std::string("\"\\\b\f\n\r\t\x01\x1f plain \xe0\xa4\xa8\xe2\x82\xb9")),
        Value(Value::List{Value(0.1), Value(5e-324), Value(1e300), Value(-7.25e-9), Value(3.0),
                          Value(static_cast<long long>(INT64_MIN))}),
        Value(Value::Bytes{0, 7, 255}),
        Value(Value::IntList{1, -2}),
        Value(Value::DoubleList{1, 0.5}),
        Value(Value::BoolList{true, false}),
        Value(Value::StringList{"a", "b\""}),
        Value(nestra::DateTime{1709627829120000, false, false}),
        Value(nestra::DateTime{1709627829120000, true, false}),
        Value(nestra::BigInt{"-123456789012345678901234567890"}),
        Value(Value::Map{{"outer", Value::Map{{"inner", Value::List{Value::Map{}, Value::List{}}}}}}),
    };
    for (const auto& v : cases) EXPECT_EQ(json::stringifiedSize(v), json::stringify(v).size()) << json::stringify(v);
}

TEST(JsonRoundTrip, ParseOfStringifyGivesTheSameValue) {
    Value::Map m;
    m.set("n", Value(0.1));
    m.set("tiny", Value(5e-324));
    m.set("big", Value(1e300));
    m.set("neg", Value(-7.25e-9));
    m.set("whole", Value(3.0));
    m.set("i", Value(static_cast<long long>(INT64_MIN)));
    m.set("s", Value("\xe0\xa4\xa8\xe0\xa4\x97 \xe2\x82\xb9"));
    const Value v(std::move(m));
    // Both the compact and the indented text must read back equal. 3.0 must stay a double because
    // the writer keeps its ".0", and 5e-324 and INT64_MIN check the extremes.
    for (const auto& text : {json::stringify(v), json::stringifyIndented(v)}) {
        const Value back = json::parse(text);
        EXPECT_EQ(back, v) << text;
        EXPECT_TRUE(back["whole"].isDouble()) << text;
    }
}

}  // namespace
}  // namespace quorvane
