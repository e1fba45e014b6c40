#include "services/lan_sync/local_sync_merge.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>
#include <utility>

#include <qcoro/qcorofuture.h>

#include "models/company_model.h"
#include "models/product_model.h"
#include "nestra.h"
#include "services/lan_sync/box_slices.h"
#include "services/lan_sync/local_nestra_sync_service.h"
#include "services/stock/stock_service.h"
#include "util/clock.h"
#include "util/date_time.h"
#include "util/errors.h"
#include "util/log.h"
#include "util/loop_turns.h"
#include "util/text.h"
#include "util/value_text.h"
#include "util/worker.h"

namespace quorvane {

using nestra::StoreKey;
using nestra::Value;

namespace {

constexpr char kRefusedPrefix[] = "refusedStockEvent_";
// Stock events applied by one stock operation at most (see _applyLedgerEvents).
constexpr size_t kStockEventsPerOperation = 1000;

bool isTrue(const Value& value) { return value.isBool() && value.asBool(); }

std::optional<ProductModel> productOrSkip(const Value& map) {
    try {
        return ProductModel::fromMap(map);
    } catch (const std::exception& e) {
        log::line(std::string("LAN Sync product skipped: ") + e.what());
        return std::nullopt;
    }
}

// A product's master-data time: an unreadable or missing one is the oldest, so that it never wins.
int64_t productTime(const Value& product) {
    const Value& text = product["updatedAt"];
    if (!text.isString()) return INT64_MIN;
    return parseIsoDateTime(text.asString()).value_or(INT64_MIN);
}

// The product to write for an incoming one over the stored one, or null when that changes
// nothing: the master data of the later `updatedAt` (equal times keep the stored ones), ids and
// creation time from the stored product, the stock from the stored product where this side keeps
// its own (moved by `adoptedChange`), else from the incoming one.
Value mergedProduct(const ProductModel& in, const Value& element, const ProductModel& own, const Value& stored,
                    const std::string& uid, bool keepOwnStock, double adoptedChange) {
    const bool newer = productTime(element) > productTime(stored);
    ProductModel next = newer ? in : own;
    next.id = own.id;
    next.companyId = own.companyId;
    next.createdAt = own.createdAt;
    next.userUid = uid;
    next.openingStock = keepOwnStock ? own.openingStock : in.openingStock;
    next.currentStock = keepOwnStock ? own.currentStock + adoptedChange : in.currentStock;
    Value value = next.toMap();
    return value == stored ? Value() : value;
}

// ProductModel::fromMap, or nothing (without a log line: for checks of values read before).
std::optional<ProductModel> productOrNothing(const Value& map) {
    try {
        return ProductModel::fromMap(map);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

int64_t invoiceTime(const Value& invoice) {
    const Value& text = invoice["updatedAt"];
    const std::optional<int64_t> parsed = text.isString() ? parseIsoDateTime(text.asString()) : std::nullopt;
    return parsed ? *parsed : localDateMicros(2000, 1, 1);
}

// Whether an incoming invoice replaces the stored one of the same sync id.
bool incomingInvoiceWins(const Value& stored, const Value& incoming) {
    if (isTrue(stored["isDeleted"])) return false;
    if (isTrue(incoming["isDeleted"])) return true;
    if (textForm(stored["billingStatus"]) == "cancelled") return false;
    if (textForm(incoming["billingStatus"]) == "cancelled") return true;
    return invoiceTime(incoming) > invoiceTime(stored);
}

// Lets go of decoded records a slice at a time: freeing tens of thousands of maps at once would
// hold the loop for a while.
QCoro::Task<void> letGo(Value::List records) {
    LoopTurns turns;
    while (!records.empty()) {
        if (turns.due()) co_await turns.yield();
        records.pop_back();
    }
}

}  // namespace

// Writes collected for one putAll: each key once, at the place of its first write, with its
// last value; a merge reads its own writes still to go from here before the box. The keys are
// found through a table of places (open addressing), not a node and a copy of the key per write:
// those would live through the merge's loop among the records it stores, and leave holes
// between them once let go.
template <class V>
class PendingWritesOf {
public:
    const V* find(const StoreKey& key) const {
        if (_slots.empty()) return nullptr;
        const size_t place = _slots[_slotOf(key)];
        return place == 0 ? nullptr : &_entries[place - 1].second;
    }
    void set(StoreKey key, V value) {
        if ((_entries.size() + 1) * 2 > _slots.size()) _grow();
        size_t& place = _slots[_slotOf(key)];
        if (place != 0) {
            _entries[place - 1].second = std::move(value);
            return;
        }
        _entries.emplace_back(std::move(key), std::move(value));
        place = _entries.size();
    }
    bool empty() const { return _entries.empty(); }
    std::vector<std::pair<StoreKey, V>> take() {
        _slots = {};
        return std::exchange(_entries, {});
    }

private:
    // The slot that holds `key`, or the empty one where it goes (with at least one slot).
    size_t _slotOf(const StoreKey& key) const {
        const size_t mask = _slots.size() - 1;
        size_t slot = nestra::StoreKeyHash{}(key) & mask;
        while (_slots[slot] != 0 && !(_entries[_slots[slot] - 1].first == key)) slot = (slot + 1) & mask;
        return slot;
    }
    void _grow() {
        std::vector<size_t> table(std::max<size_t>(64, _slots.size() * 2), 0);
        const size_t mask = table.size() - 1;
        for (size_t i = 0; i < _entries.size(); ++i) {
            size_t slot = nestra::StoreKeyHash{}(_entries[i].first) & mask;
            while (table[slot] != 0) slot = (slot + 1) & mask;
            table[slot] = i + 1;
        }
        _slots = std::move(table);
    }

    std::vector<std::pair<StoreKey, V>> _entries;
    std::vector<size_t> _slots;  // 1 + the entry's place, 0 for none; a power of two long
};

class PendingWrites : public PendingWritesOf<Value> {};

namespace {

// An adoption mark to write, as its parts: the marks of a list are built together once the list
// is merged (see startBuildingMarks).
struct MarkParts {
    std::string productKey;
    double stock = 0;
    AdoptionMarks::Adoption adoption;  // of an earlier mark; none (no time): adopted now, by the carrier
};

// The marks, built on a worker when there are many. Marks live only until their push completes,
// while the products adopted with them stay: built among the products, they would leave their
// memory, once let go, in holes between the products that the C library can neither hand back nor
// fill with anything of their size. Built on a worker, they take memory of the worker's own.
QFuture<std::vector<std::pair<StoreKey, Value>>> startBuildingMarks(std::vector<std::pair<StoreKey, MarkParts>> parts,
                                                                    LanPeer carrier, std::string uid, std::string now) {
    constexpr size_t kMarksOnWorker = 256;
    const bool many = parts.size() >= kMarksOnWorker;
    return onWorkerIf(many, [many, parts = std::move(parts), carrier = std::move(carrier), uid = std::move(uid),
                             now = std::move(now)]() mutable {
        // Off the loop, the marks take the general allocator's memory (see GeneralAllocation).
        std::optional<nestra::valuepool::GeneralAllocation> general;
        if (many) general.emplace();
        const auto texts = std::make_unique<SharedTexts>();
        std::vector<std::pair<StoreKey, Value>> marks;
        marks.reserve(parts.size());
        for (auto& [key, mark] : parts) {
            if (mark.adoption.at.empty()) mark.adoption = {now, carrier.serverRun, carrier.pairing};
            marks.emplace_back(std::move(key),
                               texts->share(AdoptionMarks::make(carrier, uid, mark.productKey, mark.stock, std::move(mark.adoption))));
        }
        return marks;
    });
}

}  // namespace

// Keeps the remote-apply counter raised for the life of a merge's frame, failure included.
class LocalSyncMerge::RemoteApply {
public:
    explicit RemoteApply(int& depth) : _depth(depth) { ++_depth; }
    ~RemoteApply() { --_depth; }
    RemoteApply(const RemoteApply&) = delete;
    RemoteApply& operator=(const RemoteApply&) = delete;

private:
    int& _depth;
};

LocalSyncMerge::LocalSyncMerge(nestra::Nestra& engine, StockService& stock, LocalNestraSyncService& data,
                               std::function<std::string()> currentUserId)
    : _engine(engine),
      _stock(stock),
      _data(data),
      _currentUserId(std::move(currentUserId)),
      _marks(engine),
      _companies(engine) {}

nestra::Box& LocalSyncMerge::_box(const char* name) const { return _engine.box(name); }

QCoro::Task<void> LocalSyncMerge::_upgradeMarks() {
    if (_marksUpgraded) co_return;
    co_await _marks.upgrade();  // a failure fails this exchange, and the next tries again
    _marksUpgraded = true;
}

QCoro::Task<Value> LocalSyncMerge::handleExchange(LanPeer peer, Value request) {
    co_await _upgradeMarks();
    co_await _marks.letGoOfEnded();
    const std::string operation = textForm(request["operation"]);
    const bool batch = operation == "pushBatch";
    // The push is complete with its last batch: every event of the device that a product's
    // adopted stock counts has been kept as history by then. (A whole payload is complete in
    // itself: its merge lets go of the marks before it answers with the snapshot.)
    const bool lastOfPush = batch && request["batchIndex"].isInt() && request["batchCount"].isInt() &&
                            request["batchIndex"].asInt() + 1 >= request["batchCount"].asInt();
    const CompanyMerge::Asked asked = CompanyMerge::askedBy(request);
    _peer = peer;
    Value result = co_await _data.handleDesktopExchange(std::move(request));
    // In a statement of its own: g++ 12 destroys the temporary of a conditional inside a co_await
    // expression twice.
    std::string uid = _currentUserId ? _currentUserId() : std::string();
    co_await _companies.noteReply(peer, std::move(uid), asked, result);
    if (lastOfPush) {
        co_await _marks.forgetCarriedBy(peer);
        co_await _returnFreeMemoryAfterLargePush();
    }
    co_return result;
}

QCoro::Task<void> LocalSyncMerge::_returnFreeMemoryAfterLargePush() {
    // Handing memory back takes the C library's locks for tens of milliseconds on a large heap:
    // worth it only once many records came in.
    constexpr size_t kLargePush = 10'000;
    if (std::exchange(_pushedRecords, 0) < kLargePush) co_return;
    QFuture<bool> returning = startReturningFreeMemory();
    co_await returning;
}

QCoro::Task<Value> LocalSyncMerge::mergeDesktopChanges(Value payload) {
    co_await _upgradeMarks();
    const std::string uid = _currentUserId ? _currentUserId() : std::string();
    if (uid.empty() || textOrEmpty(payload["uid"]) != uid) throw StateError("Desktop Sync User Account match नहीं हुआ।");
    const auto absentOrList = [](const Value& v) { return v.isNull() || v.isAnyList(); };
    if (!payload["companies"].isAnyList() || !payload["products"].isAnyList() ||
        !absentOrList(payload["invoices"]) || !absentOrList(payload["stockLedger"]))
        throw FormatError("Sync Data सही format में नहीं है।");
    // The request that readExchange made of a body: its records' digests come with it.
    ReadRequest read = std::exchange(_read, ReadRequest{});
    if (!SyncRecordMemo::sameObject(read.request, payload)) read.digests.clear();
    const auto listOf = [&](const char* name) {
        MergeList list = MergeList::of(payload[name]);
        const auto digests = read.digests.find(name);
        if (digests != read.digests.end() && digests->second.size() == list.records.size()) {
            list.digests = std::move(digests->second);
            list.memo = &_pushMemo;
        }
        return list;
    };
    MergeList products = listOf("products"), events = listOf("stockLedger"), invoices = listOf("invoices");
    _pushedRecords += products.records.size() + events.records.size() + invoices.records.size();
    const Value companies = payload["companies"];
    const bool batch = textForm(payload["operation"]) == "pushBatch";
    // The lists above hold the records from here on, and let go of them a slice at a time.
    payload = Value();
    read = ReadRequest{};
    {
        RemoteApply apply(_remoteApplyDepth);
        co_await _mergeCompanies(companies, uid);
        co_await _mergeProducts(products, uid, true);
        co_await letGo(std::move(products.records));
        co_await _applyLedgerEvents(events, uid);
        co_await letGo(std::move(events.records));
        co_await _mergeInvoices(invoices, uid);
        co_await letGo(std::move(invoices.records));
    }
    if (batch) co_return Value();
    // A whole payload is a complete push: the products it adopted are no longer withheld.
    co_await _marks.forgetCarriedBy(_peer);
    co_await _returnFreeMemoryAfterLargePush();
    co_return co_await _data.desktopSnapshot(uid);
}

QCoro::Task<void> LocalSyncMerge::applyDesktopSnapshot(ReceivedPayload snapshot) {
    const std::string uid = _currentUserId ? _currentUserId() : std::string();
    if (uid.empty() || textOrEmpty(snapshot.fields()["uid"]) != uid)
        throw StateError("Desktop response में User UID match नहीं हुआ।");
    RemoteApply apply(_remoteApplyDepth);
    // Every record needed is decoded before the first write: a malformed one stops the apply
    // with nothing written, as it stopped the pull before.
    const ReceivedList none;
    const ReceivedList* companies = snapshot.list("companies");
    const auto received = [&](SyncRecordMemo::Kind kind, const char* name) {
        const ReceivedList* records = snapshot.list(name);
        return _receive(_snapshotMemo, kind, records ? *records : none, uid, false);
    };
    std::vector<Value> companyList;
    MergeList products, invoices, events;
    try {
        if (companies) companyList = co_await decodeRecords(*companies, everyPosition(companies->size()));
        products = co_await received(SyncRecordMemo::Kind::Product, "products");
        invoices = co_await received(SyncRecordMemo::Kind::Invoice, "invoices");
        events = co_await received(SyncRecordMemo::Kind::LedgerEvent, "stockLedger");
    } catch (const FormatError&) {
        throw HttpError("Invalid server response (HTTP 200)");
    }
    if (companies) co_await _replaceCompanies(Value(Value::List(std::move(companyList))), uid);
    co_await _mergeProducts(products, uid, false);
    co_await letGo(std::move(products.records));
    co_await _mergeInvoices(invoices, uid);
    co_await letGo(std::move(invoices.records));
    co_await _ledgerIndex.refresh(_box("stockLedgerBox"), uid);
    co_await _mergeLedgerHistory(events, uid);
    co_await letGo(std::move(events.records));
    co_await _sweep(_snapshotMemo);
}

QCoro::Task<void> LocalSyncMerge::_learn(SyncRecordMemo* memo, Learning learning, bool keepOwnStock, std::string uid) {
    // An entry may hold the last reference to a record (a stored value written over since, a
    // decoded one already let go): each lets go of its records once learned, within the loop's
    // turns, rather than all of them at once when the list goes.
    LoopTurns turns;
    for (Learned& learned : learning) {
        if (turns.due()) co_await turns.yield();
        if (memo) _learnOne(*memo, learned, keepOwnStock, uid);
        learned.expected = Value();
        learned.incoming = Value();
    }
}

void LocalSyncMerge::_learnOne(SyncRecordMemo& memo, Learned& learned, bool keepOwnStock, const std::string& uid) {
    if (learned.always) {
        memo.remember(learned.kind, learned.digest, SyncRecordMemo::Entry{{}, {}, {}, true});
        return;
    }
    const Value now = _boxOf(learned.kind).get(learned.key);
    bool holds = false;
    switch (learned.kind) {
    case SyncRecordMemo::Kind::Product: {
        // Written as merged, and merging the same record again changes nothing.
        const std::optional<ProductModel> in = productOrNothing(learned.incoming);
        const std::optional<ProductModel> own = productOrNothing(now);
        holds = SyncRecordMemo::sameObject(now, learned.expected) && in && own &&
                mergedProduct(*in, learned.incoming, *own, now, uid, keepOwnStock, 0).isNull();
        break;
    }
    case SyncRecordMemo::Kind::Invoice:
        // The stored invoice as read, or the incoming one written over it: either way the
        // rules keep it against the same incoming one.
        holds = SyncRecordMemo::sameObject(now, learned.expected);
        break;
    case SyncRecordMemo::Kind::LedgerEvent:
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

// ---- companies ----

QCoro::Task<void> LocalSyncMerge::_mergeCompanies(const Value& incoming, const std::string& uid) {
    co_await _companies.mergePushed(incoming, uid, _peer);
}

QCoro::Task<void> LocalSyncMerge::_replaceCompanies(const Value& incoming, const std::string& uid) {
    std::vector<std::pair<std::string, Value>> companies;
    for (const Value& company : incoming.toList()) {
        if (!company.isMap() || textOrEmpty(company["id"]).empty()) continue;
        Value normalized = CompanyMerge::storedForm(company);
        if (normalized.isNull()) continue;
        const std::string id = textOrEmpty(company["id"]);
        bool replaced = false;
        for (auto& entry : companies)
            if (entry.first == id) {
                entry.second = normalized;
                replaced = true;
            }
        if (!replaced) companies.emplace_back(id, std::move(normalized));
    }
    Value::List list;
    for (auto& entry : companies) list.push_back(std::move(entry.second));
    nestra::Box& box = _box("companyBox");
    const std::string key = companyListKey(uid);
    Value next(std::move(list));
    if (next != box.get(key)) co_await box.put(key, std::move(next));
}

// ---- products ----

QCoro::Task<void> LocalSyncMerge::_mergeProducts(const MergeList& incoming, const std::string& uid, bool keepOwnStock) {
    nestra::Box& products = _box("productsBox");
    // The turn of every product and stock write, held for the whole list: nothing changes a
    // product between its read here and its write. The writes go out together at the end (the
    // adoption marks first, then the products) instead of two durable writes per product; a
    // product listed twice is read back from the writes still to go.
    const auto turn = co_await _stock.stockTurn();
    PendingWritesOf<MarkParts> marks;
    PendingWrites writes;
    // The products whose stock the desktop moves by an earlier adoption's difference.
    std::vector<std::string> moved;
    Learning learning;
    learning.reserve(incoming.records.size());
    LoopTurns turns;
    for (size_t i = 0; i < incoming.records.size(); ++i) {
        if (turns.due()) co_await turns.yield();
        const Value& element = incoming.records[i];
        const std::optional<json::TextDigest> digest = incoming.digest(i);
        const std::optional<ProductModel> in = element.isMap() ? productOrSkip(element) : std::nullopt;
        if (!in || in->id.empty() || in->userUid != uid || in->companyId.empty()) {
            if (digest) learning.push_back(Learned{SyncRecordMemo::Kind::Product, *digest, {}, {}, {}, {}, {}, true});
            continue;
        }
        const std::string key = ProductModel::storageKey(uid, in->companyId, in->id);
        if (!StoreKey(key).isStorable()) {
            log::line("LAN Sync product skipped: its id does not make a key");
            if (digest) learning.push_back(Learned{SyncRecordMemo::Kind::Product, *digest, {}, {}, {}, {}, {}, true});
            continue;
        }
        const auto learn = [&](const Value& expected) {
            // The key is the match (SyncRecordMemo::matchOf).
            if (digest) learning.push_back(Learned{SyncRecordMemo::Kind::Product, *digest, key, expected, element, {}});
        };
        const Value* pending = writes.find(key);
        const Value stored = pending ? *pending : products.get(key);
        if (!stored.isMap()) {
            // Marked before the write: a product on record without its mark would count the
            // device's events a second time.
            if (keepOwnStock) marks.set(AdoptionMarks::keyOf(key), MarkParts{key, in->currentStock, {}});
            Value value = _texts.share(in->toMap());
            learn(value);
            writes.set(key, std::move(value));
            continue;
        }
        const std::optional<ProductModel> own = productOrSkip(stored);
        if (!own) continue;
        // Adopted by an earlier push of this device that did not finish: the device's stock now
        // counts its newer events too, so the desktop takes the difference with the stock it
        // adopted, keeping its own changes since. The mark then names this pairing.
        double adoptedChange = 0;
        if (keepOwnStock) {
            // A mark still to write is this device's.
            const StoreKey markKey = AdoptionMarks::keyOf(key);
            const MarkParts* pendingMark = marks.find(markKey);
            const Value mark = pendingMark ? Value() : _adoptedMark(key);
            if (pendingMark || (mark.isMap() && mark["adoptedStock"].isNumber())) {
                adoptedChange = in->currentStock - (pendingMark ? pendingMark->stock : mark["adoptedStock"].asNumber());
                if (adoptedChange != 0) moved.push_back(key);
                if (adoptedChange != 0 || (!pendingMark && !AdoptionMarks::carriedBy(mark, _peer)))
                    marks.set(markKey, MarkParts{key, in->currentStock,
                                                 pendingMark ? pendingMark->adoption : AdoptionMarks::Adoption::of(mark)});
            }
        }
        Value value = mergedProduct(*in, element, *own, stored, uid, keepOwnStock, adoptedChange);
        if (value.isNull()) {
            learn(stored);
            continue;
        }
        value = _texts.share(value);
        learn(value);
        writes.set(key, std::move(value));
    }
    // A stock moved together with its mark: under a note, so that after a kill both or neither
    // are there (the mark alone would lose the difference at the next push, the stock alone
    // would count it twice).
    std::vector<std::pair<StoreKey, Value>> markWrites;
    if (!marks.empty()) {
        QFuture<std::vector<std::pair<StoreKey, Value>>> building =
            startBuildingMarks(marks.take(), _peer, uid, formatIsoLocal(clock::nowMicros()));
        markWrites = co_await building;
    }
    StockNote note;
    note.label = "Stock of products adopted from a paired device";
    std::set<std::string> noted;
    std::map<StoreKey, const Value*> markOf;
    if (!moved.empty())
        for (const auto& [markKey, mark] : markWrites) markOf.emplace(markKey, &mark);
    for (const std::string& key : moved) {
        const Value* written = writes.find(key);
        const StoreKey markKey = AdoptionMarks::keyOf(key);
        const auto mark = markOf.find(markKey);
        // A product first adopted in this merge is written with its mark and had no stock before.
        const Value stored = products.get(key);
        if (!written || mark == markOf.end() || !stored.isMap() || !noted.insert(key).second) continue;
        const ProductModel before = ProductModel::fromMap(stored);  // read above, so it converts
        note.products.push_back({key, before.name, before.currentStock, ProductModel::fromMap(*written).currentStock});
        note.marks.push_back({markKey.asString(), _box("pendingSyncBox").get(markKey), *mark->second});
    }
    std::vector<std::pair<StoreKey, Value>> productWrites = writes.take();
    std::function<QCoro::Task<void>()> write = [&]() -> QCoro::Task<void> {
        if (!markWrites.empty()) co_await putInSlices(_box("pendingSyncBox"), std::move(markWrites));
        if (!productWrites.empty()) co_await putInSlices(products, std::move(productWrites));
    };
    if (note.products.empty()) {
        co_await write();
    } else {
        co_await _stock.notes().run(std::move(note), std::move(write));
    }
    // Learned also where an adoption mark took part: the memo passes a product by only while no
    // mark of the pushing device is there.
    co_await _learn(incoming.memo, std::move(learning), keepOwnStock, uid);
}

// ---- stock ledger ----

QCoro::Task<void> LocalSyncMerge::_applyLedgerEvents(const MergeList& incoming, const std::string& uid) {
    if (incoming.records.empty()) co_return;  // a batch of another collection: no walk over the ledger
    // The stored ids, brought up to date once for the list and kept so with the writes below, in
    // place of a walk over the whole ledger per event.
    LoopTurns turns;
    co_await _ledgerIndex.refresh(_box("stockLedgerBox"), uid);
    // Events kept as history and events for the stock path, each run of them merged together
    // before a record of the other kind comes (an id kept as history is stored for the stock
    // path after it, and the other way round), and at the end.
    MergeList history{{}, {}, incoming.memo};
    MergeList stock{{}, {}, incoming.memo};
    Learning learning;
    for (size_t i = 0; i < incoming.records.size(); ++i) {
        if (turns.due()) co_await turns.yield();
        const Value& element = incoming.records[i];
        const std::optional<json::TextDigest> digest = incoming.digest(i);
        if (!element.isMap()) {
            if (digest) learning.push_back(Learned{SyncRecordMemo::Kind::LedgerEvent, *digest, {}, {}, {}, {}, {}, true});
            continue;
        }
        const std::string productKey = ProductModel::storageKey(uid, textOrEmpty(element["companyId"]),
                                                                textOrEmpty(element["productId"]));
        // Not eligible, or the product came with the device's stock, which already counts this
        // event. An event of an adopted product is not learned: once the push is complete, the
        // same text takes the stock path, which checks more (a malformed event is refused there,
        // not kept as history).
        const bool eligible = isTrue(element["syncEligible"]);
        if (!eligible || _marks.countsEventsOf(productKey, _peer)) {
            if (!stock.records.empty()) co_await _applyStockEvents(std::exchange(stock, MergeList{{}, {}, incoming.memo}), uid);
            history.records.push_back(element);
            history.digests.push_back(eligible ? std::nullopt : digest);
            continue;
        }
        if (!history.records.empty()) co_await _mergeLedgerHistory(std::exchange(history, MergeList{{}, {}, incoming.memo}), uid);
        stock.records.push_back(element);
        stock.digests.push_back(digest);
        // A stock operation takes in its writes in one turn of the loop: a long run goes as several.
        if (stock.records.size() == kStockEventsPerOperation)
            co_await _applyStockEvents(std::exchange(stock, MergeList{{}, {}, incoming.memo}), uid);
    }
    if (!stock.records.empty()) co_await _applyStockEvents(stock, uid);
    if (!history.records.empty()) co_await _mergeLedgerHistory(history, uid);
    co_await _learn(incoming.memo, std::move(learning), true, uid);
}

// With the stored ids brought up to date by the caller (and kept so with the events applied).
QCoro::Task<void> LocalSyncMerge::_applyStockEvents(const MergeList& incoming, const std::string& uid) {
    // What the stock service asks of the stored ids is whether the events' ids are among them.
    LedgerEventIds stored;
    std::vector<std::string> eventIds;
    eventIds.reserve(incoming.records.size());
    for (const Value& element : incoming.records) {
        eventIds.push_back(trimText(textOrEmpty(element["eventId"])));
        if (_ledgerIndex.contains(eventIds.back())) stored.insert(eventIds.back());
    }
    // One operation for the list: one note, one write per product and one for the events.
    const std::vector<StockService::RemoteEventOutcome> outcomes =
        co_await _stock.applyRemoteLedgerEvents(incoming.records, uid, &stored);
    Learning learning;
    // The refusals to keep (a value) or to forget (none), the last word per event id.
    std::map<StoreKey, std::optional<Value>> refusals;
    nestra::Box& pending = _box("pendingSyncBox");
    LoopTurns turns;
    for (size_t i = 0; i < incoming.records.size(); ++i) {
        if (turns.due()) co_await turns.yield();
        const std::string& eventId = eventIds[i];
        const std::optional<json::TextDigest> digest = incoming.digest(i);
        if (!outcomes[i].refusal) {
            const bool applied = outcomes[i].applied;
            const StoreKey at = applied ? StoreKey("remote_" + eventId) : _ledgerIndex.find(eventId).value_or(StoreKey());
            if (applied) _ledgerIndex.note(eventId, at);
            const StoreKey refused = _refusedKey(eventId);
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
            refusals.erase(_refusedKey(eventId));  // stored as it stands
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
    co_await _learn(incoming.memo, std::move(learning), true, uid);
}

std::optional<std::pair<StoreKey, Value>> LocalSyncMerge::_refusedRecord(const Value& event, const std::string& uid,
                                                                        const std::string& reason) {
    const std::string eventId = trimText(textOrEmpty(event["eventId"]));
    const StoreKey key = _refusedKey(eventId);
    if (eventId.empty() || !key.isStorable()) return std::nullopt;
    const Value stored = _box("pendingSyncBox").get(key);
    if (stored.isMap() && stored["reason"] == Value(reason) && stored["event"] == event) return std::nullopt;
    Value::Map record;
    record.set("eventId", eventId);
    record.set("userUid", uid);
    record.set("reason", reason);
    record.set("refusedAt", formatIsoLocal(clock::nowMicros()));
    record.set("event", event);
    return std::make_pair(key, Value(std::move(record)));
}

StoreKey LocalSyncMerge::_refusedKey(const std::string& eventId) { return StoreKey(std::string(kRefusedPrefix) + eventId); }

Value LocalSyncMerge::_adoptedMark(const std::string& productKey) const { return _marks.markFor(productKey, _peer); }

std::vector<RefusedStockEvent> LocalSyncMerge::refusedStockEvents(const std::string& uid) const {
    std::vector<RefusedStockEvent> refused;
    if (!_engine.isBoxOpen("pendingSyncBox")) return refused;
    const nestra::Box& pending = _box("pendingSyncBox");
    for (const StoreKey& key : pending.keys()) {
        if (!key.isString() || !key.asString().starts_with(kRefusedPrefix)) continue;
        const Value record = pending.get(key);
        if (!record.isMap() || textForm(record["userUid"]) != uid) continue;
        refused.push_back({textForm(record["eventId"]), textForm(record["reason"]), textForm(record["refusedAt"])});
    }
    return refused;
}

// With the stored ids brought up to date by the caller (and kept so with the copies written).
QCoro::Task<void> LocalSyncMerge::_mergeLedgerHistory(const MergeList& incoming, const std::string& uid) {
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
            if (digest) learning.push_back(Learned{SyncRecordMemo::Kind::LedgerEvent, *digest, {}, {}, {}, {}, {}, true});
            continue;
        }
        const std::string match = trimText(eventId);
        if (const std::optional<StoreKey> at = _ledgerIndex.find(eventId)) {
            if (digest) learning.push_back(Learned{SyncRecordMemo::Kind::LedgerEvent, *digest, *at, {}, {}, match, eventId});
            continue;
        }
        const StoreKey key("remote_" + eventId);
        if (!key.isStorable()) {
            log::line("LAN Sync ledger event skipped: its id does not make a key");
            if (digest) learning.push_back(Learned{SyncRecordMemo::Kind::LedgerEvent, *digest, {}, {}, {}, {}, {}, true});
            continue;
        }
        Value::Map copy = element.asMap();
        copy.set("syncEligible", false);
        copy.set("syncOrigin", "desktop");
        copies.emplace_back(key, _texts.share(Value(std::move(copy))));
        _ledgerIndex.note(eventId, key);
        if (digest) learning.push_back(Learned{SyncRecordMemo::Kind::LedgerEvent, *digest, key, {}, {}, match, eventId});
    }
    if (!copies.empty()) co_await putInSlices(_box("stockLedgerBox"), std::move(copies));
    co_await _learn(incoming.memo, std::move(learning), false, uid);
}

// ---- invoices ----

QCoro::Task<void> LocalSyncMerge::_mergeInvoices(const MergeList& incoming, const std::string& uid) {
    if (incoming.records.empty()) co_return;  // a batch of another collection: no walk over the stored invoices
    nestra::Box& invoices = _box("invoicesBox");
    // Sync id -> key; the later key in key order wins. Keys stay valid across the awaits below,
    // where positions would shift with any concurrent removal.
    LoopTurns turns;
    co_await _invoiceIndex.refresh(invoices, uid);
    // The writes, issued together at the end instead of one durable write per invoice: replacements
    // under their keys, and new invoices (added under the next integer keys in the order of
    // their first appearance), held under their sync ids until then. A sync id listed twice
    // meets the write still to go.
    PendingWrites replaced, added;
    // What each replaced invoice was when read: a local save during the loop turns of this merge
    // stands, and the merge's older decision about that invoice is dropped.
    std::map<StoreKey, Value> readAs;
    Learning learning;
    // Learned of new invoices, whose keys are known once added: position in `learning`, sync id.
    std::vector<std::pair<size_t, std::string>> learnedAdds;
    for (size_t i = 0; i < incoming.records.size(); ++i) {
        if (turns.due()) co_await turns.yield();
        const Value& element = incoming.records[i];
        const std::optional<json::TextDigest> digest = incoming.digest(i);
        const std::string syncId = element.isMap() ? textOrEmpty(element["syncId"]) : std::string();
        if (syncId.empty() || textOrEmpty(element["companyId"]).empty() || textOrEmpty(element["userUid"]) != uid) {
            if (digest) learning.push_back(Learned{SyncRecordMemo::Kind::Invoice, *digest, {}, {}, {}, {}, {}, true});
            continue;
        }
        const auto learn = [&](const StoreKey& key, const Value& expected) {
            if (digest) learning.push_back(Learned{SyncRecordMemo::Kind::Invoice, *digest, key, expected, element, syncId});
        };
        const std::optional<StoreKey> known = _invoiceIndex.find(syncId);
        if (!known) {
            const Value* pending = added.find(StoreKey(syncId));
            if (!pending || (incomingInvoiceWins(*pending, element) && *pending != element)) {
                Value shared = _texts.share(element);
                learn(StoreKey(), shared);
                added.set(StoreKey(syncId), std::move(shared));
            } else {
                learn(StoreKey(), element);
            }
            if (digest) learnedAdds.emplace_back(learning.size() - 1, syncId);
            continue;
        }
        const Value* pending = replaced.find(*known);
        const Value stored = pending ? *pending : invoices.get(*known);
        if (!pending) readAs.emplace(*known, stored);
        // Removed or replaced by something else since the index was made: leave that alone.
        if (!stored.isMap() || textOrEmpty(stored["syncId"]) != syncId) {
            learn(*known, stored);
            continue;
        }
        if (incomingInvoiceWins(stored, element) && stored != element) {
            Value shared = _texts.share(element);
            learn(*known, shared);
            replaced.set(*known, std::move(shared));
        } else {
            learn(*known, stored);
        }
    }
    if (replaced.empty() && added.empty()) {
        co_await _learn(incoming.memo, std::move(learning), false, uid);
        co_return;
    }
    std::vector<Value> additions;
    std::vector<std::string> addedSyncIds;
    for (auto& entry : added.take()) {
        addedSyncIds.push_back(entry.first.asString());
        additions.push_back(std::move(entry.second));
    }
    // Both issued before either is awaited.
    QCoro::Task<void> replacing = putInSlices(invoices, replaced.take(), [&invoices, &readAs](const StoreKey& key) {
        const auto read = readAs.find(key);
        return read != readAs.end() && invoices.get(key) == read->second;
    });
    QCoro::Task<std::vector<uint32_t>> adding = addInSlices(invoices, std::move(additions));
    std::exception_ptr failure;
    try {
        co_await replacing;
    } catch (...) {
        failure = std::current_exception();
    }
    const std::vector<uint32_t> addedKeys = co_await adding;
    if (failure) std::rethrow_exception(failure);
    std::map<std::string, StoreKey> addedAt;
    for (size_t i = 0; i < addedKeys.size() && i < addedSyncIds.size(); ++i) addedAt.emplace(addedSyncIds[i], StoreKey(addedKeys[i]));
    for (const auto& [position, syncId] : learnedAdds) {
        const auto at = addedAt.find(syncId);
        if (at != addedAt.end()) learning[position].key = at->second;
    }
    co_await _learn(incoming.memo, std::move(learning), false, uid);
}

}  // namespace quorvane
