#include "services/lan_sync/product_merge.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <qcoro/qcorofuture.h>

#include "models/box_names.h"
#include "models/product_model.h"
#include "nestra.h"
#include "services/lan_sync/box_slices.h"
#include "services/lan_sync/merge_memo.h"
#include "services/lan_sync/merge_rules.h"
#include "services/lan_sync/pending_writes.h"
#include "services/stock/stock_service.h"
#include "util/clock.h"
#include "util/date_time.h"
#include "util/log.h"
#include "util/loop_turns.h"
#include "util/shared_texts.h"
#include "util/worker.h"

namespace quorvane {

using nestra::StoreKey;
using nestra::Value;

namespace {

using Writes = std::vector<std::pair<StoreKey, Value>>;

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
QFuture<Writes> startBuildingMarks(std::vector<std::pair<StoreKey, MarkParts>> parts, LanPeer carrier, std::string uid,
                                   std::string now) {
    constexpr size_t kMarksOnWorker = 256;
    const bool many = parts.size() >= kMarksOnWorker;
    return onWorkerIf(many, [many, parts = std::move(parts), carrier = std::move(carrier), uid = std::move(uid),
                             now = std::move(now)]() mutable {
        // Off the loop, the marks take the general allocator's memory (see GeneralAllocation).
        std::optional<nestra::valuepool::GeneralAllocation> general;
        if (many) general.emplace();
        const auto texts = std::make_unique<SharedTexts>();
        Writes marks;
        marks.reserve(parts.size());
        for (auto& [key, mark] : parts) {
            if (mark.adoption.at.empty()) mark.adoption = {now, carrier.serverRun, carrier.pairing};
            marks.emplace_back(std::move(key),
                               texts->share(AdoptionMarks::make(carrier, uid, mark.productKey, mark.stock, std::move(mark.adoption))));
        }
        return marks;
    });
}

// Moves the entries of `from` whose keys are in `keys` to the operation's side, keeping the
// others in order.
Writes leaveOut(Writes from, const std::set<StoreKey>& keys) {
    if (keys.empty()) return from;
    Writes kept;
    kept.reserve(from.size());
    for (auto& entry : from)
        if (!keys.contains(entry.first)) kept.push_back(std::move(entry));
    return kept;
}

}  // namespace

QCoro::Task<void> ProductMerge::merge(const MergeList& incoming, const std::string& uid, const PushOf* push) {
    const bool keepOwnStock = push != nullptr;
    nestra::Box& products = _engine.box(kProductsBox);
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
        const std::optional<ProductModel> in = element.isMap() ? productOrNothing(element, true) : std::nullopt;
        if (!in || in->id.empty() || in->userUid != uid || in->companyId.empty()) {
            if (digest) learning.push_back(Learned::passedBy(SyncRecordMemo::Kind::Product, *digest));
            continue;
        }
        const std::string key = ProductModel::storageKey(uid, in->companyId, in->id);
        if (!StoreKey(key).isStorable()) {
            log::line("LAN Sync product skipped: its id does not make a key");
            if (digest) learning.push_back(Learned::passedBy(SyncRecordMemo::Kind::Product, *digest));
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
        const std::optional<ProductModel> own = productOrNothing(stored, true);
        if (!own) continue;
        // Adopted by an earlier push of this device that did not finish: the device's stock now
        // counts its newer events too, so the desktop takes the difference with the stock it
        // adopted, keeping its own changes since. The mark then names this pairing.
        double adoptedChange = 0;
        if (push) {
            // A mark still to write is this device's.
            const StoreKey markKey = AdoptionMarks::keyOf(key);
            const MarkParts* pendingMark = marks.find(markKey);
            const Value mark = pendingMark ? Value() : push->marks.markFor(key, push->peer);
            if (pendingMark || (mark.isMap() && mark["adoptedStock"].isNumber())) {
                adoptedChange = in->currentStock - (pendingMark ? pendingMark->stock : mark["adoptedStock"].asNumber());
                if (adoptedChange != 0) moved.push_back(key);
                if (adoptedChange != 0 || (!pendingMark && !AdoptionMarks::carriedBy(mark, push->peer)))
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
    Writes markWrites;
    if (!marks.empty()) {
        QFuture<Writes> building = startBuildingMarks(marks.take(), push->peer, uid, formatIsoLocal(clock::nowMicros()));
        markWrites = co_await building;
    }
    // A stock moved goes with its mark as one stock operation, so that after a kill both or
    // neither are there (the mark alone would lose the difference at the next push, the stock
    // alone would count it twice).
    StockOperation operation;
    operation.label = "Stock of products adopted from a paired device";
    std::set<StoreKey> operationKeys;
    std::map<StoreKey, Value> operationRecords;  // the products it writes, as merged here
    std::map<StoreKey, const Value*> markOf;
    if (!moved.empty())
        for (const auto& [markKey, mark] : markWrites) markOf.emplace(markKey, &mark);
    nestra::Box& pendingBox = _engine.box(kPendingSyncBox);
    for (const std::string& key : moved) {
        const Value* written = writes.find(key);
        const StoreKey markKey = AdoptionMarks::keyOf(key);
        const auto mark = markOf.find(markKey);
        // A product first adopted in this merge is written with its mark and had no stock before.
        const Value stored = products.get(key);
        if (!written || mark == markOf.end() || !stored.isMap() || !operationKeys.insert(key).second) continue;
        operationKeys.insert(markKey);
        operationRecords.emplace(key, *written);
        const ProductModel before = ProductModel::fromMap(stored);  // read above, so it converts
        operation.products.push_back(
            {key, *written, before.name, before.currentStock, ProductModel::fromMap(*written).currentStock});
        operation.marks.push_back({markKey.asString(), pendingBox.get(markKey), *mark->second});
    }
    // The other marks before the other products: a product on record without its mark would count
    // the device's events a second time.
    Writes otherMarks = leaveOut(std::move(markWrites), operationKeys);
    Writes otherProducts = leaveOut(writes.take(), operationKeys);
    if (!otherMarks.empty()) co_await putInSlices(pendingBox, std::move(otherMarks));
    if (operation.movesStock()) {
        co_await _stock.apply(std::move(operation));
        // The operation stores its own copies of the records merged here: what the memo expects
        // of those is what it stored, read in the same turn of the write queue.
        for (Learned& learned : learning) {
            const auto merged = learned.always ? operationRecords.end() : operationRecords.find(learned.key);
            if (merged != operationRecords.end() && SyncRecordMemo::sameObject(learned.expected, merged->second))
                learned.expected = products.get(learned.key);
        }
    }
    if (!otherProducts.empty()) co_await putInSlices(products, std::move(otherProducts));
    // Learned also where an adoption mark took part: the memo passes a product by only while no
    // mark of the pushing device is there.
    co_await _memo.learn(incoming.memo, std::move(learning), push, uid);
}

}  // namespace quorvane
