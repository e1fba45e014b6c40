// LocalSyncMerge: reading what a merge receives. The records come as text with a digest each;
// those that the memo knows unchanged are passed by, the others decoded for the merge.
#include <unordered_set>
#include <utility>

#include <qcoro/qcorofuture.h>

#include "models/product_model.h"
#include "models/sync_payload.h"
#include "nestra.h"
#include "services/lan_sync/local_sync_merge.h"
#include "util/errors.h"
#include "util/loop_turns.h"
#include "util/text.h"
#include "util/value_text.h"
#include "util/worker.h"

namespace quorvane {

using nestra::StoreKey;
using nestra::Value;
using Kind = SyncRecordMemo::Kind;

namespace {

// From this size on, a body is split or parsed on a worker.
constexpr qsizetype kLargeBody = 256 * 1024;
// Record texts shorter than this are decoded without asking the memo, and their digests go no
// further, so the merge does not learn them: no record that a merge stores is this short (a
// ledger event needs an `eventId` and a `userUid`), and for so little text a memo entry costs
// more than decoding it again. A body of a million tiny elements so costs what parsing it whole
// costs.
constexpr size_t kMemoMinBytes = 24;

std::string_view textOf(const QByteArray& bytes) { return {bytes.constData(), static_cast<size_t>(bytes.size())}; }

// A body split as a sync request: the object with its lists emptied, and per collection the
// records of its list (none when it has no list), or the list decoded whole.
struct SplitBody {
    Value value;
    std::vector<std::optional<ReceivedList>> lists;
    std::vector<std::optional<Value>> decoded;
};

// Whether the elements of a list are on average shorter than any record a merge stores: no memo
// can help such a list, and going through it record by record would cost many times what
// decoding it whole does.
bool mostlyTiny(const std::vector<json::ElementText>& elements) {
    size_t bytes = 0;
    for (const json::ElementText& element : elements) bytes += element.length;
    return bytes < kMemoMinBytes * elements.size();
}

// Split on the worker, and the records listed there too: a body of a million elements would hold
// the loop while its list was made. A list of mostly tiny elements is decoded there whole. A
// malformed element gives nothing: the caller parses the whole text for its error.
QFuture<std::optional<SplitBody>> startSplitting(QByteArray body, json::Limits limits) {
    return onWorkerIf(body.size() >= kLargeBody, [body, limits]() -> std::optional<SplitBody> {
        std::optional<json::SplitText> split = json::splitLists(textOf(body), limits, {}, SyncPayload::kCollections);
        if (!split) return std::nullopt;
        SplitBody out{std::move(split->value), {}, {}};
        try {
            for (auto& elements : split->lists) {
                if (elements && !elements->empty() && mostlyTiny(*elements)) {
                    std::vector<Value> values = json::parseElements(textOf(body), *elements, split->elementLimits);
                    elements.reset();
                    out.decoded.emplace_back(Value(Value::List(std::move(values))));
                    out.lists.emplace_back();
                    continue;
                }
                out.decoded.emplace_back();
                if (elements) out.lists.push_back(receivedTexts(body, std::move(*elements), split->elementLimits));
                else out.lists.emplace_back();
            }
        } catch (const FormatError&) {
            return std::nullopt;
        }
        return out;
    });
}

QFuture<Value> startParsing(QByteArray body, json::Limits limits) {
    return onWorkerIf(body.size() >= kLargeBody, [body, limits] { return json::parse(textOf(body), limits); });
}

std::optional<Kind> kindOf(std::string_view collection) {
    if (collection == "products") return Kind::Product;
    if (collection == "invoices") return Kind::Invoice;
    if (collection == "stockLedger") return Kind::LedgerEvent;
    return std::nullopt;
}

// What two records of one list share when they are about the same stored record: the product
// key, the sync id, the event id (trimmed, as the stock service reads it).
std::string matchOf(Kind kind, const Value& record, const std::string& uid) {
    switch (kind) {
    case Kind::Product:
        return ProductModel::storageKey(uid, textOrEmpty(record["companyId"]), textOrEmpty(record["id"]));
    case Kind::Invoice: return textOrEmpty(record["syncId"]);
    case Kind::LedgerEvent: return trimText(textOrEmpty(record["eventId"]));
    }
    return {};
}

}  // namespace

LocalSyncMerge::MergeList LocalSyncMerge::MergeList::of(const Value& list) {
    MergeList merge;
    if (list.isAnyList()) merge.records = list.toList();
    return merge;
}

nestra::Box& LocalSyncMerge::_boxOf(Kind kind) const {
    switch (kind) {
    case Kind::Product: return _box("productsBox");
    case Kind::Invoice: return _box("invoicesBox");
    case Kind::LedgerEvent: break;
    }
    return _box("stockLedgerBox");
}

QCoro::Task<void> LocalSyncMerge::_sweep(SyncRecordMemo& memo) {
    if (!memo.grown()) co_return;
    // Buckets per slice: about as many entries, each a look-up in its box.
    constexpr size_t kSweepSlice = 1024;
    const SyncRecordMemo::Holds holds = [this](Kind kind, const SyncRecordMemo::Entry& entry) {
        return SyncRecordMemo::sameObject(_boxOf(kind).get(entry.key), entry.stored);
    };
    LoopTurns turns;
    for (std::optional<size_t> cursor = 0; cursor; cursor = memo.sweepSlice(*cursor, kSweepSlice, holds))
        if (turns.due()) co_await turns.yield();
    memo.swept();
}

bool LocalSyncMerge::_stillUnchanged(Kind kind, const SyncRecordMemo::Entry& entry, bool keepOwnStock) {
    if (entry.always) return true;
    if (!SyncRecordMemo::sameObject(_boxOf(kind).get(entry.key), entry.stored)) return false;
    switch (kind) {
    case Kind::Product:
        // A product adopted from the device now pushing moves by its stock difference.
        return !keepOwnStock || !_adoptedMark(entry.key.asString()).isMap();
    case Kind::Invoice: {
        // Still the invoice that its sync id leads to (no later key holds that sync id now).
        const std::optional<StoreKey> at = _invoiceIndex.find(entry.match);
        return at && *at == entry.key;
    }
    case Kind::LedgerEvent: {
        // A refused event is taken up again (and its refusal forgotten) when it comes back.
        const StoreKey refused = _refusedKey(entry.match);
        return !refused.isStorable() || !_box("pendingSyncBox").containsKey(refused);
    }
    }
    return false;
}

QCoro::Task<LocalSyncMerge::MergeList> LocalSyncMerge::_receive(SyncRecordMemo& memo, Kind kind,
                                                                const ReceivedList& records, const std::string& uid,
                                                                bool keepOwnStock) {
    memo.useFor(uid);
    if (kind == Kind::Invoice) co_await _invoiceIndex.refresh(_box("invoicesBox"), uid);
    std::vector<size_t> decode;
    decode.reserve(records.size());
    // Passed by: position and match, for the ones that stand for a stored record.
    std::vector<std::pair<size_t, std::string>> passed;
    std::vector<bool> keep(records.size(), true);
    size_t texts = 0;
    LoopTurns turns;
    for (size_t i = 0; i < records.size(); ++i) {
        if (turns.due()) co_await turns.yield();
        if (!records.isText(i)) {
            decode.push_back(i);
            continue;
        }
        ++texts;
        const json::TextDigest digest = *records.digest(i);
        const SyncRecordMemo::Entry* entry = records.text(i).size() < kMemoMinBytes ? nullptr : memo.find(kind, digest);
        if (entry && _stillUnchanged(kind, *entry, keepOwnStock)) {
            keep[i] = false;
            if (!entry->always) passed.emplace_back(i, entry->match);
            continue;
        }
        if (entry) memo.forget(kind, digest);
        decode.push_back(i);
    }
    std::vector<Value> decoded = co_await decodeRecords(records, decode);
    // A record passed by is merged after all when a decoded record of the same list is about the
    // same stored record: the order of the two then counts.
    std::vector<size_t> more;
    std::vector<Value> moreDecoded;
    if (!passed.empty() && !decoded.empty()) {
        std::unordered_set<std::string> matches;
        for (const Value& record : decoded) {
            if (turns.due()) co_await turns.yield();
            matches.insert(matchOf(kind, record, uid));
        }
        for (const auto& [position, match] : passed)
            if (matches.contains(match)) more.push_back(position);
        if (!more.empty()) {
            moreDecoded = co_await decodeRecords(records, more);
            for (size_t position : more) keep[position] = true;
        }
    }
    // In list order: the decoded records and those decoded after all, both in ascending order.
    MergeList merge;
    merge.memo = &memo;
    merge.records.reserve(decode.size() + more.size());
    merge.digests.reserve(decode.size() + more.size());
    size_t next = 0, nextMore = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        if (turns.due()) co_await turns.yield();
        if (!keep[i]) continue;
        const bool first = next < decode.size() && decode[next] == i;
        merge.records.push_back(std::move(first ? decoded[next++] : moreDecoded[nextMore++]));
        const bool learnable = records.isText(i) && records.text(i).size() >= kMemoMinBytes;
        merge.digests.push_back(learnable ? records.digest(i) : std::nullopt);
        if (records.isText(i)) ++_counts.decoded;
    }
    _counts.records += texts;
    co_return merge;
}

QCoro::Task<Value> LocalSyncMerge::readExchange(LanPeer peer, QByteArray body, json::Limits limits) {
    co_await _upgradeMarks();
    _read = ReadRequest{};
    std::optional<SplitBody> split = co_await startSplitting(body, limits);
    // Not a text that splits plainly: parsed whole, which gives its value or its error.
    if (!split || !split->value.isMap()) co_return co_await startParsing(body, limits);
    const std::string uid = _currentUserId ? _currentUserId() : std::string();
    const std::string operation = textForm(split->value["operation"]);
    // Only a merge of the signed-in user's records can pass records by; anything else is
    // decoded whole for the exchange handler to answer.
    const bool merging = operation != "snapshotStart" && operation != "snapshotPage" && !uid.empty() &&
                         textOrEmpty(split->value["uid"]) == uid;
    Value::Map request = split->value.asMap();
    ReadRequest read;
    bool malformed = false;
    try {
        for (size_t c = 0; c < SyncPayload::kCollections.size(); ++c) {
            const std::string name(SyncPayload::kCollections[c]);
            if (split->decoded[c]) {
                // Decoded whole: merged as a list that came as values.
                request.set(name, std::move(*split->decoded[c]));
                split->decoded[c].reset();
                continue;
            }
            if (!split->lists[c]) continue;
            const ReceivedList records = std::move(*split->lists[c]);
            split->lists[c].reset();
            const std::optional<Kind> kind = kindOf(name);
            if (!merging || !kind) {
                std::vector<Value> values = co_await decodeRecords(records, everyPosition(records.size()));
                request.set(name, Value(Value::List(std::move(values))));
                continue;
            }
            _peer = peer;  // whose adoption marks count
            MergeList list = co_await _receive(_pushMemo, *kind, records, uid, true);
            request.set(name, Value(std::move(list.records)));
            read.digests[name] = std::move(list.digests);
        }
    } catch (const FormatError&) {
        malformed = true;
    }
    // A record that does not decode: the whole text tells what is wrong, as parsing it would.
    if (malformed) co_return co_await startParsing(body, limits);
    co_await _sweep(_pushMemo);
    read.request = Value(std::move(request));
    _read = read;
    co_return read.request;
}

}  // namespace quorvane
