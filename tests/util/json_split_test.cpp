/*
 * Tests json::splitLists, which finds the named list members of a JSON object, either at the top
 * or under a path of members. For each list it records every element's offset, length and digest,
 * or, with a byte threshold given, may instead keep the whole list's span as a tiny list. The
 * tests decode those spans with parseElements and parseTinyList and check three things: the result
 * equals json::parse of the whole text, malformed or ambiguous texts are refused or fail the same
 * way, and size and depth limits carry over through elementLimits.
 */
#include "util/json_split.h"

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <gtest/gtest.h>

#include "util/errors.h"

namespace quorvane {
namespace {

using nestra::Value;

// Order matters: split.lists[i] and split.tinyLists[i] answer for the list named at position i
// here, so index 0 is "products" and 1 is "stockLedger".
constexpr std::array<std::string_view, 2> kLists{"products", "stockLedger"};
constexpr std::array<std::string_view, 1> kItems{"items"};
constexpr std::array<std::string_view, 1> kData{"data"};

// Where the lists sit: in "data" as in a snapshot page, or at the top as in a push.
std::pair<std::span<const std::string_view>, std::span<const std::string_view>> where(bool nested) {
    // A nested page looks only for "items" inside the top-level "data" member; a push has an empty
    // path and looks for both lists at the top.
    if (nested) return {kData, kItems};
    return {{}, kLists};
}

// The split text put back together: each split list filled with its decoded elements.
Value reassembled(std::string_view text, const json::SplitText& split, std::span<const std::string_view> path,
                  std::span<const std::string_view> lists) {
    bool anySplit = false;
    for (const auto& list : split.lists) anySplit |= list.has_value();
    for (const auto& list : split.tinyLists) anySplit |= list.has_value();
    // With nothing split, split.value is compared as it stands, so it must already equal the whole
    // parsed text, as in the case where "products" is no list.
    if (!anySplit) return split.value;
    // Rebuilt from the innermost object outwards: values are immutable.
    std::vector<Value> objects{split.value};
    // objects[k] is the value k members down the path; for the path {"data"} it holds the whole
    // value, then its "data" member.
    for (std::string_view member : path) objects.push_back(objects.back()[member]);
    // The innermost object is copied into a mutable map so the decoded lists can be written over
    // its members.
    Value::Map inner = objects.back().asMap();
    for (size_t i = 0; i < lists.size(); ++i) {
        // A tiny list is written first; if the same index also had split elements, the next step
        // overwrites it with those.
        if (split.tinyLists[i]) inner.set(lists[i], Value(json::parseTinyList(text, *split.tinyLists[i], split.elementLimits)));
        // A list found in neither form keeps whatever split.value holds for that member.
        if (!split.lists[i]) continue;
        inner.set(lists[i], Value(json::parseElements(text, *split.lists[i], split.elementLimits)));
    }
    Value rebuilt(std::move(inner));
    // Each enclosing map is copied and its path member replaced by the rebuilt child; with the
    // path {"data"}, one pass sets "data" in objects[0].
    for (size_t level = path.size(); level > 0; --level) {
        Value::Map outer = objects[level - 1].asMap();
        outer.set(path[level - 1], rebuilt);
        rebuilt = Value(std::move(outer));
    }
    return rebuilt;
}

TEST(JsonSplit, GivesWhatParsingTheWholeTextGives) {
    struct Case {
        const char* name;
        std::string text;
        bool nested;  // the lists sit in "data", as in a snapshot page
    };
    const Case cases[] = {
        {"records and small members", R"({"version":2,"uid":"u1","products":[{"id":"p1","price":10.5},{"id":"p2","price":3}],"stockLedger":[]})", false},
        {"space everywhere JSON allows it",
         " \n{ \"uid\" : \"u1\" ,\t\"products\" : [ {\"id\" : \"p1\"} ,\r\n {\"id\":\"p2\"} ] , \"stockLedger\" :[ 1 , 2.5 , true , null ] } \n",
         false},
        {"brackets, braces and quotes inside texts",
         R"({"products":[{"name":"a ] b } c [ { \" d \\","note":"\\\\"},{"name":"\u005d\""}],"stockLedger":[["x",[1,[2]]]]})",
         false},
        {"texts and numbers as elements", R"({"products":["a","b\"c",-1.5e3,0,true,false,null],"stockLedger":[{}]})", false},
        {"a list missing, the other not a list", R"({"products":{"not":"a list"},"other":[1,2]})", false},
        {"lists after other members", R"({"a":{"products":[9]},"b":[{"stockLedger":[1]}],"products":[[],{}]})", false},
        {"multi-byte texts", "{\"products\":[{\"name\":\"\xe0\xa4\xb6\xe0\xa5\x8d\xe0\xa4\xb0\xe0\xa5\x80\",\"r\":\"\xe2\x82\xb9\"}]}", false},
        {"a snapshot page", R"({"success":true,"data":{"items":[{"id":"1"},{"id":"2"}],"nextOffset":2,"done":true}})", true},
        {"a page whose data is no object", R"({"success":false,"data":"none","message":"x"})", true},
        {"an empty page", R"({"success":true,"data":{"items":[],"nextOffset":0,"done":true}})", true},
        {"thousands of tiny elements, objects among them", [] {
             std::string text = R"({"uid":"u1","products":[)";
             // Every 997th element (0, 997, 1994, ...) is an object like {"id":"997"}, and the
             // rest are bare numbers, 10,000 elements in all.
             for (int i = 0; i < 10'000; ++i) text += (i ? "," : "") + (i % 997 == 0 ? R"({"id":")" + std::to_string(i) + "\"}" : std::to_string(i));
             return text + R"(],"stockLedger":[ 1 ,"x" , [] ,{} ]})";
         }(), false},
    };
    // Split into elements, and with lists of elements shorter than 24 bytes on average left whole.
    for (const size_t tinyBelow : {size_t{0}, size_t{24}}) {
        for (const Case& c : cases) {
            // The trace names the case and the pass, so a failure shows which threshold produced
            // it.
            SCOPED_TRACE(std::string(c.name) + (tinyBelow ? ", tiny lists whole" : ""));
            const auto [path, lists] = where(c.nested);
            // Default limits; a nullopt here would mean the split refused a text that json::parse
            // accepts.
            const std::optional<json::SplitText> split = json::splitLists(c.text, json::Limits{}, path, lists, tinyBelow);
            ASSERT_TRUE(split.has_value());
            // Equality with the whole parse shows that every element boundary, and the value
            // around the lists, came out right.
            EXPECT_EQ(reassembled(c.text, *split, path, lists), json::parse(c.text));
        }
    }
}

TEST(JsonSplit, TinyListsComeWholeAndDecodeKeepingOnlyWhatIsAsked) {
    std::string text = R"({"products":[)";
    // Only elements 1, 3001 and 6001 are objects, with numeric ids; the other 8,997 are bare
    // numbers, which keeps the average element short.
    for (int i = 0; i < 9'000; ++i) text += (i ? "," : "") + (i % 3000 == 1 ? R"({"id":)" + std::to_string(i) + "}" : std::to_string(i));
    text += R"(],"stockLedger":[{"eventId":"stock_1","userUid":"u1"},{"eventId":"stock_2","userUid":"u1"}]})";
    const auto split = json::splitLists(text, json::Limits{}, {}, kLists, 24);
    ASSERT_TRUE(split.has_value());
    // The numbers' list is tiny; the events are long enough to be split with their digests.
    EXPECT_FALSE(split->lists[0].has_value());
    ASSERT_TRUE(split->tinyLists[0].has_value());
    // The span starts just past the opening bracket, so its bytes begin with the first element.
    EXPECT_TRUE(text.substr(split->tinyLists[0]->offset, split->tinyLists[0]->length).starts_with(R"(0,{"id":1},2,)"));
    EXPECT_FALSE(split->tinyLists[1].has_value());
    ASSERT_TRUE(split->lists[1].has_value());
    // The two events are long enough that "stockLedger" is split element by element rather than
    // left whole.
    EXPECT_EQ(split->lists[1]->size(), 2u);

    // Kept by value and by text: the maps, and of those the ones longer than `{"id":1}`.
    const auto maps = [](std::string_view, const Value& v) { return v.isMap(); };
    // {"id":1} is exactly 8 bytes, so this drops it and keeps {"id":3001} and {"id":6001}, each 11
    // bytes.
    const auto longMaps = [](std::string_view element, const Value& v) { return v.isMap() && element.size() > 8; };
    const std::vector<Value> expected{Value::Map{{"id", 1}}, Value::Map{{"id", 3001}}, Value::Map{{"id", 6001}}};
    EXPECT_EQ(json::parseTinyList(text, *split->tinyLists[0], split->elementLimits, maps), expected);
    EXPECT_EQ(json::parseTinyList(text, *split->tinyLists[0], split->elementLimits, longMaps),
              std::vector<Value>(expected.begin() + 1, expected.end()));
    // Without a predicate every element is decoded, numbers included: 9,000 values.
    EXPECT_EQ(json::parseTinyList(text, *split->tinyLists[0], split->elementLimits).size(), 9'000u);

    // Thousands of tiny elements, then one long enough to lift the average: split after all.
    std::string lifted = R"({"products":[)";
    // Each "1," adds a one-byte element; the last element has 200,002 bytes with its quotes, so
    // the average is about 41 bytes per element, above 24.
    for (int i = 0; i < 5'000; ++i) lifted += "1,";
    const std::string last = '"' + std::string(200'000, 'x') + '"';
    lifted += last + "]}";
    const auto liftedSplit = json::splitLists(lifted, json::Limits{}, {}, kLists, 24);
    ASSERT_TRUE(liftedSplit.has_value());
    EXPECT_FALSE(liftedSplit->tinyLists[0].has_value());
    ASSERT_TRUE(liftedSplit->lists[0].has_value());
    // 5,000 ones plus the long text.
    ASSERT_EQ(liftedSplit->lists[0]->size(), 5'001u);
    // The digest covers the element's own bytes, quotes included.
    EXPECT_EQ(liftedSplit->lists[0]->back().digest, json::digestOf(last));
    EXPECT_EQ(reassembled(lifted, *liftedSplit, {}, kLists), json::parse(lifted));
}

TEST(JsonSplit, ElementsAreFoundWithTheDigestsOfTheirBytes) {
    // The second element has spaces on both sides; the expected spans below show that an element's
    // offset and length exclude them.
    const std::string text = R"({"products":[{"id":"p1","n":1},  {"n":1,"id":"p1"} ,{"id":"p1","n":1.0},{"id":"p1","n":1}]})";
    const auto split = json::splitLists(text, json::Limits{}, {}, kLists);
    ASSERT_TRUE(split.has_value());
    ASSERT_TRUE(split->lists[0].has_value());
    EXPECT_FALSE(split->lists[1].has_value());  // no "stockLedger" member
    const auto& elements = *split->lists[0];
    ASSERT_EQ(elements.size(), 4u);
    const char* expected[] = {R"({"id":"p1","n":1})", R"({"n":1,"id":"p1"})", R"({"id":"p1","n":1.0})",
                              R"({"id":"p1","n":1})"};
    for (size_t i = 0; i < elements.size(); ++i) {
        EXPECT_EQ(text.substr(elements[i].offset, elements[i].length), expected[i]);
        // Each digest equals json::digestOf applied to exactly the element's bytes.
        EXPECT_EQ(elements[i].digest, json::digestOf(expected[i]));
    }
    // The same bytes have the same digest; another key order or an int written as a double do not.
    EXPECT_EQ(elements[0].digest, elements[3].digest);
    EXPECT_NE(elements[0].digest, elements[1].digest);
    EXPECT_NE(elements[0].digest, elements[2].digest);
}

TEST(JsonSplit, AnswersNothingWhenTheTextIsMalformedOrAmbiguous) {
    struct Case {
        const char* name;
        std::string text;
        bool parses;          // whether json::parse accepts the whole text
        bool nested = false;  // the lists sit in "data", as in a snapshot page
    };
    const Case cases[] = {
        {"a trailing comma in a list", R"({"products":[{"id":1},]})", false},
        {"a leading comma in a list", R"({"products":[,{"id":1}]})", false},
        {"elements without a comma", R"({"products":[{"id":1} {"id":2}]})", false},
        {"texts without a comma", R"({"products":["a" "b"]})", false},
        {"an unterminated text", R"({"products":[{"id":"p1}]})", false},
        {"an unclosed list", R"({"products":[{"id":1})", false},
        {"a closing brace too many", R"({"products":[{"id":1}}]})", false},
        {"text after the object", R"({"products":[]} x)", false},
        {"an unquoted member name", R"({products:[]})", false},
        {"a member name left open", R"({"products)", false},
        {"not an object", R"([{"products":[]}])", true},
        {"a list member twice", R"({"products":[1],"products":[2]})", true},
        {"a list's name written with an escape", R"({"pr\u006fducts":[1]})", true},
        {"a malformed member outside the lists", R"({"uid":tru,"products":[]})", false},
        {"a byte-order mark", "\xEF\xBB\xBF{\"products\":[]}", true},
        {"the path member twice", R"({"data":{"items":[1]},"data":{"items":[2]}})", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [path, lists] = where(c.nested);
        // splitLists must refuse every case, even those json::parse accepts, such as a duplicated
        // list member, an escaped name or a byte-order mark.
        EXPECT_FALSE(json::splitLists(c.text, json::Limits{}, path, lists).has_value());
        // The parses flag checks each case against json::parse, so each case is either malformed
        // for both or accepted by parse yet refused by the split.
        if (c.parses) EXPECT_NO_THROW(json::parse(c.text));
        else EXPECT_THROW(json::parse(c.text), FormatError);
    }
    // Beyond the size limit, as json::parse refuses it.
    const std::string text = R"({"products":[1,2,3]})";
    // A size limit one byte below the text's length makes the split refuse the text.
    EXPECT_FALSE(json::splitLists(text, json::Limits{text.size() - 1, 64}, {}, kLists).has_value());
}

TEST(JsonSplit, AMalformedElementFailsToDecodeAsTheWholeTextFailsToParse) {
    const std::string cases[] = {
        R"({"products":[01]})",
        R"({"products":[{"id":1,}]})",
        R"({"products":[{"id" 1}]})",
        R"({"products":[tru]})",
        R"({"products":[{"id":[1}]]})",
        R"({"products":[1e999]})",
        "{\"products\":[\"\xff\"]}",
        "{\"products\":[\xEF\xBB\xBF" "1]}",  // a byte-order mark, which parsing the element alone would skip
    };
    // As a tiny list too, also when no element is kept; behind thousands of good elements, so
    // that it falls in a later piece.
    const auto keepNone = [](std::string_view, const Value&) { return false; };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        // Each case is first confirmed to be malformed for the whole-text parser.
        EXPECT_THROW(json::parse(text), FormatError);
        const auto split = json::splitLists(text, json::Limits{}, {}, kLists);
        if (split) {  // else refused before decoding: as good
            ASSERT_TRUE(split->lists[0].has_value());
            // Decoding the split elements must raise the same FormatError type as parsing the
            // whole text.
            EXPECT_THROW(json::parseElements(text, *split->lists[0], split->elementLimits), FormatError);
        }
        std::string behind = text;
        // 5,000 elements "7," are inserted right after "products":[, putting the bad element
        // behind 10,000 bytes of good ones.
        behind.insert(std::string_view(R"({"products":[)").size(), [] {
            std::string many;
            for (int i = 0; i < 5'000; ++i) many += "7,";
            return many;
        }());
        for (const std::string* t : {&text, static_cast<const std::string*>(&behind)}) {
            const auto tiny = json::splitLists(*t, json::Limits{}, {}, kLists, 24);
            // A text that splitLists refuses is skipped, since refusal already keeps the failure.
            if (!tiny) continue;
            ASSERT_TRUE(tiny->tinyLists[0].has_value());
            // keepNone keeps no element, yet decoding must still validate each one and throw.
            EXPECT_THROW(json::parseTinyList(*t, *tiny->tinyLists[0], tiny->elementLimits, keepNone), FormatError);
        }
    }
}

TEST(JsonSplit, ElementsKeepTheDepthLimitOfTheWholeText) {
    // Top-level object and list: two levels; the element may use the rest.
    const json::Limits limits{1 << 20, 5};
    const std::string fits = R"({"products":[[[[1]]]]})";     // five levels in all
    const std::string tooDeep = R"({"products":[[[[[1]]]]]})";  // six
    EXPECT_NO_THROW(json::parse(fits, limits));
    EXPECT_THROW(json::parse(tooDeep, limits), FormatError);
    for (const std::string* text : {&fits, &tooDeep}) {
        const auto split = json::splitLists(*text, limits, {}, kLists);
        ASSERT_TRUE(split.has_value());
        // The element starts two levels down, so under a depth limit of 5 the element [[[1]]]
        // passes, and the one a level deeper in tooDeep must throw.
        if (text == &fits) EXPECT_NO_THROW(json::parseElements(*text, *split->lists[0], split->elementLimits));
        else EXPECT_THROW(json::parseElements(*text, *split->lists[0], split->elementLimits), FormatError);
    }
    // With the threshold 24, each single-element list is kept whole as a tiny list; decoding it
    // must apply the same depth limit.
    for (const std::string* text : {&fits, &tooDeep}) {  // the same lists, left whole as tiny ones
        const auto split = json::splitLists(*text, limits, {}, kLists, 24);
        ASSERT_TRUE(split.has_value() && split->tinyLists[0].has_value());
        if (text == &fits) EXPECT_NO_THROW(json::parseTinyList(*text, *split->tinyLists[0], split->elementLimits));
        else EXPECT_THROW(json::parseTinyList(*text, *split->tinyLists[0], split->elementLimits), FormatError);
    }
}

}  // namespace
}  // namespace quorvane
