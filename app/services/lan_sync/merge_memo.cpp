#include "services/lan_sync/merge_memo.h"

#include <unordered_set>
#include <utility>

#include "models/box_names.h"
#include "models/product_model.h"
#include "nestra.h"
#include "services/lan_sync/merge_rules.h"
#include "util/loop_turns.h"
#include "util/text.h"
#include "util/value_text.h"

namespace quorvane {

using nestra::StoreKey;
using nestra::Value;
using Kind = SyncRecordMemo::Kind;

namespace {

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

nestra::Box& MergeMemo::_boxOf(Kind kind) const {
    switch (kind) {
    case Kind::Product: return _engine.box(kProductsBox);
    case Kind::Invoice: return _engine.box(kInvoicesBox);
    case Kind::LedgerEvent: break;
    }
    return _engine.box(kStockLedgerBox);
}

QCoro::Task<void> MergeMemo::sweep(SyncRecordMemo& memo) {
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

bool MergeMemo::_stillUnchanged(Kind kind, const SyncRecordMemo::Entry& entry, const PushOf* push) {
    if (entry.always) return true;
    if (!SyncRecordMemo::sameObject(_boxOf(kind).get(entry.key), entry.stored)) return false;
    switch (kind) {
    case Kind::Product:
        // A product adopted from the device now pushing moves by its stock difference.
        return !push || !push->marks.markFor(entry.key.asString(), push->peer).isMap();
    case Kind::Invoice: {
        // Still the invoice that its sync id leads to (no later key holds that sync id now).
        const std::optional<StoreKey> at = _invoiceIndex.find(SyncRecordMemo::matchOf(entry));
        return at && *at == entry.key;
    }
    case Kind::LedgerEvent: {
        // A refused event is taken up again (and its refusal forgotten) when it comes back.
        const StoreKey refused = refusedStockEventKey(SyncRecordMemo::matchOf(entry));
        return !refused.isStorable() || !_engine.box(kPendingSyncBox).containsKey(refused);
    }
    }
    return false;
}

QCoro::Task<MergeList> MergeMemo::receive(SyncRecordMemo& memo, Kind kind, const ReceivedList& records,
                                          const std::string& uid, const PushOf* push) {
    memo.useFor(uid);
    if (kind == Kind::Invoice) co_await _invoiceIndex.refresh(_engine.box(kInvoicesBox), uid);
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
        if (entry && _stillUnchanged(kind, *entry, push)) {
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

QCoro::Task<void> MergeMemo::learn(SyncRecordMemo* memo, Learning learning, const PushOf* push, std::string uid) {
    // An entry may hold the last reference to a record (a stored value written over since, a
    // decoded one already let go): each lets go of its records once learned, within the loop's
    // turns, rather than all of them at once when the list goes.
    LoopTurns turns;
    for (Learned& learned : learning) {
        if (turns.due()) co_await turns.yield();
        if (memo) _learnOne(*memo, learned, push != nullptr, uid);
        learned.expected = Value();
        learned.incoming = Value();
    }
}

void MergeMemo::_learnOne(SyncRecordMemo& memo, Learned& learned, bool keepOwnStock, const std::string& uid) {
    if (learned.always) {
        memo.remember(learned.kind, learned.digest, SyncRecordMemo::Entry{{}, {}, {}, true});
        return;
    }
    const Value now = _boxOf(learned.kind).get(learned.key);
    bool holds = false;
    switch (learned.kind) {
    case Kind::Product: {
        // Written as merged, and merging the same record again changes nothing.
        const std::optional<ProductModel> in = productOrNothing(learned.incoming);
        const std::optional<ProductModel> own = productOrNothing(now);
        holds = SyncRecordMemo::sameObject(now, learned.expected) && in && own &&
                mergedProduct(*in, learned.incoming, *own, now, uid, keepOwnStock, 0).isNull();
        break;
    }
    case Kind::Invoice:
        // The stored invoice as read, or the incoming one written over it: either way the
        // rules keep it against the same incoming one.
        holds = SyncRecordMemo::sameObject(now, learned.expected);
        break;
    case Kind::LedgerEvent:
        // The event's id is stored: whatever holds it, the event is not taken again.
        holds = now.isMap() && ledgerEventIdOf(now, uid) == learned.eventId;
        break;
    }
    // Moved: the memo keeps them, and the list of what was learned goes right after.
    if (holds)
        memo.remember(learned.kind, learned.digest,
                      SyncRecordMemo::Entry{std::move(learned.key), now, std::move(learned.match), false});
    else memo.forget(learned.kind, learned.digest);
}

}  // namespace quorvane
