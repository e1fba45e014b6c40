/*
 * Implements `AdoptionMarks` over the pending-sync box, where each mark is a map stored under
 * `keyOf(productKey)`. Every read goes through `_phaseOf`, which sorts a mark into Holding,
 * Finishing or Ended by how far its adoption time lies from the clock. `_countsFor` joins that
 * phase with the carrier and `pairedBefore` rules. The coroutines `forgetCarriedBy`,
 * `letGoOfEnded` and `upgrade` first gather the mark keys in one turn through `_markKeys`. They
 * then read each key again while yielding turns, and write through the box_slices helpers.
 * `_readAt` and `_readMicros` cache the last adoption time parsed.
 */
#include "services/lan_sync/adoption_marks.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QCryptographicHash>

#include "models/box_names.h"
#include "models/product_model.h"
#include "nestra.h"
#include "services/lan_sync/box_slices.h"
#include "util/clock.h"
#include "util/date_time.h"
#include "util/log.h"
#include "util/loop_turns.h"
#include "util/value_text.h"

namespace quorvane {

using nestra::StoreKey;
using nestra::Value;

namespace {

constexpr std::string_view kPrefix = "adoptedProduct_";

nestra::Box& pendingBox(nestra::Nestra& engine) { return engine.box(kPendingSyncBox); }

// A mark that names the pairing's place (written since pairings have one).
bool hasPlace(const Value& mark) { return mark.isMap() && mark.asMap().contains(std::string_view("serverRun")); }

uint64_t pairingOf(const Value& number) {
    // A non-integer or non-positive number reads as pairing 0: -3 or a text gives 0, and 7 gives
    // 7.
    return number.isInt() && number.asInt() > 0 ? static_cast<uint64_t>(number.asInt()) : 0;
}

}  // namespace

StoreKey AdoptionMarks::keyOf(const std::string& productKey) {
    // The same product key always maps to the same store key. When prefix plus key is not
    // storable, the key is replaced by the 64 hex digits of its SHA-256, so long keys still get a
    // fixed-size key.
    StoreKey plain(std::string(kPrefix) + productKey);
    if (plain.isStorable()) return plain;
    const QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(productKey), QCryptographicHash::Sha256);
    return StoreKey(std::string(kPrefix) + "#" + digest.toHex().toStdString());
}

// Matches both plain and hashed mark keys, since both begin with the prefix.
bool AdoptionMarks::isMarkKey(const StoreKey& key) { return key.isString() && key.asString().starts_with(kPrefix); }

AdoptionMarks::Adoption AdoptionMarks::Adoption::of(const Value& mark) {
    // A missing mark gives an empty time, an empty run and pairing 0, which `_phaseOf` treats as
    // Ended.
    if (!mark.isMap()) return {};
    // Marks written before the adopting pairing had a place of its own: the carrier's stands in.
    const bool own = mark.asMap().contains(std::string_view("adoptedRun"));
    return Adoption{textOrEmpty(mark["adoptedAt"]), textForm(mark[own ? "adoptedRun" : "serverRun"]),
                    pairingOf(mark[own ? "adoptedPairing" : "pairing"])};
}

Value AdoptionMarks::make(const LanPeer& carrier, const std::string& uid, const std::string& productKey, double stock,
                          Adoption adoption) {
    Value::Map mark;
    mark.set("peer", carrier.id);
    mark.set("serverRun", carrier.serverRun);
    mark.set("pairing", static_cast<int64_t>(carrier.pairing));
    mark.set("userUid", uid);
    mark.set("productKey", productKey);
    mark.set("adoptedStock", stock);
    mark.set("adoptedAt", std::move(adoption.at));
    mark.set("adoptedRun", std::move(adoption.serverRun));
    mark.set("adoptedPairing", static_cast<int64_t>(adoption.pairing));
    return Value(std::move(mark));
}

bool AdoptionMarks::carriedBy(const Value& mark, const LanPeer& peer) {
    return mark.isMap() && textForm(mark["peer"]) == peer.id;
}

std::optional<int64_t> AdoptionMarks::_adoptedAt(const Value& mark) const {
    const Value& at = mark["adoptedAt"];
    if (!at.isString()) return std::nullopt;
    // A one-entry cache keyed by the text. Marks sharing one adoption time skip the parse, and a
    // text that cannot be parsed is cached as none too.
    if (at.asString() != _readAt) {
        _readAt = at.asString();
        _readMicros = parseIsoDateTime(_readAt);
    }
    return _readMicros;
}

AdoptionMarks::Phase AdoptionMarks::_phaseOf(const Value& mark, int64_t now) const {
    const std::optional<int64_t> at = mark.isMap() ? _adoptedAt(mark) : std::nullopt;
    // With H = 12 h, an adoption 5 h ago is Holding, 15 h ago is Finishing, and 30 h ago is Ended.
    // Exactly 12 h ago is Finishing and exactly 24 h ago is Ended. A time 3 h ahead still counts
    // as Holding, but 13 h ahead is Ended.
    if (!at || *at - now > kHoldMicros) return Phase::Ended;
    if (now - *at < kHoldMicros) return Phase::Holding;
    if (now - *at < 2 * kHoldMicros) return Phase::Finishing;
    return Phase::Ended;
}

bool AdoptionMarks::_countsFor(const Value& mark, const LanPeer& peer, const std::string& sinceRun,
                               uint64_t sincePairing) const {
    // The last carrier counts through both Holding and Finishing. Any other peer counts only while
    // Holding, and only if it was not paired before the given place.
    if (!mark.isMap()) return false;
    const Phase phase = _phaseOf(mark, clock::nowMicros());
    if (carriedBy(mark, peer)) return phase != Phase::Ended;
    return phase == Phase::Holding && !peer.pairedBefore(sinceRun, sincePairing);
}

Value AdoptionMarks::markFor(const std::string& productKey, const LanPeer& peer) const {
    const Value mark = pendingBox(_engine).get(keyOf(productKey));
    // The place compared against is the last carrier's, so that carrier and later pairings count.
    // A null `Value` means the mark does not apply to this peer.
    return _countsFor(mark, peer, textForm(mark["serverRun"]), pairingOf(mark["pairing"])) ? mark : Value();
}

bool AdoptionMarks::countsEventsOf(const std::string& productKey, const LanPeer& peer) const {
    const Value mark = pendingBox(_engine).get(keyOf(productKey));
    const Adoption adoption = Adoption::of(mark);
    // Unlike `markFor`, this compares against the first adoption's place, so late events under an
    // older pairing since then still count.
    return _countsFor(mark, peer, adoption.serverRun, adoption.pairing);
}

std::unordered_set<std::string> AdoptionMarks::markedProducts() const {
    std::unordered_set<std::string> marked;
    // An unopened box reports no marked products rather than opening it.
    if (!_engine.isBoxOpen(kPendingSyncBox)) return marked;
    const int64_t now = clock::nowMicros();
    const nestra::Box& pending = pendingBox(_engine);
    const nestra::Box::KeysView keys = pending.keys();
    const nestra::Box::ValuesView values = pending.values();
    auto value = values.begin();
    // Keys and values are walked in step, each key paired with the value at the same position.
    // Only Holding marks are returned, so a Finishing product already goes out in snapshots.
    for (auto key = keys.begin(); key != keys.end(); ++key, ++value)
        if (isMarkKey(*key) && value->isMap() && _phaseOf(*value, now) == Phase::Holding)
            marked.insert(textForm((*value)["productKey"]));
    return marked;
}

QCoro::Task<std::vector<StoreKey>> AdoptionMarks::_markKeys() {
    // In one walk without waits (a live view must not wait), in a turn of the loop of its own.
    std::vector<StoreKey> keys;
    LoopTurns turns;
    co_await turns.yield();
    for (const StoreKey& key : pendingBox(_engine).keys())
        if (isMarkKey(key)) keys.push_back(key);
    co_return keys;
}

// `peer` is taken by value so it stays valid across the awaits below, after the caller's frame may
// be gone.
QCoro::Task<void> AdoptionMarks::forgetCarriedBy(LanPeer peer) {
    nestra::Box& pending = pendingBox(_engine);
    // The keys first, each read in turn.
    std::vector<StoreKey> keys = co_await _markKeys();
    std::vector<StoreKey> done;
    LoopTurns turns;
    for (StoreKey& key : keys) {
        if (turns.due()) co_await turns.yield();
        // Each mark is read again now, since it may have changed or gone after the keys were
        // gathered; a missing one is not a map and is skipped.
        if (carriedBy(pending.get(key), peer)) done.push_back(std::move(key));
    }
    if (!done.empty()) co_await deleteInSlices(pending, std::move(done));
}

QCoro::Task<void> AdoptionMarks::letGoOfEnded() {
    const int64_t now = clock::nowMicros();
    // Skips the walk while the clock lies between the last walk and the earliest end seen. For
    // example, after a walk at T that saw an end at T+3 h, a call at T+1 h returns at once. The
    // initial `_nextEnd` of the minimum forces the first call to walk, and a clock set back before
    // `_lookedAt` walks again.
    if (now >= _lookedAt && now < _nextEnd) co_return;
    nestra::Box& pending = pendingBox(_engine);
    std::vector<StoreKey> keys = co_await _markKeys();
    // A mark written from now on ends no earlier than this.
    int64_t nextEnd = now + 2 * kHoldMicros;
    std::vector<StoreKey> ended;
    LoopTurns turns;
    for (StoreKey& key : keys) {
        if (turns.due()) co_await turns.yield();
        const Value mark = pending.get(key);
        if (!mark.isMap()) continue;
        if (_phaseOf(mark, now) == Phase::Ended) ended.push_back(std::move(key));
        else nextEnd = std::min(nextEnd, *_adoptedAt(mark) + 2 * kHoldMicros);
    }
    // Each removed only while it still holds a mark that has ended.
    std::erase_if(ended, [&](const StoreKey& key) { return _phaseOf(pending.get(key), now) != Phase::Ended; });
    if (!ended.empty()) {
        log::line("LAN Sync: " + std::to_string(ended.size()) +
                  " adoption marks let go: the pushes that brought their products did not complete within " +
                  std::to_string(2 * kHoldMicros / 3'600'000'000) + " hours of the adoption");
        co_await deleteInSlices(pending, std::move(ended));
    }
    // These are set only after the deletes succeed. If one throws, the next call walks again.
    _lookedAt = now;
    _nextEnd = nextEnd;
}

QCoro::Task<size_t> AdoptionMarks::upgrade() {
    nestra::Box& pending = pendingBox(_engine);
    std::vector<std::pair<StoreKey, Value>> old;
    std::vector<StoreKey> keys = co_await _markKeys();
    LoopTurns turns;
    for (StoreKey& key : keys) {
        if (turns.due()) co_await turns.yield();
        Value mark = pending.get(key);
        if (mark.isMap() && !hasPlace(mark)) old.emplace_back(std::move(key), std::move(mark));
    }
    // Marks that already have a place are not touched, so running this again after an upgrade
    // finds nothing.
    if (old.empty()) co_return size_t{0};

    // The products that a stock event moved: any stored event but the history copies kept of
    // the devices' events (which never move stock).
    std::unordered_set<std::string> moved;
    {
        nestra::Box& ledger = _engine.box(kStockLedgerBox);
        std::vector<Value> events;
        // Ledger values are copied in a turn of their own and then examined with yields, for the
        // same reason as `_markKeys`.
        co_await turns.yield();
        for (const Value& event : ledger.values())
            if (event.isMap()) events.push_back(event);
        for (const Value& event : events) {
            if (turns.due()) co_await turns.yield();
            if (textForm(event["syncOrigin"]) == "desktop") continue;
            moved.insert(ProductModel::storageKey(textForm(event["userUid"]), textForm(event["companyId"]),
                                                  textForm(event["productId"])));
        }
    }
    nestra::Box& products = _engine.box(kProductsBox);
    std::vector<std::pair<StoreKey, Value>> kept;
    std::vector<StoreKey> removed;
    for (auto& [key, mark] : old) {
        if (turns.due()) co_await turns.yield();
        const std::string productKey = textForm(mark["productKey"]);
        const StoreKey productAt(productKey);
        const Value product = productAt.isStorable() ? products.get(productAt) : Value();
        // Stock must equal the adopted stock exactly as doubles, with no stock event since. Stock
        // 10 against adopted 10 keeps the mark, while 9.5 removes it. A product key that cannot be
        // stored counts as a missing product.
        const bool still = product.isMap() && product["currentStock"].isNumber() && mark["adoptedStock"].isNumber() &&
                           product["currentStock"].asNumber() == mark["adoptedStock"].asNumber() &&
                           !moved.contains(productKey);
        if (!still) {
            removed.push_back(key);
            continue;
        }
        Value::Map upgraded = mark.asMap();
        // An empty run and pairing 0 give the mark a place, so a later `upgrade` skips it. With no
        // "adoptedRun", `Adoption::of` reads these as the adopting pairing.
        upgraded.set("serverRun", "");
        upgraded.set("pairing", 0);
        kept.emplace_back(key, Value(std::move(upgraded)));
    }
    log::line("LAN Sync: " + std::to_string(kept.size() + removed.size()) + " adoption marks of an earlier version read: " +
              std::to_string(kept.size()) + " kept, " + std::to_string(removed.size()) +
              " removed (their products moved since they were adopted)");
    // Each written only while it still holds what was read.
    std::map<StoreKey, Value> read(old.begin(), old.end());
    // The map holds every key in `old`, so `read[key]` never adds an entry. `putInSlices` applies
    // this check as it builds each slice.
    const auto unchanged = [&pending, &read](const StoreKey& key) { return pending.get(key) == read[key]; };
    if (!kept.empty()) co_await putInSlices(pending, std::move(kept), unchanged);
    std::erase_if(removed, [&](const StoreKey& key) { return !unchanged(key); });
    if (!removed.empty()) co_await deleteInSlices(pending, removed);
    // The count is taken after dropping the marks that changed, so it counts only marks actually
    // deleted.
    co_return removed.size();
}

}  // namespace quorvane
