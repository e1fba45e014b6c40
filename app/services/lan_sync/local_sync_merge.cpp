#include "services/lan_sync/local_sync_merge.h"

#include <memory>
#include <utility>

#include <qcoro/qcorofuture.h>

#include "models/box_names.h"
#include "models/company_model.h"
#include "models/product_model.h"
#include "nestra.h"
#include "services/lan_sync/company_merge.h"
#include "util/errors.h"
#include "util/loop_turns.h"
#include "util/value_text.h"
#include "util/worker.h"

namespace quorvane {

using nestra::Value;

namespace {

// From this many records on, a merged list is let go on a worker.
constexpr size_t kLetGoOnWorker = 1000;

// Lets go of decoded records a slice at a time: freeing tens of thousands of maps at once would
// hold the loop for a while.
QCoro::Task<void> letGoInSlices(Value::List records) {
    LoopTurns turns;
    while (!records.empty()) {
        if (turns.due()) co_await turns.yield();
        records.pop_back();
    }
}

// The list dies on the worker: what the job captured (then empty) dies on the loop. Values may be
// released on any thread; whatever else still holds one of these records keeps it.
// Made outside a coroutine (GCC 12 mishandles lambdas made inside one).
QFuture<size_t> startLettingGo(Value::List records) {
    auto held = std::make_shared<Value::List>(std::move(records));
    return onWorker([held] {
        const Value::List mine = std::move(*held);
        return mine.size();
    });
}

}  // namespace

QCoro::Task<void> LocalSyncMerge::_letGo(Value::List records) {
    if (records.size() < kLetGoOnWorker) {
        co_await letGoInSlices(std::move(records));
        co_return;
    }
    std::erase_if(_lettingGo, [](const QFuture<size_t>& letting) { return letting.isFinished(); });
    _lettingGo.push_back(startLettingGo(std::move(records)));
}

QCoro::Task<void> LocalSyncMerge::lettingGo() {
    while (!_lettingGo.empty()) {
        QFuture<size_t> letting = _lettingGo.back();
        _lettingGo.pop_back();
        co_await letting;
    }
}

LocalSyncMerge::LocalSyncMerge(nestra::Nestra& engine, StockService& stock, std::function<std::string()> currentUserId)
    : _engine(engine),
      _currentUserId(std::move(currentUserId)),
      _memo(engine, _invoiceIndex),
      _products(engine, stock, _memo, _texts),
      _invoices(engine, _invoiceIndex, _memo, _texts),
      _ledger(engine, stock, _ledgerIndex, _memo, _texts) {}

QCoro::Task<void> LocalSyncMerge::mergePushed(const PushOf& push, MergeList products, MergeList events,
                                              MergeList invoices, std::string uid) {
    co_await _products.merge(products, uid, &push);
    co_await _letGo(std::move(products.records));
    co_await _ledger.mergePushed(events, uid, push);
    co_await _letGo(std::move(events.records));
    co_await _invoices.merge(invoices, uid);
    co_await _letGo(std::move(invoices.records));
}

QCoro::Task<void> LocalSyncMerge::applyDesktopSnapshot(ReceivedPayload snapshot) {
    const std::string uid = currentUser();
    if (uid.empty() || textOrEmpty(snapshot.fields()["uid"]) != uid)
        throw StateError("Desktop response में User UID match नहीं हुआ।");
    Applying apply = applying();
    const ReceivedList none;
    const ReceivedList* companies = snapshot.list("companies");
    const auto received = [&](SyncRecordMemo::Kind kind, const char* name) {
        const ReceivedList* records = snapshot.list(name);
        return _memo.receive(_snapshotMemo, kind, records ? *records : none, uid, nullptr);
    };
    // What the device pushed in this run and the snapshot brings back as it went changes nothing
    // while its key still holds that very record: the memo learns it as if merged, and passes it by.
    _snapshotMemo.useFor(uid);
    co_await _learnSent(snapshot, uid);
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
    co_await _products.merge(products, uid, nullptr);
    co_await _letGo(std::move(products.records));
    co_await _invoices.merge(invoices, uid);
    co_await _letGo(std::move(invoices.records));
    co_await _ledger.keepAsHistory(events, uid);
    co_await _letGo(std::move(events.records));
    co_await _memo.sweep(_snapshotMemo);
}

QCoro::Task<void> LocalSyncMerge::_learnSent(const ReceivedPayload& snapshot, const std::string& uid) {
    Learning learning;
    LoopTurns turns;
    // Learned already from an earlier apply, about this very record (a run after a few changes).
    const auto known = [this](SyncRecordMemo::Kind kind, const SentRecord& sent) {
        const SyncRecordMemo::Entry* entry = _snapshotMemo.find(kind, sent.digest);
        return entry && SyncRecordMemo::sameObject(entry->stored, sent.record);
    };
    for (const SentRecord& sent : snapshot.sent("products")) {
        if (turns.due()) co_await turns.yield();
        if (known(SyncRecordMemo::Kind::Product, sent)) continue;
        const nestra::StoreKey key(
            ProductModel::storageKey(uid, textOrEmpty(sent.record["companyId"]), textOrEmpty(sent.record["id"])));
        if (key.isStorable())
            learning.push_back(Learned{SyncRecordMemo::Kind::Product, sent.digest, key, sent.record, sent.record, {}});
    }
    std::vector<const SentRecord*> invoices;
    for (const SentRecord& sent : snapshot.sent("invoices")) {
        if (turns.due()) co_await turns.yield();
        if (!known(SyncRecordMemo::Kind::Invoice, sent)) invoices.push_back(&sent);
    }
    if (!invoices.empty()) co_await _invoiceIndex.refresh(_engine.box(kInvoicesBox), uid);
    for (const SentRecord* sent : invoices) {
        if (turns.due()) co_await turns.yield();
        const std::string syncId = invoiceSyncIdOf(sent->record, uid);
        if (const std::optional<nestra::StoreKey> key = syncId.empty() ? std::nullopt : _invoiceIndex.find(syncId))
            learning.push_back(Learned{SyncRecordMemo::Kind::Invoice, sent->digest, *key, sent->record, sent->record, syncId});
    }
    // The memo's own rule decides what holds: the key holds that very record, and (a product)
    // merging it over itself writes nothing.
    co_await _memo.learn(&_snapshotMemo, std::move(learning), nullptr, uid);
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
    nestra::Box& box = _engine.box(kCompanyBox);
    const std::string key = companyListKey(uid);
    Value next(std::move(list));
    if (next != box.get(key)) co_await box.put(key, std::move(next));
}

}  // namespace quorvane
