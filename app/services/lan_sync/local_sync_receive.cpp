// LocalSyncMerge: reading what a merge receives. The records come as text with a digest each;
// those that the memo knows unchanged are passed by, the others decoded for the merge.
#include <functional>
#include <unordered_set>
#include <utility>

#include <qcoro/qcorofuture.h>

#include "models/product_model.h"
#include "models/sync_payload.h"
#include "nestra.h"
#include "services/lan_sync/local_sync_merge.h"
#include "util/errors.h"
#include "util/log.h"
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
// No record that a merge stores or acts on is shorter than this: a product needs an `id`, a
// `userUid` and a `companyId`, an invoice a `syncId`, a `companyId` and a `userUid`, a ledger
// event an `eventId`, a `userUid`, a `companyId` and a `productId` (the stock service refuses
// one without them and writes nothing), each not empty. So a merge leaves shorter elements out
// before it starts (see mayBeRecord), and the memo never learns them. A list whose elements are
// this short on average is not split at all but decoded whole, a piece at a time
// (json::SplitText::tinyLists): a body of a million tiny elements so costs no more than parsing
// it whole. Received records that come to `_receive` shorter than this (in a snapshot) are
// decoded without asking the memo: for so little text a memo entry costs more than decoding it.
constexpr size_t kMemoMinBytes = 24;

std::string_view textOf(const QByteArray& bytes) { return {bytes.constData(), static_cast<size_t>(bytes.size())}; }

std::optional<Kind> kindOf(std::string_view collection) {
    if (collection == "products") return Kind::Product;
    if (collection == "invoices") return Kind::Invoice;
    if (collection == "stockLedger") return Kind::LedgerEvent;
    return std::nullopt;
}

// A body split as a sync request: the object with its lists emptied, and per collection the
// records of its list (none when it has no list), or the list decoded whole; and whether it is a
// merge of the signed-in user's records.
struct SplitBody {
    Value value;
    std::vector<std::optional<ReceivedList>> lists;
    std::vector<std::optional<Value>> decoded;
    bool merging = false;
    size_t leftOut = 0;  // elements of merged lists that could not be records
};

// Only a merge of the signed-in user's records can pass records by; anything else is decoded
// whole for the exchange handler to answer.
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

// Split on the worker, and the records listed there too: a body of a million elements would hold
// the loop while its list was made. A list of tiny elements (shorter on average than any record
// a merge acts on) is decoded there whole, a piece at a time. A malformed element gives nothing:
// the caller parses the whole text for its error.
QFuture<std::optional<SplitBody>> startSplitting(QByteArray body, json::Limits limits, std::string uid) {
    return onWorkerIf(body.size() >= kLargeBody, [body, limits, uid]() -> std::optional<SplitBody> {
        const std::string_view text = textOf(body);
        std::optional<json::SplitText> split = json::splitLists(text, limits, {}, SyncPayload::kCollections, kMemoMinBytes);
        if (!split) return std::nullopt;
        SplitBody out{std::move(split->value), {}, {}, false};
        out.merging = isMerge(out.value, uid);
        try {
            for (size_t c = 0; c < SyncPayload::kCollections.size(); ++c) {
                const bool recordsOnly = out.merging && kindOf(SyncPayload::kCollections[c]).has_value();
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

QFuture<Value> startParsing(QByteArray body, json::Limits limits) {
    return onWorkerIf(body.size() >= kLargeBody, [body, limits] { return json::parse(textOf(body), limits); });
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

// Only the list's maps: every merge passes any other element by, and copying a list of a million
// numbers would hold the loop. A list of records only (what the request reader leaves) is copied
// whole, so its records keep their places beside their digests.
LocalSyncMerge::MergeList LocalSyncMerge::MergeList::of(const Value& list) {
    MergeList merge;
    if (list.kind() != Value::Kind::List) return merge;  // a typed list holds no maps
    const Value::List& elements = list.asList();
    size_t maps = 0;
    for (const Value& element : elements) maps += element.isMap() ? 1 : 0;
    if (maps == elements.size()) {
        merge.records = elements;
        return merge;
    }
    merge.records.reserve(maps);
    for (const Value& element : elements)
        if (element.isMap()) merge.records.push_back(element);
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
        const std::optional<StoreKey> at = _invoiceIndex.find(SyncRecordMemo::matchOf(entry));
        return at && *at == entry.key;
    }
    case Kind::LedgerEvent: {
        // A refused event is taken up again (and its refusal forgotten) when it comes back.
        const StoreKey refused = _refusedKey(SyncRecordMemo::matchOf(entry));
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
            if (!entry->always) passed.emplace_back(i, SyncRecordMemo::matchOf(*entry));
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
    const std::string uid = _currentUserId ? _currentUserId() : std::string();
    std::optional<SplitBody> split = co_await startSplitting(body, limits, uid);
    // Not a text that splits plainly: parsed whole, which gives its value or its error.
    if (!split || !split->value.isMap()) co_return co_await startParsing(body, limits);
    const bool merging = split->merging;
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
    // One line for them all: a device could send millions.
    if (split->leftOut > 0)
        log::line("LAN Sync: " + std::to_string(split->leftOut) + " elements that cannot be records left out of a merge");
    co_await _sweep(_pushMemo);
    read.request = Value(std::move(request));
    _read = read;
    co_return read.request;
}

}  // namespace quorvane
