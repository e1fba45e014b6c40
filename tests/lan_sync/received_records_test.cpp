// Received records as the LAN sync keeps them (each where it stands in its message, pages appended
// one after the other) and the record memo's sweep, walked a slice at a time.
#include "services/lan_sync/received_records.h"
#include "services/lan_sync/sync_record_memo.h"

#include <array>
#include <map>
#include <string>
#include <vector>

#include "lan_sync/lan_test_support.h"
#include "util/errors.h"
#include "util/json.h"
#include "util/json_split.h"

namespace quorvane {
namespace {

using nestra::StoreKey;
using nestra::Value;
using testing::await;

const json::Limits kLimits{10485760, 64};

// The "items" of a page's text, as a client receives them.
ReceivedList pageOf(const QByteArray& text) {
    static constexpr std::array<std::string_view, 1> kItems{"items"};
    std::optional<json::SplitText> split =
        json::splitLists(std::string_view(text.constData(), size_t(text.size())), kLimits, {}, kItems);
    EXPECT_TRUE(split && split->lists[0]);
    return receivedTexts(text, std::move(*split->lists[0]), split->elementLimits);
}

TEST(ReceivedListTest, PagesAppendedKeepEachRecordsTextDigestAndValue) {
    // Two pages of text around a page that came decoded, the second text page a different
    // message whose records stand at other offsets.
    ReceivedList list = pageOf(R"({"items":[{"id":"a"},{"id":"bb"}],"done":false})");
    list.append(receivedValues(Value(Value::List{Value::Map{{"id", "v1"}}, Value::Map{{"id", "v2"}}})));
    list.append(pageOf(R"({"done":true,"items":[ {"id":"ccc"} , [1,2] ]})"));
    list.append(ReceivedList());

    struct Expected {
        const char* text;  // nullptr: came decoded
        Value value;
    };
    const Expected expected[] = {
        {R"({"id":"a"})", Value::Map{{"id", "a"}}},   {R"({"id":"bb"})", Value::Map{{"id", "bb"}}},
        {nullptr, Value::Map{{"id", "v1"}}},           {nullptr, Value::Map{{"id", "v2"}}},
        {R"({"id":"ccc"})", Value::Map{{"id", "ccc"}}}, {"[1,2]", Value::List{1, 2}},
    };
    ASSERT_EQ(list.size(), std::size(expected));
    std::vector<size_t> all;
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        all.push_back(i);
        const Expected& e = expected[i];
        EXPECT_EQ(list.isText(i), e.text != nullptr);
        if (e.text) {
            EXPECT_EQ(list.text(i), e.text);
            ASSERT_TRUE(list.digest(i));
            EXPECT_EQ(*list.digest(i), json::digestOf(e.text));
            EXPECT_TRUE(list.value(i).isNull());
        } else {
            EXPECT_TRUE(list.text(i).empty());
            EXPECT_FALSE(list.digest(i));
            EXPECT_EQ(list.value(i), e.value);
        }
    }
    // Decoded in any order, each is the value of its own text.
    std::vector<size_t> backwards(all.rbegin(), all.rend());
    const std::vector<Value> values = await(decodeRecords(list, backwards));
    ASSERT_EQ(values.size(), backwards.size());
    for (size_t i = 0; i < backwards.size(); ++i) EXPECT_EQ(values[i], expected[backwards[i]].value) << "record " << backwards[i];
    // The whole payload as a value, in list order.
    ReceivedPayload payload(Value::Map{{"uid", "u1"}});
    payload.setList("products", std::move(list));
    const Value whole = payload.toValue();
    ASSERT_EQ(whole["products"].toList().size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(whole["products"].toList()[i], expected[i].value);
}

TEST(ReceivedListTest, EveryPageKeepsItsOwnRecordsWhicheverPagesCameBefore) {
    // Pages in the order appended: 'T' a page of text, 'D' a page that came decoded. A decoded
    // page's records find their values behind those of every decoded page before it; a page of
    // text holds its records in a message of its own. Page p holds p + 1 records, so that no
    // page's records could pass for another's.
    const char* const orders[] = {"DD", "DDD", "TDD", "DTD", "DDT", "TDTD", "DTDT"};
    for (const std::string order : orders) {
        SCOPED_TRACE("pages " + order);
        ReceivedList list;
        std::vector<Value> expected;
        std::vector<bool> text;
        for (size_t p = 0; p < order.size(); ++p) {
            Value::List records;
            std::string items;
            for (size_t r = 0; r <= p; ++r) {
                const std::string id = "page" + std::to_string(p) + "-" + std::to_string(r);
                records.push_back(Value::Map{{"id", id}});
                items += (r > 0 ? "," : "") + std::string(R"({"id":")") + id + R"("})";
                text.push_back(order[p] == 'T');
            }
            expected.insert(expected.end(), records.begin(), records.end());
            if (order[p] == 'T') list.append(pageOf(QByteArray::fromStdString(R"({"items":[)" + items + "]}")));
            else list.append(receivedValues(Value(std::move(records))));
        }
        ASSERT_EQ(list.size(), expected.size());
        const std::vector<Value> values = await(decodeRecords(list, everyPosition(list.size())));
        ASSERT_EQ(values.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(list.isText(i), text[i]) << "record " << i;
            EXPECT_EQ(values[i], expected[i]) << "record " << i << " decoded as " << json::stringify(values[i]);
            if (!text[i]) {
                EXPECT_EQ(list.value(i), expected[i]) << "record " << i << " is " << json::stringify(list.value(i));
            }
        }
    }
}

TEST(ReceivedListTest, ElementsOutsideTheirMessageAreRefused) {
    const QByteArray text = R"({"items":[1]})";
    for (const json::ElementText& element : {json::ElementText{11, 3, {}}, json::ElementText{14, 0, {}}}) {
        EXPECT_THROW(receivedTexts(text, {element}, kLimits), FormatError) << element.offset << "+" << element.length;
    }
}

TEST(SyncRecordMemoTest, ASweepInSlicesForgetsExactlyWhatNoLongerHoldsAndTheAlwaysEntries) {
    using Kind = SyncRecordMemo::Kind;
    // Keys whose "box" still holds the remembered value object, and ones replaced since.
    const Value held = Value::Map{{"id", "kept"}};
    const Value replaced = Value::Map{{"id", "old"}};
    std::map<std::string, Value> box;
    SyncRecordMemo memo;
    memo.useFor("u1");
    std::vector<std::pair<Kind, json::TextDigest>> keep, drop;
    for (int i = 0; i < 3000; ++i) {
        const auto kind = static_cast<Kind>(i % SyncRecordMemo::kKinds);
        const json::TextDigest digest = json::digestOf("record " + std::to_string(i));
        const std::string key = "k" + std::to_string(i);
        switch (i % 3) {
        case 0:  // still holds
            box[key] = held;
            memo.remember(kind, digest, SyncRecordMemo::Entry{StoreKey(key), held, key, false});
            keep.emplace_back(kind, digest);
            break;
        case 1:  // the key was written since: another object there
            box[key] = Value::Map{{"id", "old"}};
            memo.remember(kind, digest, SyncRecordMemo::Entry{StoreKey(key), replaced, key, false});
            drop.emplace_back(kind, digest);
            break;
        default:  // passed by whatever is stored
            memo.remember(kind, digest, SyncRecordMemo::Entry{{}, {}, {}, true});
            drop.emplace_back(kind, digest);
        }
    }
    const SyncRecordMemo::Holds holds = [&](Kind, const SyncRecordMemo::Entry& entry) {
        const auto it = box.find(entry.key.asString());
        return it != box.end() && SyncRecordMemo::sameObject(it->second, entry.stored);
    };
    size_t slices = 0;
    for (std::optional<size_t> cursor = 0; cursor; cursor = memo.sweepSlice(*cursor, 7, holds)) ++slices;
    memo.swept();
    EXPECT_GT(slices, 10u) << "the walk went in one piece";
    EXPECT_EQ(memo.size(), keep.size());
    for (const auto& [kind, digest] : keep) EXPECT_NE(memo.find(kind, digest), nullptr);
    for (const auto& [kind, digest] : drop) EXPECT_EQ(memo.find(kind, digest), nullptr);
}

}  // namespace
}  // namespace quorvane
