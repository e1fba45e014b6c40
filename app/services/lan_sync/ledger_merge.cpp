#include "services/lan_sync/ledger_merge.h"

#include <exception>
#include <map>
#include <utility>

#include "models/box_names.h"
#include "models/product_model.h"
#include "nestra.h"
#include "services/lan_sync/box_slices.h"
#include "services/lan_sync/merge_memo.h"
#include "services/lan_sync/merge_rules.h"
#include "services/lan_sync/sync_box_indexes.h"
#include "services/stock/stock_service.h"
#include "util/clock.h"
#include "util/date_time.h"
#include "util/log.h"
#include "util/loop_turns.h"
#include "util/shared_texts.h"
#include "util/text.h"
#include "util/value_text.h"

namespace quorvane {

using nestra::StoreKey;
using nestra::Value;

namespace {

// Stock events applied by one stock operation at most: a stock operation takes in its writes in
// one turn of the loop.
constexpr size_t kStockEventsPerOperation = 1000;

bool isTrue(const Value& value) { return value.isBool() && value.asBool(); }

}  // namespace

QCoro::Task<void> LedgerMerge::mergePushed(const MergeList& incoming, const std::string& uid, const PushOf& push) {
    if (incoming.records.empty()) co_return;  // a batch of another collection: no walk over the ledger
    // The stored ids, brought up to date once for the list and kept so with the writes below, in
    // place of a walk over the whole ledger per event.
    LoopTurns turns;
    co_await _index.refresh(_engine.box(kStockLedgerBox), uid);
    // Events kept as history and events for the stock path, each run of them merged together
    // before a record of the other kind comes (an id kept as history is stored for the stock
    // path after it, and the other way round), and at the end.
    MergeList history = incoming.emptyLike();
    MergeList stock = incoming.emptyLike();
    Learning learning;
    for (size_t i = 0; i < incoming.records.size(); ++i) {
        if (turns.due()) co_await turns.yield();
        const Value& element = incoming.records[i];
        const std::optional<json::TextDigest> digest = incoming.digest(i);
        if (!element.isMap()) {
            if (digest) learning.push_back(Learned::passedBy(SyncRecordMemo::Kind::LedgerEvent, *digest));
            continue;
        }
        const std::string productKey = ProductModel::storageKey(uid, textOrEmpty(element["companyId"]),
                                                                textOrEmpty(element["productId"]));
        // Not eligible, or the product came with the device's stock, which already counts this
        // event. An event of an adopted product is not learned: once the push is complete, the
        // same text takes the stock path, which checks more (a malformed event is refused there,
        // not kept as history).
        const bool eligible = isTrue(element["syncEligible"]);
        if (!eligible || push.marks.countsEventsOf(productKey, push.peer)) {
            if (!stock.records.empty()) co_await _applyToStock(std::exchange(stock, incoming.emptyLike()), uid);
            history.records.push_back(element);
            history.digests.push_back(eligible ? std::nullopt : digest);
            continue;
        }
        if (!history.records.empty()) co_await _keepAsHistory(std::exchange(history, incoming.emptyLike()), uid);
        stock.records.push_back(element);
        stock.digests.push_back(digest);
        if (stock.records.size() == kStockEventsPerOperation)
            co_await _applyToStock(std::exchange(stock, incoming.emptyLike()), uid);
    }
    if (!stock.records.empty()) co_await _applyToStock(stock, uid);
    if (!history.records.empty()) co_await _keepAsHistory(history, uid);
    co_await _memo.learn(incoming.memo, std::move(learning), &push, uid);
}

QCoro::Task<void> LedgerMerge::keepAsHistory(const MergeList& incoming, const std::string& uid) {
    co_await _index.refresh(_engine.box(kStockLedgerBox), uid);
    co_await _keepAsHistory(incoming, uid);
}

QCoro::Task<void> LedgerMerge::_applyToStock(const MergeList& incoming, const std::string& uid) {
    // What the stock service asks of the stored ids is whether the events' ids are among them.
    LedgerEventIds stored;
    std::vector<std::string> eventIds;
    eventIds.reserve(incoming.records.size());
    for (const Value& element : incoming.records) {
        eventIds.push_back(trimText(textOrEmpty(element["eventId"])));
        if (_index.contains(eventIds.back())) stored.insert(eventIds.back());
    }
    // One operation for the list: one note, one write per product and one for the events.
    const std::vector<StockService::RemoteEventOutcome> outcomes =
        co_await _stock.applyRemoteLedgerEvents(incoming.records, uid, &stored);
    Learning learning;
    // The refusals to keep (a value) or to forget (none), the last word per event id.
    std::map<StoreKey, std::optional<Value>> refusals;
    nestra::Box& pending = _engine.box(kPendingSyncBox);
    LoopTurns turns;
    for (size_t i = 0; i < incoming.records.size(); ++i) {
        if (turns.due()) co_await turns.yield();
        const std::string& eventId = eventIds[i];
        const std::optional<json::TextDigest> digest = incoming.digest(i);
        if (!outcomes[i].refusal) {
            const bool applied = outcomes[i].applied;
            const StoreKey at = applied ? StoreKey("remote_" + eventId) : _index.find(eventId).value_or(StoreKey());
            if (applied) _index.note(eventId, at);
            const StoreKey refused = refusedStockEventKey(eventId);
            if (!eventId.empty() && refused.isStorable()) refusals[refused] = std::nullopt;
            if (digest)
                learning.push_back(Learned{SyncRecordMemo::Kind::LedgerEvent, *digest, at, {}, {}, eventId, eventId});
            continue;
        }
        std::string refusal;
        try {
            std::rethrow_exception(outcomes[i].refusal);
        } catch (const std::exception& e) {
            refusal = e.what();
        }
        log::line("LAN Sync stock event refused (" + eventId + "): " + refusal);
        if (std::optional<std::pair<StoreKey, Value>> kept = _refusedRecord(incoming.records[i], uid, refusal))
            refusals[kept->first] = std::move(kept->second);
        else
            refusals.erase(refusedStockEventKey(eventId));  // stored as it stands
    }
    // Kept and forgotten refusals in one write each, issued together.
    std::vector<std::pair<StoreKey, Value>> keep;
    std::vector<StoreKey> forgotten;
    for (auto& [key, record] : refusals) {
        if (record) keep.emplace_back(key, std::move(*record));
        else if (pending.containsKey(key)) forgotten.push_back(key);
    }
    QCoro::Task<void> keeping = putInSlices(pending, std::move(keep));
    QCoro::Task<void> forgetting = deleteInSlices(pending, std::move(forgotten));
    std::exception_ptr failure;
    try {
        co_await keeping;
    } catch (...) {
        failure = std::current_exception();
    }
    co_await forgetting;
    if (failure) std::rethrow_exception(failure);
    co_await _memo.learn(incoming.memo, std::move(learning), nullptr, uid);
}

std::optional<std::pair<StoreKey, Value>> LedgerMerge::_refusedRecord(const Value& event, const std::string& uid,
                                                                     const std::string& reason) const {
    const std::string eventId = trimText(textOrEmpty(event["eventId"]));
    const StoreKey key = refusedStockEventKey(eventId);
    if (eventId.empty() || !key.isStorable()) return std::nullopt;
    const Value stored = _engine.box(kPendingSyncBox).get(key);
    if (stored.isMap() && stored["reason"] == Value(reason) && stored["event"] == event) return std::nullopt;
    Value::Map record;
    record.set("eventId", eventId);
    record.set("userUid", uid);
    record.set("reason", reason);
    record.set("refusedAt", formatIsoLocal(clock::nowMicros()));
    record.set("event", event);
    return std::make_pair(key, Value(std::move(record)));
}

std::vector<RefusedStockEvent> LedgerMerge::refusedStockEvents(const std::string& uid) const {
    std::vector<RefusedStockEvent> refused;
    if (!_engine.isBoxOpen(kPendingSyncBox)) return refused;
    const nestra::Box& pending = _engine.box(kPendingSyncBox);
    for (const StoreKey& key : pending.keys()) {
        if (!isRefusedStockEventKey(key)) continue;
        const Value record = pending.get(key);
        if (!record.isMap() || textForm(record["userUid"]) != uid) continue;
        refused.push_back({textForm(record["eventId"]), textForm(record["reason"]), textForm(record["refusedAt"])});
    }
    return refused;
}

QCoro::Task<void> LedgerMerge::_keepAsHistory(const MergeList& incoming, const std::string& uid) {
    // Written together at the end, not one durable write per copy.
    std::vector<std::pair<StoreKey, Value>> copies;
    Learning learning;
    LoopTurns turns;
    for (size_t i = 0; i < incoming.records.size(); ++i) {
        if (turns.due()) co_await turns.yield();
        const Value& element = incoming.records[i];
        const std::optional<json::TextDigest> digest = incoming.digest(i);
        const std::string eventId = element.isMap() ? textOrEmpty(element["eventId"]) : std::string();
        if (eventId.empty() || textOrEmpty(element["userUid"]) != uid) {
            if (digest) learning.push_back(Learned::passedBy(SyncRecordMemo::Kind::LedgerEvent, *digest));
            continue;
        }
        const std::string match = trimText(eventId);
        if (const std::optional<StoreKey> at = _index.find(eventId)) {
            if (digest) learning.push_back(Learned{SyncRecordMemo::Kind::LedgerEvent, *digest, *at, {}, {}, match, eventId});
            continue;
        }
        const StoreKey key("remote_" + eventId);
        if (!key.isStorable()) {
            log::line("LAN Sync ledger event skipped: its id does not make a key");
            if (digest) learning.push_back(Learned::passedBy(SyncRecordMemo::Kind::LedgerEvent, *digest));
            continue;
        }
        Value::Map copy = element.asMap();
        copy.set("syncEligible", false);
        copy.set("syncOrigin", "desktop");
        copies.emplace_back(key, _texts.share(Value(std::move(copy))));
        _index.note(eventId, key);
        if (digest) learning.push_back(Learned{SyncRecordMemo::Kind::LedgerEvent, *digest, key, {}, {}, match, eventId});
    }
    if (!copies.empty()) co_await putInSlices(_engine.box(kStockLedgerBox), std::move(copies));
    co_await _memo.learn(incoming.memo, std::move(learning), nullptr, uid);
}

}  // namespace quorvane
