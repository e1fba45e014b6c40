// libFuzzer target for the splitter of received records (json::splitLists, receivedTexts and
// decodeRecords): what a LAN peer sends is split into its lists' elements, and those are decoded
// one by one. The split must never change what the text means:
// - when the splitter accepts a text and every element decodes, the skeleton with the decoded
//   elements put back is exactly json::parse of the whole text (same limits);
// - when the splitter accepts a text that json::parse refuses, some element refuses to decode;
// - an element that decodes has the digest of its bytes.
// The splitter may always answer nothing (the caller then parses the whole text).
//
// The first byte chooses the shape: bit 0 set, a device reading the desktop's reply (path
// {"data"}, list "items", depth limit 64); clear, the desktop reading a push (no path, the four
// collections, the default limits). Bits 4-5, when not zero, lower the depth limit to 2 + that,
// so that the depth taken off each element's limit is exercised at its edge. Bit 2 set: lists of
// elements shorter than 24 bytes on average come whole (SplitText::tinyLists, as the desktop reads
// a push) and are decoded with parseTinyList, whose values, when only maps are kept, must be the
// maps of all of them.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "qt_application.h"
#include "models/sync_payload.h"
#include "services/lan_sync/received_records.h"
#include "support/run_task.h"
#include "util/errors.h"
#include "util/json.h"
#include "util/json_split.h"

namespace {

using nestra::Value;
using quorvane::fuzz::fail;
namespace json = quorvane::json;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t shape = data[0];
    const QByteArray body(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    const std::string_view text(body.constData(), static_cast<size_t>(body.size()));

    static constexpr std::array<std::string_view, 1> kData{"data"};
    static constexpr std::array<std::string_view, 1> kItems{"items"};
    const bool device = (shape & 1) != 0;
    const std::span<const std::string_view> path = device ? std::span<const std::string_view>(kData) : std::span<const std::string_view>();
    const std::span<const std::string_view> lists =
        device ? std::span<const std::string_view>(kItems) : std::span<const std::string_view>(quorvane::SyncPayload::kCollections);
    json::Limits limits = device ? json::Limits{json::Limits{}.maxBytes, 64} : json::Limits{};
    if (const unsigned lower = (shape >> 4) & 3; lower != 0) limits.maxDepth = 2 + lower;

    std::optional<Value> whole;
    try {
        whole = json::parse(text, limits);
    } catch (const quorvane::FormatError&) {
    }

    const size_t tinyBelow = (shape & 4) != 0 ? 24 : 0;
    const std::optional<json::SplitText> split = json::splitLists(text, limits, path, lists, tinyBelow);
    if (!split) return 0;
    if (split->lists.size() != lists.size() || split->tinyLists.size() != lists.size())
        fail("a split answers for fewer lists than were named");

    // The decoded elements put back into the skeleton, through the path.
    Value rebuilt = split->value;
    bool decoded = true;
    std::vector<Value::Map> holders{rebuilt.isMap() ? rebuilt.asMap() : Value::Map{}};
    for (std::string_view member : path) {
        const Value& next = holders.back().get(member);
        holders.push_back(next.isMap() ? next.asMap() : Value::Map{});
    }
    for (size_t i = 0; i < lists.size(); ++i) {
        if (split->tinyLists[i]) {
            if (split->lists[i]) fail("a list both split and whole");
            if (tinyBelow == 0) fail("a tiny list that was not asked for");
            const json::TextSpan span = *split->tinyLists[i];
            if (span.offset > text.size() || span.length > text.size() - span.offset) fail("a tiny list lies outside the body");
            std::optional<std::vector<Value>> all, maps;
            try {
                all = json::parseTinyList(text, span, split->elementLimits);
            } catch (const quorvane::FormatError&) {
            }
            try {
                maps = json::parseTinyList(text, span, split->elementLimits, [](std::string_view, const Value& v) { return v.isMap(); });
            } catch (const quorvane::FormatError&) {
            }
            if (all.has_value() != maps.has_value()) fail("keeping only maps changed whether a tiny list decodes");
            if (!all) {
                decoded = false;
                continue;
            }
            std::vector<Value> expected;
            for (const Value& v : *all)
                if (v.isMap()) expected.push_back(v);
            if (!quorvane::fuzz::sameValue(Value(Value::List(expected)), Value(Value::List(*maps))))
                fail("keeping only maps kept something else");
            holders.back().set(lists[i], Value(Value::List(std::move(*all))));
            continue;
        }
        if (!split->lists[i]) continue;
        const quorvane::ReceivedList records = quorvane::receivedTexts(body, *split->lists[i], split->elementLimits);
        for (size_t r = 0; r < records.size(); ++r) {
            const std::string_view element = records.text(r);
            if (element.data() < body.constData() || element.data() + element.size() > body.constData() + body.size())
                fail("an element's text lies outside the body");
            const std::optional<json::TextDigest> digest = records.digest(r);
            if (!digest || !(json::digestOf(element) == *digest)) fail("an element's digest is not that of its bytes");
        }
        try {
            std::vector<Value> values =
                quorvane::testing::runTask(quorvane::decodeRecords(records, quorvane::everyPosition(records.size())));
            holders.back().set(lists[i], Value(Value::List(std::move(values))));
        } catch (const quorvane::FormatError&) {
            decoded = false;
        }
    }
    if (!decoded) {
        if (whole) fail("an element of a text that parses whole does not decode");
        return 0;
    }
    // Only where a list was split are the path's members sure to be objects.
    if (std::any_of(split->lists.begin(), split->lists.end(), [](const auto& l) { return l.has_value(); }) ||
        std::any_of(split->tinyLists.begin(), split->tinyLists.end(), [](const auto& l) { return l.has_value(); })) {
        for (size_t level = path.size(); level > 0; --level)
            holders[level - 1].set(path[level - 1], Value(std::move(holders[level])));
        rebuilt = Value(std::move(holders[0]));
    }

    if (!whole) fail("split and decoded a text that json::parse refuses: " + rebuilt.toString());
    if (!quorvane::fuzz::sameValue(rebuilt, *whole))
        fail("split and decoded differently:\n  split " + rebuilt.toString() + "\n  whole " + whole->toString());
    return 0;
}
