/*
 * Moves product stock in the products box and records each move as a ledger event. Every entry
 * point (a manual adjustment, an invoice's confirmation or edit, a cancellation, a paired device's
 * events) first takes stockTurn. It then reads the stored products and checks every figure, so a
 * refusal throws before anything is written. Next it plans a StockOperation. apply runs that
 * operation's writes under a StockNotes note, so a kill leaves the move all or nothing. Products
 * are found by a walk of the products box matching owner, company and id. The ledger readers
 * filter the stored events and sort them newest first.
 */
#include "services/stock/stock_service.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <set>
#include <utility>

#include "models/box_names.h"
#include "nestra.h"
#include "services/stock/awaited_writes.h"
#include "util/clock.h"
#include "util/date_time.h"
#include "util/errors.h"
#include "util/loop_turns.h"
#include "util/number_text.h"
#include "util/secure_random.h"
#include "util/text.h"
#include "util/value_text.h"

namespace quorvane {

using nestra::Value;

namespace {

// The value's text form, or nothing for null (a missing key never equals a text).
bool textEquals(const Value& v, std::string_view text) {
    if (v.isString()) return v.asString() == text;  // its own text form, without a copy
    // Other values compare by their text form, so a numeric 5 equals "5". Null returns false, so a
    // missing field never matches, not even an empty text.
    return !v.isNull() && textForm(v) == text;
}

}  // namespace

// The id is the prefix, "_", the current microseconds, "_", then the random digits of
// secureRandom::hexDigits(16). For example, "stock" gives "stock_<micros>_<digits>".
std::string StockService::createSyncId(std::string_view prefix) {
    std::string id(prefix);
    id += '_';
    id += std::to_string(clock::nowMicros());
    id += '_';
    id += secureRandom::hexDigits(16);
    return id;
}

nestra::Box& StockService::_productsBox() { return _engine.box(kProductsBox); }
nestra::Box& StockService::_ledgerBox() { return _engine.box(kStockLedgerBox); }

// The product's own company, id and owner select the key. The result is an empty string when no
// stored product matches.
std::string StockService::_findProductKey(const ProductModel& product) {
    return _findProductKeyById(product.companyId, product.id, product.userUid);
}

std::string StockService::_findProductKeyById(std::string_view companyId, std::string_view productId,
                                              std::string_view uid) {
    ProductRef ref{std::string(companyId), std::string(productId)};
    const auto found = _findProductKeys(uid, {ref});
    // At most one entry can be found, since only one ref is wanted.
    return found.empty() ? std::string() : found.begin()->second;
}

std::map<StockService::ProductRef, std::string> StockService::_findProductKeys(std::string_view uid,
                                                                               const std::set<ProductRef>& wanted) {
    // Most products fail on their id: it is looked up without a copy.
    std::set<std::string, std::less<>> ids;
    // Only product ids are gathered here as a cheap first filter. The full ref, with its company,
    // is checked once a record passes.
    for (const auto& [companyId, productId] : wanted) ids.insert(productId);
    std::map<ProductRef, std::string> found;
    nestra::Box& box = _productsBox();
    // Walked in order (a look-up by position costs a search of its own); only a match's key is
    // looked up by its position.
    const nestra::Box::ValuesView values = box.values();
    size_t i = 0;
    // The walk stops as soon as every wanted ref has a key.
    for (auto at = values.begin(); at != values.end() && found.size() < wanted.size(); ++at, ++i) {
        const Value& v = *at;
        if (!v.isMap()) continue;
        const Value& id = v["id"];
        if (id.isNull() || !(id.isString() ? ids.contains(std::string_view(id.asString())) : ids.contains(textForm(id))))
            continue;
        // The owner must equal uid. A record with no companyId can match no ref and is skipped.
        if (!textEquals(v["userUid"], uid) || v["companyId"].isNull()) continue;
        // Both parts are text forms, so a product stored with a numeric id matches the text id a
        // caller asks for.
        ProductRef ref{textForm(v["companyId"]), textForm(id)};
        // The first in the box's order stands.
        if (wanted.contains(ref) && !found.contains(ref)) found.emplace(std::move(ref), box.keyAt(i).toString());
    }
    return found;
}

// Sums each item's qty per trimmed productId, in the order ids first appear. For example, A 2, B
// 1, A 3 gives A 5, B 1. Items that are not maps or have no productId are skipped. A qty that is
// missing, unreadable or not above zero throws for the whole list.
std::vector<std::pair<std::string, double>> StockService::_aggregateInvoiceItems(const Value::List& items) {
    std::vector<std::pair<std::string, double>> totals;
    for (const Value& item : items) {
        if (!item.isMap()) continue;
        const std::string productId = trimText(textOrEmpty(item["productId"]));
        if (productId.empty()) continue;
        const Value& qtyValue = item["qty"];
        // parseDecimal refuses NaN and infinity, so they count as unreadable (0).
        const double qty = qtyValue.isNull() ? 0 : parseDecimal(textForm(qtyValue)).value_or(0);
        if (!(qty > 0)) throw AppError("Product की Quantity सही नहीं है।");
        auto it = std::find_if(totals.begin(), totals.end(), [&](const auto& t) { return t.first == productId; });
        if (it == totals.end()) {
            totals.emplace_back(productId, qty);
        } else {
            it->second += qty;
            // A sum of finite quantities can still overflow to infinity, so it is checked after
            // each addition.
            if (!std::isfinite(it->second)) throw AppError("Product की Quantity सही नहीं है।");
        }
    }
    return totals;
}

// The error carries the stock it found, so a caller can show it and let the user retry against it.
StockChangedError::StockChangedError(double currentStock)
    : StateError("Stock इस बीच बदल गया है, इसलिए Stock नहीं बदला गया। Current Stock: " + formatNumber(currentStock)),
      _currentStock(currentStock) {}

QCoro::Task<void> StockService::adjustStock(ProductModel product, std::string reason, double change) {
    co_await _adjust(std::move(product), std::move(reason), change, std::nullopt);
}

// The adjustment is refused with StockChangedError unless the stored stock still equals
// expectedStock.
QCoro::Task<void> StockService::adjustStockFrom(ProductModel product, std::string reason, double expectedStock,
                                                double change) {
    co_await _adjust(std::move(product), std::move(reason), change, expectedStock);
}

// The queue is acquired before notes are prepared, so finishing a cut-short note cannot interleave
// with another stock write. The turn goes to the caller, who keeps it through planning and apply.
QCoro::Task<AsyncQueue::Turn> StockService::stockTurn() {
    auto turn = co_await writeQueue().acquire();
    co_await _notes.prepare();
    co_return turn;
}

QCoro::Task<std::vector<FinishedNote>> StockService::finishUnfinishedOperations() {
    auto turn = co_await writeQueue().acquire();
    // The queue is held for the whole finishing.
    co_return co_await _notes.finishAll();
}

// Every caller in this file calls apply while holding stockTurn's turn, so the products read while
// planning cannot change before the writes.
QCoro::Task<void> StockService::apply(StockOperation operation) {
    if (!operation.movesStock()) {
        // Nothing of the stock's own to write: the caller's one write needs no note.
        if (operation.finish) co_await operation.finish();
        co_return;
    }
    // Every box the operation writes is looked up before anything is written.
    nestra::Box* products = operation.products.empty() ? nullptr : &_productsBox();
    nestra::Box* ledger = operation.events.empty() ? nullptr : &_ledgerBox();
    nestra::Box* pending = operation.marks.empty() ? nullptr : &_engine.box(kPendingSyncBox);
    // The note is taken before the records are moved out below, so it names every key and figure.
    StockNote note = operation.note();
    // The records as the store's reader would give them (a paired device's push brings
    // thousands), made in slices that leave the loop its turns.
    std::vector<std::pair<nestra::StoreKey, Value>> productWrites, eventWrites, markWrites;
    LoopTurns turns;
    productWrites.reserve(operation.products.size());
    for (const StockOperation::ProductWrite& p : operation.products) {
        if (turns.due()) co_await turns.yield();
        productWrites.emplace_back(p.key, _texts.share(p.record));
    }
    eventWrites.reserve(operation.events.size());
    for (const StockLedgerEvent& e : operation.events) {
        if (turns.due()) co_await turns.yield();
        eventWrites.emplace_back(e.id, _texts.share(e.toMap()));
    }
    // Marks are already values, so they are copied as they are.
    for (const StockNote::Mark& m : operation.marks) markWrites.emplace_back(m.key, m.after);
    // The lambda captures apply's locals by reference. That holds because apply awaits _notes.run
    // before it returns. The vectors are moved out on the first run.
    std::function<QCoro::Task<void>()> writes = [&]() -> QCoro::Task<void> {
        // Each box once, all issued before any is awaited: the box files are synced in one turn
        // of the sync worker, whatever the number of records.
        std::vector<nestra::Future<void>> together;
        if (products) together.push_back(products->putAll(std::move(productWrites)));
        if (ledger) together.push_back(ledger->putAll(std::move(eventWrites)));
        if (pending) together.push_back(pending->putAll(std::move(markWrites)));
        co_await awaitWrites(std::move(together));
        // The bill last: once it has landed, the operation stands.
        if (operation.finish) co_await operation.finish();
    };
    // When the writes throw, run finishes the note, undoing what landed unless the bill write
    // landed, and the failure reaches the caller.
    co_await _notes.run(std::move(note), std::move(writes));
}

QCoro::Task<void> StockService::_adjust(ProductModel product, std::string reason, double change,
                                        std::optional<double> expectedStock) {
    auto turn = co_await stockTurn();
    // A zero, NaN or infinite change is refused before the product is even looked up.
    if (change == 0 || !std::isfinite(change)) throw AppError("Stock Quantity शून्य नहीं हो सकती।");
    const std::string trimmedReason = trimText(reason);
    if (trimmedReason.empty()) throw AppError("Stock बदलने का कारण लिखें।");
    const std::string key = _findProductKey(product);
    if (key.empty()) throw AppError("Product नहीं मिला।");
    nestra::Box& products = _productsBox();
    _ledgerBox();  // both boxes must be open before anything is written
    const Value storedValue = products.get(key);
    if (!storedValue.isMap()) throw AppError("Product Data गलत है।");
    const ProductModel stored = ProductModel::fromMap(storedValue);
    // Exact comparison: any difference from the figure the caller last saw refuses the adjustment.
    if (expectedStock && stored.currentStock != *expectedStock) throw StockChangedError(stored.currentStock);
    const double newStock = stored.currentStock + change;
    // For example, a stock of 2 with a change of -3 gives -1 and is refused, and nothing is
    // written.
    if (newStock < 0 || !std::isfinite(newStock)) {
        throw AppError("Stock उपलब्ध नहीं है। Current Stock: " + formatNumber(stored.currentStock));
    }
    const int64_t date = clock::nowMicros();
    const std::string eventId = createSyncId("stock");
    // No stock change may stand without its ledger event.
    StockOperation operation;
    operation.label = "Stock adjustment of " + stored.name;
    // Only an increase gets a "+" prefix; a decrease keeps the minus of its own number text.
    operation.userLabel = operation.label + " (" + (change > 0 ? "+" : "") + formatNumber(change) + ")";
    operation.products.push_back(StockOperation::ProductWrite::stockOf(key, stored, newStock));
    operation.events.push_back({.id = eventId,
                                .eventId = eventId,
                                .userUid = product.userUid,
                                .companyId = product.companyId,
                                .productId = product.id,
                                .productName = stored.name,
                                .type = "manual_adjustment",
                                .reason = trimmedReason,
                                .oldStock = stored.currentStock,
                                .change = change,
                                .newStock = newStock,
                                .date = date});
    co_await apply(std::move(operation));
}

// Each planned change becomes one product write and one ledger event referencing the invoice. The
// caller sets the label, userLabel, bill and finish.
StockOperation StockService::_invoiceOperation(const std::vector<PlannedChange>& plan, const std::string& companyId,
                                               const std::string& uid, const std::string& invoiceSyncId,
                                               bool cancellation) {
    StockOperation operation;
    for (const PlannedChange& c : plan) {
        const char* type = "invoice_sale";
        const char* reason = "Final Invoice stock deduction";
        // A cancellation always returns stock. Otherwise a positive change means the bill's
        // quantity dropped, for example from 5 to 3, giving +2 as an edit return. A negative
        // change is a sale.
        if (cancellation) {
            type = "invoice_cancel_return";
            reason = "Final Invoice cancelled - stock returned";
        } else if (c.change > 0) {
            type = "invoice_edit_return";
            reason = "Final Invoice quantity reduced";
        }
        // The event ids are made in advance, so that the note names every key the operation writes.
        const std::string eventId = createSyncId("stock");
        operation.products.push_back(StockOperation::ProductWrite::stockOf(c.key, c.product, c.newStock));
        operation.events.push_back({.id = eventId,
                                    .eventId = eventId,
                                    .userUid = uid,
                                    .companyId = companyId,
                                    .productId = c.product.id,
                                    .productName = c.product.name,
                                    .type = type,
                                    .reason = reason,
                                    .referenceId = invoiceSyncId,
                                    .oldStock = c.oldStock,
                                    .change = c.change,
                                    .newStock = c.newStock,
                                    .date = clock::nowMicros()});
    }
    return operation;
}

// Stock moves by previous minus new quantity per product. For example, previous A 5 and new A 3, B
// 2 gives A +2 and B −2. Every product is found and checked before the first write, so a shortfall
// throws with nothing changed.
QCoro::Task<std::vector<AppliedStockItem>> StockService::syncInvoiceStock(std::string companyId, std::string uid,
                                                                          std::string invoiceSyncId,
                                                                          Value::List previousItems,
                                                                          Value::List newItems,
                                                                          PersistInvoice persistInvoice,
                                                                          std::optional<InvoiceCommit> commit) {
    auto turn = co_await stockTurn();
    if (trimText(invoiceSyncId).empty() || trimText(uid).empty() || trimText(companyId).empty()) {
        throw AppError("Invoice या Company की जानकारी अधूरी है।");
    }
    const auto previousTotals = _aggregateInvoiceItems(previousItems);
    const auto newTotals = _aggregateInvoiceItems(newItems);
    const auto totalOf = [](const std::vector<std::pair<std::string, double>>& totals, const std::string& id) {
        for (const auto& [pid, qty] : totals)
            if (pid == id) return qty;
        return 0.0;
    };
    std::vector<std::string> ids;
    // Previous ids come first, then new ones not already listed, so each product is planned once.
    for (const auto& [pid, qty] : previousTotals) ids.push_back(pid);
    for (const auto& [pid, qty] : newTotals)
        if (std::find(ids.begin(), ids.end(), pid) == ids.end()) ids.push_back(pid);

    nestra::Box& products = _productsBox();
    _ledgerBox();  // both boxes must be open before anything is written
    std::set<ProductRef> wanted;
    for (const std::string& id : ids) wanted.insert({companyId, id});
    const auto keys = _findProductKeys(uid, wanted);
    std::vector<PlannedChange> plan;
    for (const std::string& id : ids) {
        const auto found = keys.find({companyId, id});
        if (found == keys.end()) throw AppError("Product नहीं मिला (ID: " + id + ")। Stock Update नहीं किया गया।");
        const std::string& key = found->second;
        const Value stored = products.get(key);
        if (!stored.isMap()) throw AppError("Product Data गलत है। Stock Update नहीं किया गया।");
        const ProductModel product = ProductModel::fromMap(stored);
        const double previous = totalOf(previousTotals, id);
        const double next = totalOf(newTotals, id);
        const double change = previous - next;
        const double newStock = product.currentStock + change;
        // This check runs before the zero-change skip. A product whose stored stock is already
        // below zero therefore stops the bill even when its quantity is unchanged.
        if (newStock < 0 || !std::isfinite(newStock)) {
            throw AppError("Product \"" + product.name + "\" का Stock पर्याप्त नहीं है। Available: " +
                           formatNumber(product.currentStock) + ", Required: " + formatNumber(std::max(0.0, next - previous)));
        }
        // An unchanged product gets neither a write nor an event.
        if (change == 0) continue;
        plan.push_back({key, product, product.currentStock, change, newStock});
    }

    // The new totals are what the bill records as applied. The note's bill holds the same list, so
    // finishing can recognise the bill's own write.
    std::vector<AppliedStockItem> applied;
    for (const auto& [pid, qty] : newTotals) applied.push_back({pid, qty});
    // Named, not made in the co_await expression: g++ 12 relocates such temporaries bitwise.
    StockOperation operation = _invoiceOperation(plan, companyId, uid, invoiceSyncId, false);
    operation.label = commit ? commit->label : "Stock of invoice " + invoiceSyncId;
    if (commit) {
        operation.userLabel = commit->userLabel;
        // After the write lands, the bill should be "final" with these applied items; the note
        // uses this to tell whether the operation completed.
        operation.bill = StockNote::Bill{commit->key, commit->syncId, commit->updatedAt, "final",
                                         appliedStockItemsValue(applied)};
    }
    // The lambda captures persistInvoice and applied by reference, which holds because apply is
    // awaited before this coroutine returns.
    if (persistInvoice) operation.finish = [&]() -> QCoro::Task<void> { co_await persistInvoice(applied); };
    co_await apply(std::move(operation));
    co_return applied;
}

QCoro::Task<std::vector<AppliedStockItem>> StockService::cancelInvoiceStock(std::string companyId, std::string uid,
                                                                            std::string invoiceSyncId,
                                                                            Value::List appliedItems,
                                                                            MarkCancelled markCancelled,
                                                                            std::optional<InvoiceCommit> commit) {
    auto turn = co_await stockTurn();
    // A bill with nothing applied only gets its cancellation write: no note, no product write, no
    // ledger event.
    if (appliedItems.empty()) {
        if (markCancelled) co_await markCancelled();
        co_return std::vector<AppliedStockItem>{};
    }
    const auto totals = _aggregateInvoiceItems(appliedItems);
    nestra::Box& products = _productsBox();
    _ledgerBox();
    std::set<ProductRef> wanted;
    for (const auto& [id, total] : totals) wanted.insert({companyId, id});
    const auto keys = _findProductKeys(uid, wanted);
    std::vector<PlannedChange> plan;
    for (const auto& [id, total] : totals) {
        const auto found = keys.find({companyId, id});
        if (found == keys.end()) throw AppError("Cancel के लिए Product नहीं मिला (ID: " + id + ")।");
        const std::string& key = found->second;
        const Value stored = products.get(key);
        if (!stored.isMap()) throw AppError("Product Data गलत है।");
        const ProductModel product = ProductModel::fromMap(stored);
        // Cancelling only adds stock back. Aggregated totals are above zero, so just overflow
        // needs a check.
        const double newStock = product.currentStock + total;
        if (!std::isfinite(newStock)) throw AppError("Product की Quantity सही नहीं है।");
        plan.push_back({key, product, product.currentStock, total, newStock});
    }

    StockOperation operation = _invoiceOperation(plan, companyId, uid, invoiceSyncId, true);
    operation.label = commit ? commit->label : "Stock return of invoice " + invoiceSyncId;
    if (commit) {
        operation.userLabel = commit->userLabel;
        // A cancelled bill holds no applied items, matching the empty list returned.
        operation.bill = StockNote::Bill{commit->key, commit->syncId, commit->updatedAt, "cancelled", Value(Value::List{})};
    }
    if (markCancelled) operation.finish = [&]() -> QCoro::Task<void> { co_await markCancelled(); };
    co_await apply(std::move(operation));
    co_return std::vector<AppliedStockItem>{};
}

// A refusal is rethrown as the caller's error. A result of false with no refusal means the event
// was already stored.
QCoro::Task<bool> StockService::applyRemoteLedgerEvent(Value event, std::string uid, LedgerEventIds* storedIds) {
    std::vector<Value> one;
    one.push_back(std::move(event));
    const std::vector<RemoteEventOutcome> outcome = co_await applyRemoteLedgerEvents(std::move(one), std::move(uid), storedIds);
    if (outcome.front().refusal) std::rethrow_exception(outcome.front().refusal);
    co_return outcome.front().applied;
}

// Each event ends applied, refused (with its exception) or neither when it is already stored.
// Events run in order against a running stock per product. A refusal stops only its own event. All
// accepted events are written in one operation.
QCoro::Task<std::vector<StockService::RemoteEventOutcome>> StockService::applyRemoteLedgerEvents(
    std::vector<Value> events, std::string uid, LedgerEventIds* storedIds) {
    auto turn = co_await stockTurn();
    std::vector<RemoteEventOutcome> outcomes(events.size());
    // For many events, what a single one looks up by a walk is read once: the stored ids. Which
    // product an event leads to is looked up for all of them in one walk.
    const bool many = events.size() > 1;
    LedgerEventIds storedHere;
    // Only a batch reads every stored id at once. A single event uses hasLedgerEvent's walk
    // instead.
    if (!storedIds && many) {
        storedHere = ledgerEventIds();
        storedIds = &storedHere;
    }
    std::set<ProductRef> wanted;
    for (const Value& event : events) wanted.insert({textOrEmpty(event["companyId"]), textOrEmpty(event["productId"])});
    const std::map<ProductRef, std::string> productKeys = _findProductKeys(uid, wanted);
    const auto productKeyOf = [&](const std::string& companyId, const std::string& productId) {
        const auto found = productKeys.find({companyId, productId});
        return found == productKeys.end() ? std::string() : found->second;
    };
    nestra::Box& products = _productsBox();
    _ledgerBox();  // both boxes must be open before anything is written
    // The products that move, in the order first met: as stored, and their stock as the events
    // so far leave it.
    struct Moving {
        std::string key;
        ProductModel product;
        double stock = 0;
    };
    std::vector<Moving> moving;
    std::map<std::string, size_t> movingAt;
    StockOperation operation;
    LedgerEventIds appliedHere;
    LoopTurns turns;
    for (size_t i = 0; i < events.size(); ++i) {
        if (turns.due()) co_await turns.yield();
        const Value& event = events[i];
        try {
            const std::string eventId = trimText(textOrEmpty(event["eventId"]));
            const std::string userUid = textOrEmpty(event["userUid"]);
            const std::string companyId = textOrEmpty(event["companyId"]);
            const std::string productId = textOrEmpty(event["productId"]);
            const Value& changeValue = event["change"];
            double change = 0;
            if (changeValue.isNumber()) change = changeValue.asNumber();
            else if (changeValue.isString()) change = parseDecimal(changeValue.asString()).value_or(0);
            // The peer's id is prefixed to make the ledger key, so remote keys stay apart from the
            // ids made here.
            const std::string ledgerKey = "remote_" + eventId;
            // Besides the checks of the event's content, its id must make a storable key without
            // control characters (a peer's text becomes the key).
            if (eventId.empty() || userUid != uid || companyId.empty() || productId.empty() || change == 0 ||
                !std::isfinite(change) || !nestra::StoreKey(ledgerKey).isStorable() || hasControlCharacter(eventId)) {
                throw FormatError("Incoming Stock Event अधूरा या गलत है।");
            }
            // A duplicate within the batch or already in the ledger is skipped silently.
            if (appliedHere.contains(eventId) || (storedIds ? storedIds->contains(eventId) : hasLedgerEvent(eventId)))
                continue;
            const std::string key = productKeyOf(companyId, productId);
            if (key.empty()) throw AppError("Sync के लिए Product नहीं मिला (ID: " + productId + ")।");
            auto at = movingAt.find(key);
            if (at == movingAt.end()) {
                const Value storedValue = products.get(key);
                if (!storedValue.isMap()) throw AppError("Desktop Product Data गलत है।");
                ProductModel product = ProductModel::fromMap(storedValue);
                const double stock = product.currentStock;
                at = movingAt.emplace(key, moving.size()).first;
                moving.push_back({key, std::move(product), stock});
            }
            Moving& target = moving[at->second];
            // The running stock counts earlier events. For example, stock 10 with events -4 then
            // -7 gives 6, then -1, so the second is refused and the product ends at 6.
            const double newStock = target.stock + change;
            if (newStock < 0 || !std::isfinite(newStock)) {
                throw AppError("Desktop पर \"" + target.product.name + "\" का Stock पर्याप्त नहीं है। Available: " +
                               formatNumber(target.stock) + ", बदलाव: " + formatNumber(change));
            }
            const auto textOr = [&](const char* field, const char* fallback) {
                const Value& v = event[field];
                return v.isNull() ? std::string(fallback) : textForm(v);
            };
            // syncEligible false marks the event as received, and received keeps the peer's own
            // figures beside the ones computed here.
            operation.events.push_back(
                {.id = ledgerKey,
                 .eventId = eventId,
                 .syncEligible = false,
                 .userUid = uid,
                 .companyId = companyId,
                 .productId = productId,
                 .productName = target.product.name,
                 .type = textOr("type", "synced_stock_change"),
                 .reason = textOr("reason", "Synced from paired device"),
                 .referenceId = textOr("referenceId", ""),
                 .oldStock = target.stock,
                 .change = change,
                 .newStock = newStock,
                 .date = clock::nowMicros(),
                 .received = StockLedgerEvent::Received{event["oldStock"], event["newStock"],
                                                        event["date"].isNull() ? Value() : Value(textForm(event["date"]))}});
            target.stock = newStock;
            appliedHere.insert(eventId);
            outcomes[i].applied = true;
        } catch (const std::exception&) {
            outcomes[i].refusal = std::current_exception();
        }
    }
    // When no event was accepted, nothing is written and no note is taken.
    if (operation.events.empty()) co_return outcomes;

    operation.label = operation.events.size() == 1
                          ? "Stock event " + operation.events.front().eventId + " from a paired device"
                          : std::to_string(operation.events.size()) + " stock events from a paired device";
    operation.products.reserve(moving.size());
    // Each moving product is written once, with the stock all of its accepted events leave.
    for (const Moving& m : moving) operation.products.push_back(StockOperation::ProductWrite::stockOf(m.key, m.product, m.stock));
    co_await apply(std::move(operation));
    // The caller's id set grows only after apply succeeded; a failed apply leaves it untouched.
    if (storedIds) storedIds->insert(appliedHere.begin(), appliedHere.end());
    co_return outcomes;
}

// Walks the whole ledger; a blank id is never found.
bool StockService::hasLedgerEvent(std::string_view eventId) {
    const std::string id = trimText(eventId);
    if (id.empty()) return false;
    for (const Value& v : _ledgerBox().values()) {
        if (v.isMap() && textEquals(v["eventId"], eventId)) return true;
    }
    return false;
}

// Collects the text form of every stored eventId, skipping empty ones, in one walk that a whole
// batch can share.
LedgerEventIds StockService::ledgerEventIds() {
    LedgerEventIds ids;
    for (const Value& v : _ledgerBox().values()) {
        if (!v.isMap() || v["eventId"].isNull()) continue;
        std::string id = textForm(v["eventId"]);
        if (!id.empty()) ids.insert(std::move(id));
    }
    return ids;
}

// A DateTime gives its micros, and a string is parsed by the reader. Null gives nothing, and
// anything else is parsed from its text form. An unreadable text also gives nothing.
std::optional<int64_t> readLedgerDate(const Value& date, IsoDateTimeReader& read) {
    if (date.isDateTime()) return date.asDateTime().micros;
    if (date.isString()) return read(date.asString());
    if (date.isNull()) return std::nullopt;
    return read(textForm(date));
}

// Keeps only events of this owner and company and sorts them newest first. The sort is stable, so
// equal dates keep the box's order. A missing or unreadable date sorts as local 2000-01-01.
std::vector<LedgerEntry> StockService::companyLedger(std::string_view companyId, std::string_view uid) {
    std::vector<LedgerEntry> entries;
    IsoDateTimeReader readDate;
    for (const Value& v : _ledgerBox().values()) {
        if (!v.isMap() || !textEquals(v["userUid"], uid) || !textEquals(v["companyId"], companyId)) continue;
        entries.push_back({v, readLedgerDate(v["date"], readDate)});
    }
    const int64_t fallback = localDateMicros(2000, 1, 1);
    std::stable_sort(entries.begin(), entries.end(), [fallback](const LedgerEntry& a, const LedgerEntry& b) {
        return a.date.value_or(fallback) > b.date.value_or(fallback);
    });
    return entries;
}

// The same events in the same order, without their read dates.
std::vector<Value> StockService::getCompanyLedger(std::string_view companyId, std::string_view uid) {
    std::vector<LedgerEntry> entries = companyLedger(companyId, uid);
    std::vector<Value> out;
    out.reserve(entries.size());
    for (LedgerEntry& e : entries) out.push_back(std::move(e.event));
    return out;
}

}  // namespace quorvane
