#include "services/lan_sync/push_request.h"

#include <functional>
#include <utility>

#include "models/sync_payload.h"
#include "services/lan_sync/merge_memo.h"
#include "util/errors.h"
#include "util/value_text.h"
#include "util/worker.h"

namespace quorvane {

using nestra::Value;
using Kind = SyncRecordMemo::Kind;

namespace {

// From this size on, a body is split on a worker.
constexpr qsizetype kLargeBody = 256 * 1024;

std::string_view textOf(const QByteArray& bytes) { return {bytes.constData(), static_cast<size_t>(bytes.size())}; }

bool isMerge(const Value& request, const std::string& uid) {
    const std::string operation = textForm(request["operation"]);
    return operation != "snapshotStart" && operation != "snapshotPage" && !uid.empty() &&
           textOrEmpty(request["uid"]) == uid;
}

// Whether the text of an element of a merged list may be a record the merge acts on: an object,
// and not too short to hold a record's ids (see kMemoMinBytes). Every merge passes any other
// element by.
bool mayBeRecord(std::string_view element) { return element.size() >= kMemoMinBytes && element.front() == '{'; }

// In a merge, elements that cannot be records are checked (a malformed one gives the whole text's
// error, as before) and left out here, so that a list of a million numbers never reaches the loop.
// Returns how many were left out.
size_t leaveOutNonRecords(std::string_view text, std::vector<json::ElementText>& elements, const json::Limits& limits) {
    constexpr size_t kPiece = 4096;
    std::vector<json::ElementText> others;
    size_t kept = 0;
    for (const json::ElementText& element : elements) {
        if (mayBeRecord(text.substr(element.offset, element.length))) {
            elements[kept++] = element;
            continue;
        }
        others.push_back(element);
        if (others.size() == kPiece) {
            json::parseElements(text, others, limits);
            others.clear();
        }
    }
    if (kept == elements.size()) return 0;
    json::parseElements(text, others, limits);
    const size_t leftOut = elements.size() - kept;
    elements.resize(kept);
    elements.shrink_to_fit();
    return leftOut;
}

}  // namespace

std::optional<Kind> recordKindOf(std::string_view collection) {
    if (collection == "products") return Kind::Product;
    if (collection == "invoices") return Kind::Invoice;
    if (collection == "stockLedger") return Kind::LedgerEvent;
    return std::nullopt;
}

QFuture<std::optional<SplitRequest>> startSplittingRequest(QByteArray body, json::Limits limits, std::string uid) {
    return onWorkerIf(body.size() >= kLargeBody, [body, limits, uid]() -> std::optional<SplitRequest> {
        const std::string_view text = textOf(body);
        std::optional<json::SplitText> split = json::splitLists(text, limits, {}, SyncPayload::kCollections, kMemoMinBytes);
        if (!split) return std::nullopt;
        SplitRequest out{std::move(split->value), {}, {}, false};
        out.merging = isMerge(out.value, uid);
        try {
            for (size_t c = 0; c < SyncPayload::kCollections.size(); ++c) {
                const bool recordsOnly = out.merging && recordKindOf(SyncPayload::kCollections[c]).has_value();
                if (const std::optional<json::TextSpan>& tiny = split->tinyLists[c]) {
                    std::function<bool(std::string_view, const Value&)> keep;
                    if (recordsOnly)
                        keep = [&out](std::string_view element, const Value&) {
                            if (mayBeRecord(element)) return true;
                            ++out.leftOut;
                            return false;
                        };
                    out.decoded.emplace_back(Value(Value::List(json::parseTinyList(text, *tiny, split->elementLimits, keep))));
                    out.lists.emplace_back();
                    continue;
                }
                out.decoded.emplace_back();
                std::optional<std::vector<json::ElementText>>& elements = split->lists[c];
                if (!elements) {
                    out.lists.emplace_back();
                    continue;
                }
                if (recordsOnly) out.leftOut += leaveOutNonRecords(text, *elements, split->elementLimits);
                out.lists.push_back(receivedTexts(body, std::move(*elements), split->elementLimits));
            }
        } catch (const FormatError&) {
            return std::nullopt;
        }
        return out;
    });
}

}  // namespace quorvane
