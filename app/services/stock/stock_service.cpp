#include "services/stock/stock_service.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <utility>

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
    return !v.isNull() && textForm(v) == text;
}

Value ledgerEvent(const std::string& eventId, const std::string& uid, const std::string& companyId,
                  const std::string& productId, const std::string& productName, const char* type,
                  const std::string& reason, const std::string& referenceId, double oldStock, double change,
                  double newStock, int64_t date) {
    Value::Map m;
    m.set("id", Value(eventId));
    m.set("eventId", Value(eventId));
    m.set("syncEligible", Value(true));
    m.set("userUid", Value(uid));
    m.set("companyId", Value(companyId));
    m.set("productId", Value(productId));
    m.set("productName", Value(productName));
    m.set("type", Value(type));
    m.set("reason", Value(reason));
    m.set("referenceId", Value(referenceId));
    m.set("oldStock", Value(oldStock));
    m.set("change", Value(change));
    m.set("newStock", Value(newStock));
    m.set("date", Value(formatIsoLocal(date)));
    return Value(std::move(m));
}

Value withStock(const ProductModel& product, double stock) {
    return product.copyWith({.currentStock = stock, .touchUpdatedAt = false}).toMap();
}

}  // namespace

std::string StockService::createSyncId(std::string_view prefix) {
    std::string id(prefix);
    id += '_';
    id += std::to_string(clock::nowMicros());
    id += '_';
    id += secureRandom::hexDigits(16);
    return id;
}

nestra::Box& StockService::_productsBox() { return _engine.box("productsBox"); }
nestra::Box& StockService::_ledgerBox() { return _engine.box("stockLedgerBox"); }

std::string StockService::_findProductKey(const ProductModel& product) {
    return _findProductKeyById(product.companyId, product.id, product.userUid);
}

std::string StockService::_findProductKeyById(std::string_view companyId, std::string_view productId,
                                              std::string_view uid) {
    nestra::Box& box = _productsBox();
    const size_t n = box.length();
    for (size_t i = 0; i < n; ++i) {
        const Value v = box.getAt(i);
        if (v.isMap() && textEquals(v["id"], productId) && textEquals(v["userUid"], uid) &&
            textEquals(v["companyId"], companyId)) {
            return box.keyAt(i).toString();
        }
    }
    return {};
}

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
            if (!std::isfinite(it->second)) throw AppError("Product की Quantity सही नहीं है।");
        }
    }
    return totals;
}

StockChangedError::StockChangedError(double currentStock)
    : StateError("Stock इस बीच बदल गया है, इसलिए Stock नहीं बदला गया। Current Stock: " + formatNumber(currentStock)),
      _currentStock(currentStock) {}

QCoro::Task<void> StockService::adjustStock(ProductModel product, std::string reason, double change) {
    co_await _adjust(std::move(product), std::move(reason), change, std::nullopt);
}

QCoro::Task<void> StockService::adjustStockFrom(ProductModel product, std::string reason, double expectedStock,
                                                double change) {
    co_await _adjust(std::move(product), std::move(reason), change, expectedStock);
}

QCoro::Task<AsyncQueue::Turn> StockService::stockTurn() {
    auto turn = co_await writeQueue().acquire();
    co_await _notes.prepare();
    co_return turn;
}

QCoro::Task<std::vector<FinishedNote>> StockService::finishUnfinishedOperations() {
    auto turn = co_await writeQueue().acquire();
    co_return co_await _notes.finishAll();
}

QCoro::Task<void> StockService::_adjust(ProductModel product, std::string reason, double change,
                                        std::optional<double> expectedStock) {
    auto turn = co_await stockTurn();
    if (change == 0 || !std::isfinite(change)) throw AppError("Stock Quantity शून्य नहीं हो सकती।");
    const std::string trimmedReason = trimText(reason);
    if (trimmedReason.empty()) throw AppError("Stock बदलने का कारण लिखें।");
    const std::string key = _findProductKey(product);
    if (key.empty()) throw AppError("Product नहीं मिला।");
    nestra::Box& products = _productsBox();
    nestra::Box& ledger = _ledgerBox();
    const Value storedValue = products.get(key);
    if (!storedValue.isMap()) throw AppError("Product Data गलत है।");
    const ProductModel stored = ProductModel::fromMap(storedValue);
    if (expectedStock && stored.currentStock != *expectedStock) throw StockChangedError(stored.currentStock);
    const double newStock = stored.currentStock + change;
    if (newStock < 0 || !std::isfinite(newStock)) {
        throw AppError("Stock उपलब्ध नहीं है। Current Stock: " + formatNumber(stored.currentStock));
    }
    const int64_t date = clock::nowMicros();
    const std::string eventId = createSyncId("stock");
    StockNote note;
    note.label = "Stock adjustment of " + stored.name;
    note.userLabel = note.label + " (" + (change > 0 ? "+" : "") + formatNumber(change) + ")";
    note.products.push_back({key, stored.name, stored.currentStock, newStock});
    note.events.push_back(eventId);
    const Value event = ledgerEvent(eventId, product.userUid, product.companyId, product.id, stored.name,
                                    "manual_adjustment", trimmedReason, "", stored.currentStock, change, newStock, date);
    // No stock change may stand without its ledger event.
    std::function<QCoro::Task<void>()> writes = [&]() -> QCoro::Task<void> {
        co_await products.put(key, withStock(stored, newStock));
        co_await ledger.put(eventId, event);
    };
    co_await _notes.run(std::move(note), std::move(writes));
}

QCoro::Task<void> StockService::_applyInvoiceChanges(std::vector<PlannedChange> plan, std::string companyId,
                                                     std::string uid, std::string invoiceSyncId, bool cancellation,
                                                     std::optional<StockNote::Bill> bill, std::string label,
                                                     std::string userLabel, std::function<QCoro::Task<void>()> finish) {
    if (plan.empty()) {
        // No stock moves: the caller's one write needs no note.
        if (finish) co_await finish();
        co_return;
    }
    nestra::Box& products = _productsBox();
    nestra::Box& ledger = _ledgerBox();
    // The event ids are made in advance, so that the note names every key the operation writes.
    StockNote note;
    note.label = std::move(label);
    note.userLabel = std::move(userLabel);
    note.bill = std::move(bill);
    std::vector<std::string> eventIds;
    for (const PlannedChange& c : plan) {
        eventIds.push_back(createSyncId("stock"));
        note.products.push_back({c.key, c.product.name, c.oldStock, c.newStock});
        note.events.push_back(eventIds.back());
    }
    std::function<QCoro::Task<void>()> writes = [&]() -> QCoro::Task<void> {
        for (size_t i = 0; i < plan.size(); ++i) {
            const PlannedChange& c = plan[i];
            const int64_t date = clock::nowMicros();
            co_await products.put(c.key, withStock(c.product, c.newStock));
            const char* type = "invoice_sale";
            const char* reason = "Final Invoice stock deduction";
            if (cancellation) {
                type = "invoice_cancel_return";
                reason = "Final Invoice cancelled - stock returned";
            } else if (c.change > 0) {
                type = "invoice_edit_return";
                reason = "Final Invoice quantity reduced";
            }
            co_await ledger.put(eventIds[i], ledgerEvent(eventIds[i], uid, companyId, c.product.id, c.product.name, type,
                                                         reason, invoiceSyncId, c.oldStock, c.change, c.newStock, date));
        }
        if (finish) co_await finish();
    };
    co_await _notes.run(std::move(note), std::move(writes));
}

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
    for (const auto& [pid, qty] : previousTotals) ids.push_back(pid);
    for (const auto& [pid, qty] : newTotals)
        if (std::find(ids.begin(), ids.end(), pid) == ids.end()) ids.push_back(pid);

    nestra::Box& products = _productsBox();
    _ledgerBox();  // both boxes must be open before anything is written
    std::vector<PlannedChange> plan;
    for (const std::string& id : ids) {
        const std::string key = _findProductKeyById(companyId, id, uid);
        if (key.empty()) throw AppError("Product नहीं मिला (ID: " + id + ")। Stock Update नहीं किया गया।");
        const Value stored = products.get(key);
        if (!stored.isMap()) throw AppError("Product Data गलत है। Stock Update नहीं किया गया।");
        const ProductModel product = ProductModel::fromMap(stored);
        const double previous = totalOf(previousTotals, id);
        const double next = totalOf(newTotals, id);
        const double change = previous - next;
        const double newStock = product.currentStock + change;
        if (newStock < 0 || !std::isfinite(newStock)) {
            throw AppError("Product \"" + product.name + "\" का Stock पर्याप्त नहीं है। Available: " +
                           formatNumber(product.currentStock) + ", Required: " + formatNumber(std::max(0.0, next - previous)));
        }
        if (change == 0) continue;
        plan.push_back({key, product, product.currentStock, change, newStock});
    }

    std::vector<AppliedStockItem> applied;
    for (const auto& [pid, qty] : newTotals) applied.push_back({pid, qty});
    std::optional<StockNote::Bill> bill;
    if (commit) bill = StockNote::Bill{commit->key, commit->syncId, commit->updatedAt, "final", appliedStockItemsValue(applied)};
    std::function<QCoro::Task<void>()> finish;
    if (persistInvoice) finish = [&]() -> QCoro::Task<void> { co_await persistInvoice(applied); };
    // Named, not made in the co_await expression: g++ 12 relocates such temporaries bitwise.
    std::string label = commit ? commit->label : "Stock of invoice " + invoiceSyncId;
    std::string userLabel = commit ? commit->userLabel : "";
    co_await _applyInvoiceChanges(std::move(plan), companyId, uid, invoiceSyncId, false, std::move(bill),
                                  std::move(label), std::move(userLabel), std::move(finish));
    co_return applied;
}

QCoro::Task<std::vector<AppliedStockItem>> StockService::cancelInvoiceStock(std::string companyId, std::string uid,
                                                                            std::string invoiceSyncId,
                                                                            Value::List appliedItems,
                                                                            MarkCancelled markCancelled,
                                                                            std::optional<InvoiceCommit> commit) {
    auto turn = co_await stockTurn();
    if (appliedItems.empty()) {
        if (markCancelled) co_await markCancelled();
        co_return std::vector<AppliedStockItem>{};
    }
    const auto totals = _aggregateInvoiceItems(appliedItems);
    nestra::Box& products = _productsBox();
    _ledgerBox();
    std::vector<PlannedChange> plan;
    for (const auto& [id, total] : totals) {
        const std::string key = _findProductKeyById(companyId, id, uid);
        if (key.empty()) throw AppError("Cancel के लिए Product नहीं मिला (ID: " + id + ")।");
        const Value stored = products.get(key);
        if (!stored.isMap()) throw AppError("Product Data गलत है।");
        const ProductModel product = ProductModel::fromMap(stored);
        const double newStock = product.currentStock + total;
        if (!std::isfinite(newStock)) throw AppError("Product की Quantity सही नहीं है।");
        plan.push_back({key, product, product.currentStock, total, newStock});
    }

    std::optional<StockNote::Bill> bill;
    if (commit) bill = StockNote::Bill{commit->key, commit->syncId, commit->updatedAt, "cancelled", Value(Value::List{})};
    std::function<QCoro::Task<void>()> finish;
    if (markCancelled) finish = [&]() -> QCoro::Task<void> { co_await markCancelled(); };
    std::string label = commit ? commit->label : "Stock return of invoice " + invoiceSyncId;
    std::string userLabel = commit ? commit->userLabel : "";
    co_await _applyInvoiceChanges(std::move(plan), companyId, uid, invoiceSyncId, true, std::move(bill),
                                  std::move(label), std::move(userLabel), std::move(finish));
    co_return std::vector<AppliedStockItem>{};
}

QCoro::Task<bool> StockService::applyRemoteLedgerEvent(Value event, std::string uid, LedgerEventIds* storedIds) {
    std::vector<Value> one;
    one.push_back(std::move(event));
    const std::vector<RemoteEventOutcome> outcome = co_await applyRemoteLedgerEvents(std::move(one), std::move(uid), storedIds);
    if (outcome.front().refusal) std::rethrow_exception(outcome.front().refusal);
    co_return outcome.front().applied;
}

QCoro::Task<std::vector<StockService::RemoteEventOutcome>> StockService::applyRemoteLedgerEvents(
    std::vector<Value> events, std::string uid, LedgerEventIds* storedIds) {
    auto turn = co_await stockTurn();
    std::vector<RemoteEventOutcome> outcomes(events.size());
    // For many events, what a single one looks up by a walk is read once: the stored ids and
    // which product an id leads to (the first in the box's order, as the walk finds it).
    const bool many = events.size() > 1;
    LedgerEventIds storedHere;
    if (!storedIds && many) {
        storedHere = ledgerEventIds();
        storedIds = &storedHere;
    }
    std::map<std::pair<std::string, std::string>, std::string> productKeys;
    if (many) {
        nestra::Box& box = _productsBox();
        const size_t n = box.length();
        for (size_t i = 0; i < n; ++i) {
            const Value v = box.getAt(i);
            if (!v.isMap() || !textEquals(v["userUid"], uid) || v["companyId"].isNull() || v["id"].isNull()) continue;
            productKeys.emplace(std::make_pair(textForm(v["companyId"]), textForm(v["id"])), box.keyAt(i).toString());
        }
    }
    const auto productKeyOf = [&](const std::string& companyId, const std::string& productId) {
        if (!many) return _findProductKeyById(companyId, productId, uid);
        const auto found = productKeys.find({companyId, productId});
        return found == productKeys.end() ? std::string() : found->second;
    };
    nestra::Box& products = _productsBox();
    nestra::Box& ledger = _ledgerBox();
    // The products that move, in the order first met: as stored, and their stock as the events
    // so far leave it.
    struct Moving {
        std::string key;
        ProductModel product;
        double stock = 0;
    };
    std::vector<Moving> moving;
    std::map<std::string, size_t> movingAt;
    std::vector<std::pair<nestra::StoreKey, Value>> eventWrites;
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
            const std::string ledgerKey = "remote_" + eventId;
            // Besides the checks of the event's content, its id must make a storable key without
            // control characters (a peer's text becomes the key).
            if (eventId.empty() || userUid != uid || companyId.empty() || productId.empty() || change == 0 ||
                !std::isfinite(change) || !nestra::StoreKey(ledgerKey).isStorable() || hasControlCharacter(eventId)) {
                throw FormatError("Incoming Stock Event अधूरा या गलत है।");
            }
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
            const double newStock = target.stock + change;
            if (newStock < 0 || !std::isfinite(newStock)) {
                throw AppError("Desktop पर \"" + target.product.name + "\" का Stock पर्याप्त नहीं है। Available: " +
                               formatNumber(target.stock) + ", बदलाव: " + formatNumber(change));
            }
            const auto textOr = [&](const char* field, const char* fallback) {
                const Value& v = event[field];
                return v.isNull() ? std::string(fallback) : textForm(v);
            };
            Value::Map m;
            m.reserve(18);
            m.set("id", Value(ledgerKey));
            m.set("eventId", Value(eventId));
            m.set("syncEligible", Value(false));
            m.set("syncOrigin", Value("remote"));
            m.set("userUid", Value(uid));
            m.set("companyId", Value(companyId));
            m.set("productId", Value(productId));
            m.set("productName", Value(target.product.name));
            m.set("type", Value(textOr("type", "synced_stock_change")));
            m.set("reason", Value(textOr("reason", "Synced from paired device")));
            m.set("referenceId", Value(textOr("referenceId", "")));
            m.set("oldStock", Value(target.stock));
            m.set("change", Value(change));
            m.set("newStock", Value(newStock));
            m.set("sourceOldStock", event["oldStock"]);
            m.set("sourceNewStock", event["newStock"]);
            m.set("sourceDate", event["date"].isNull() ? Value() : Value(textForm(event["date"])));
            m.set("date", Value(formatIsoLocal(clock::nowMicros())));
            target.stock = newStock;
            eventWrites.emplace_back(ledgerKey, _texts.share(Value(std::move(m))));
            appliedHere.insert(eventId);
            outcomes[i].applied = true;
        } catch (const std::exception&) {
            outcomes[i].refusal = std::current_exception();
        }
    }
    if (eventWrites.empty()) co_return outcomes;

    StockNote note;
    note.label = eventWrites.size() == 1
                     ? "Stock event " + textOrEmpty(eventWrites.front().second["eventId"]) + " from a paired device"
                     : std::to_string(eventWrites.size()) + " stock events from a paired device";
    std::vector<std::pair<nestra::StoreKey, Value>> productWrites;
    for (const Moving& m : moving) {
        note.products.push_back({m.key, m.product.name, m.product.currentStock, m.stock});
        productWrites.emplace_back(m.key, _texts.share(withStock(m.product, m.stock)));
    }
    for (const auto& [key, event] : eventWrites) note.events.push_back(key.asString());
    std::function<QCoro::Task<void>()> writes = [&]() -> QCoro::Task<void> {
        // Both issued before either is awaited: they share one sync.
        std::vector<nestra::Future<void>> both;
        both.push_back(products.putAll(std::move(productWrites)));
        both.push_back(ledger.putAll(std::move(eventWrites)));
        co_await awaitWrites(std::move(both));
    };
    co_await _notes.run(std::move(note), std::move(writes));
    if (storedIds) storedIds->insert(appliedHere.begin(), appliedHere.end());
    co_return outcomes;
}

bool StockService::hasLedgerEvent(std::string_view eventId) {
    const std::string id = trimText(eventId);
    if (id.empty()) return false;
    for (const Value& v : _ledgerBox().values()) {
        if (v.isMap() && textEquals(v["eventId"], eventId)) return true;
    }
    return false;
}

LedgerEventIds StockService::ledgerEventIds() {
    LedgerEventIds ids;
    for (const Value& v : _ledgerBox().values()) {
        if (!v.isMap() || v["eventId"].isNull()) continue;
        std::string id = textForm(v["eventId"]);
        if (!id.empty()) ids.insert(std::move(id));
    }
    return ids;
}

std::optional<int64_t> readLedgerDate(const Value& date, IsoDateTimeReader& read) {
    if (date.isDateTime()) return date.asDateTime().micros;
    if (date.isString()) return read(date.asString());
    if (date.isNull()) return std::nullopt;
    return read(textForm(date));
}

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

std::vector<Value> StockService::getCompanyLedger(std::string_view companyId, std::string_view uid) {
    std::vector<LedgerEntry> entries = companyLedger(companyId, uid);
    std::vector<Value> out;
    out.reserve(entries.size());
    for (LedgerEntry& e : entries) out.push_back(std::move(e.event));
    return out;
}

}  // namespace quorvane
