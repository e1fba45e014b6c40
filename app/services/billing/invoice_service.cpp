/*
 * Carries out the invoice actions on the invoices box: saving the form, converting to a tax
 * invoice, confirming a final bill, cancelling it, and soft-deleting it. Each action first takes a
 * turn from _queue, so actions run one at a time. It then rereads the record through _storedFor,
 * which checks that the key still exists and the syncId still matches the ref. Plain edits write
 * at once through _write. Actions that touch stock pass the stock service a callback that builds
 * the final record, together with an InvoiceCommit describing that write, so the record write
 * becomes the stock operation's last step.
 */
#include "services/billing/invoice_service.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "nestra.h"
#include "util/clock.h"
#include "util/date_time.h"
#include "util/errors.h"
#include "util/log.h"
#include "util/text.h"
#include "util/value_text.h"

namespace quorvane {

using nestra::Value;

namespace {

std::string syncIdOf(const Value& record) {
    const Value& v = record["syncId"];
    // A missing syncId and a blank one both give "", which _storedFor treats as having no identity
    // to check.
    return v.isNull() ? std::string() : trimText(textForm(v));
}

Value listOf(const std::vector<AppliedStockItem>& items) { return appliedStockItemsValue(items); }

// The bill write that ends a stock operation, as the stock service is told it in advance. The
// user's name of it gives the bill as the home screen lists it: its number and party.
InvoiceCommit commitOf(const InvoiceRef& ref, const std::string& syncId, const std::string& updatedAt,
                       const char* action, const char* userAction, const Value& record) {
    const std::string number = textOrEmpty(record["invoiceNo"]);
    const std::string customer = trimText(textOrEmpty(record["customerName"]));
    // Example: invoiceNo "12" and customerName " X " with the Cancel Bill texts give "Cancel Bill
    // of invoice 12" and "Cancel Bill of bill #12 (X)"; a blank name uses kWalkInCustomer instead
    // of X.
    const std::string party = customer.empty() ? kWalkInCustomer : customer;
    return InvoiceCommit{ref.key, syncId, updatedAt, std::string(action) + " of invoice " + number,
                         std::string(userAction) + " #" + number + " (" + party + ")"};
}

}  // namespace

InvoiceService::InvoiceService(nestra::Nestra& engine, InvoiceStock stock)
    : _engine(engine), _stock(std::move(stock)) {}

nestra::Box& InvoiceService::box() const { return _engine.box(kInvoicesBox); }

std::string InvoiceService::_now() const { return formatIsoLocal(clock::nowMicros()); }

std::optional<InvoiceRef> InvoiceService::refAt(size_t position) const {
    nestra::Box& b = box();
    // A position past the end gives none instead of throwing; a non-map value gives an empty
    // syncId, which later turns off the replacement check.
    if (position >= b.length()) return std::nullopt;
    const Value v = b.getAt(position);
    return InvoiceRef{position, b.keyAt(position), v.isMap() ? syncIdOf(v) : std::string()};
}

Value InvoiceService::_storedFor(const InvoiceRef& ref) const {
    nestra::Box& b = box();
    // A record removed since the ref was taken raises kInvoiceGoneMessage.
    if (!b.containsKey(ref.key)) throw StateError(kInvoiceGoneMessage);
    Value stored = b.get(ref.key);
    // A non-empty syncId that no longer matches means another record now sits under this key, so
    // the action refuses instead of overwriting it.
    if (!ref.syncId.empty() && stored.isMap() && syncIdOf(stored) != ref.syncId) {
        throw StateError(kInvoiceReplacedMessage);
    }
    return stored;
}

Value InvoiceService::recordAt(const InvoiceRef& ref) const { return _storedFor(ref); }

Value InvoiceService::actionableRecord(const InvoiceRef& ref) const {
    Value stored = _storedFor(ref);
    // Actions need a map that is not soft-deleted, whereas recordAt returns whatever is stored.
    if (!stored.isMap()) throw AppError(kRecordMissingMessage);
    if (isDeletedRecord(stored)) throw StateError(kInvoiceGoneMessage);
    return stored;
}

QCoro::Task<void> InvoiceService::_write(InvoiceRef ref, Value::Map record) {
    // The returned value is not used; the call is there only to throw when the record went away or
    // was replaced.
    _storedFor(ref);  // nothing waits between this check and the write's change in memory
    co_await box().put(ref.key, Value(std::move(record)));
}

std::string InvoiceService::nextInvoiceNo(std::string_view uid) const {
    // With no user, "1" is returned without reading the box.
    if (uid.empty()) return "1";
    try {
        int64_t largest = 0;
        for (const Value& v : box().values()) {
            // Only map records of this user count. Soft-deleted records are not excluded, so their
            // numbers are not handed out again.
            if (!v.isMap() || textOrEmpty(v["userUid"]) != uid) continue;
            if (auto n = invoiceNumberOf(v); n && *n > largest) largest = *n;
        }
        // A number at the top of the range has no successor; the walk then counts as failed.
        if (largest == INT64_MAX) throw AppError("invoice number out of range");
        // Example: stored numbers 3, 7 and 5 give "8"; no numbered records give "1".
        return std::to_string(largest + 1);
    } catch (const std::exception& e) {
        log::line(std::string("Invoice number generation error: ") + e.what());
        return "1";
    }
}

QCoro::Task<void> InvoiceService::save(SaveRequest request) {
    // The turn is a local of the coroutine and is held until it ends, including the whole stock
    // operation awaited at the end.
    auto turn = co_await _queue.acquire();
    // Both checks run after the turn is taken and before anything is read or written.
    if (request.form.items.empty()) throw ArgumentError(kNoItemsMessage);
    if (trimText(request.uid).empty()) throw AppError(kNoUserMessage);
    const Value& start = request.startingMap;
    std::string syncId = syncIdOf(start);
    // An existing record keeps its syncId and createdAt, so an edit stays the same record for
    // sync; a new one gets a fresh "inv" id, and its createdAt equals its updatedAt.
    if (syncId.empty()) syncId = _stock.createSyncId("inv");
    const std::string now = _now();
    const std::string createdAt = start["createdAt"].isNull() ? now : textForm(start["createdAt"]);
    Value::Map record = buildFormRecord(request.form, request.uid, request.companyId, syncId, createdAt, now);

    if (!request.target) {
        co_await box().add(Value(std::move(record)));
        co_return;
    }
    const InvoiceRef ref = *request.target;
    const Value stored = _storedFor(ref);
    // Cancelled bills cannot be edited; anything other than a final bill with stock applied is
    // simply overwritten.
    if (stored.isMap() && isCancelledBill(stored)) throw AppError(kCancelledEditMessage);
    if (!(stored.isMap() && isFinalBill(stored) && hasStockApplied(stored))) {
        co_await _write(ref, std::move(record));
        co_return;
    }
    // A final bill: the stock follows the new lines, and the record write is the stock
    // operation's last step, so a failed write leaves stock as it was.
    Value::List previous = mapEntriesOf(stored, "stockAppliedItems");
    Value::List lines = record.get("items").asList();
    const Value& appliedAt = stored["stockAppliedAt"];
    // The original stockAppliedAt is kept across edits; only a final bill that lacks it gets now.
    const std::string stockAppliedAt = appliedAt.isNull() ? now : textForm(appliedAt);
    // The callback is built outside the co_await expression and holds the record as a Value:
    // g++ 12 relocates temporaries of a co_await expression bitwise, which breaks a captured map.
    InvoiceStock::PersistInvoice persist =
        [this, ref, base = Value(std::move(record)), stockAppliedAt](std::vector<AppliedStockItem> applied) {
            // The callback receives the applied items from the stock service and marks the copy
            // final with them; _write checks the ref again at that moment.
            Value::Map final = base.asMap();
            final.set("billingStatus", Value("final"));
            final.set("stockApplied", Value(true));
            final.set("stockAppliedItems", listOf(applied));
            final.set("stockAppliedAt", Value(stockAppliedAt));
            return _write(ref, std::move(final));
        };
    // The commit names the bill by its stored number and party, not by the edited ones.
    InvoiceCommit commit = commitOf(ref, syncId, now, "Saving final bill", "Saving final bill", stored);
    co_await _stock.syncInvoiceStock(request.companyId, request.uid, syncId, std::move(previous), std::move(lines),
                                     std::move(persist), std::move(commit));
}

QCoro::Task<bool> InvoiceService::convertToTaxInvoice(InvoiceRef ref, std::string companyId) {
    auto turn = co_await _queue.acquire();
    const Value stored = actionableRecord(ref);
    // A record that is already a tax invoice returns false and writes nothing.
    if (!stored["type"].isNull() && textForm(stored["type"]) == kTaxInvoiceType) co_return false;
    if (auto refusal = convertRefusal(stored)) throw StateError(*refusal);
    Value::Map m = stored.asMap();
    // A missing syncId is created so the converted record has an identity; the type change is
    // written without touching stock.
    if (m.get("syncId").isNull()) m.set("syncId", Value(_stock.createSyncId("inv")));
    m.set("companyId", Value(companyId));
    m.set("updatedAt", Value(_now()));
    m.set("type", Value(kTaxInvoiceType));
    co_await _write(ref, std::move(m));
    co_return true;
}

std::optional<std::string> InvoiceService::confirmRefusal(const Value& record) {
    if (hasStockApplied(record) || isCancelledBill(record)) return std::string(kAlreadyFinalMessage);
    return std::nullopt;
}

std::optional<std::string> InvoiceService::cancelRefusal(const Value& record) {
    if (isCancelledBill(record) || !hasStockApplied(record)) return std::string(kNotCancellableMessage);
    return std::nullopt;
}

std::optional<std::string> InvoiceService::convertRefusal(const Value& record) {
    if (isCancelledBill(record)) return std::string(kCancelledConvertMessage);
    return std::nullopt;
}

QCoro::Task<void> InvoiceService::confirmFinal(InvoiceRef ref, std::string uid, std::string companyId) {
    auto turn = co_await _queue.acquire();
    const Value stored = actionableRecord(ref);
    if (auto refusal = confirmRefusal(stored)) throw StateError(*refusal);
    // One time for the whole confirmation: the bill's write stores it, and the stock service is
    // told it to recognise that write after a kill.
    const std::string now = _now();
    Value::Map copy = stored.asMap();
    if (copy.get("syncId").isNull()) copy.set("syncId", Value(_stock.createSyncId("inv")));
    copy.set("companyId", Value(companyId));
    copy.set("updatedAt", Value(now));
    // This throws after the copy is built but before anything is written or the stock service is
    // called.
    if (uid.empty() || companyId.empty()) throw AppError(kMissingIdsMessage);
    // The lines come from the stored items; the previous list passed below is empty because
    // nothing has been applied yet.
    Value::List lines = mapEntriesOf(stored, "items");
    const std::string syncId = textForm(copy.get("syncId"));
    InvoiceStock::PersistInvoice persist =
        [this, ref, now, base = Value(std::move(copy))](std::vector<AppliedStockItem> applied) -> QCoro::Task<void> {
            // In the stock service's turn: a record confirmed, cancelled or deleted meanwhile (by
            // a peer's merge) refuses, and the stock service takes its deduction back.
            if (auto refusal = confirmRefusal(actionableRecord(ref))) throw StateError(*refusal);
            Value::Map final = base.asMap();
            final.set("billingStatus", Value("final"));
            final.set("stockApplied", Value(true));
            final.set("stockAppliedItems", listOf(applied));
            final.set("stockAppliedAt", Value(now));
            final.set("updatedAt", Value(now));
            return _write(ref, std::move(final));
        };
    InvoiceCommit commit = commitOf(ref, syncId, now, "Final Bill Confirm", "Final Bill Confirm of bill", stored);
    co_await _stock.syncInvoiceStock(companyId, uid, syncId, {}, std::move(lines), std::move(persist), std::move(commit));
}

QCoro::Task<void> InvoiceService::cancelBill(InvoiceRef ref, std::string uid, std::string companyId) {
    auto turn = co_await _queue.acquire();
    const Value stored = actionableRecord(ref);
    if (auto refusal = cancelRefusal(stored)) throw StateError(*refusal);
    const std::string now = _now();
    Value::Map copy = stored.asMap();
    if (copy.get("syncId").isNull()) copy.set("syncId", Value(_stock.createSyncId("inv")));
    copy.set("companyId", Value(companyId));
    copy.set("updatedAt", Value(now));
    // The items given out at confirmation go to cancelInvoiceStock together with mark, which
    // writes the record as cancelled with an empty applied list.
    Value::List applied = mapEntriesOf(stored, "stockAppliedItems");
    const std::string syncId = textForm(copy.get("syncId"));
    InvoiceStock::MarkCancelled mark = [this, ref, now, base = Value(std::move(copy))]() -> QCoro::Task<void> {
        // Checked again in the stock service's turn, as in confirmFinal: a record cancelled or
        // deleted meanwhile refuses.
        if (auto refusal = cancelRefusal(actionableRecord(ref))) throw StateError(*refusal);
        Value::Map cancelled = base.asMap();
        cancelled.set("billingStatus", Value("cancelled"));
        cancelled.set("stockApplied", Value(false));
        cancelled.set("stockAppliedItems", Value(Value::List{}));
        cancelled.set("cancelledAt", Value(now));
        cancelled.set("updatedAt", Value(now));
        return _write(ref, std::move(cancelled));
    };
    InvoiceCommit commit = commitOf(ref, syncId, now, "Cancel Bill", "Cancel Bill of bill", stored);
    co_await _stock.cancelInvoiceStock(companyId, uid, syncId, std::move(applied), std::move(mark), std::move(commit));
}

QCoro::Task<void> InvoiceService::markDeleted(InvoiceRef ref, std::string uid, std::string companyId) {
    auto turn = co_await _queue.acquire();
    const Value stored = actionableRecord(ref);
    Value::Map m = stored.asMap();
    const std::string now = _now();
    // A soft delete: the record stays under its key with isDeleted true, so the home screen and
    // nextInvoiceNo still see it.
    m.set("isDeleted", Value(true));
    m.set("deletedAt", Value(now));
    m.set("updatedAt", Value(now));
    if (m.get("syncId").isNull()) m.set("syncId", Value(_stock.createSyncId("inv")));
    // Identity fields are filled only when missing, so an existing owner or company is never
    // overwritten.
    if (m.get("userUid").isNull()) m.set("userUid", Value(uid));
    if (m.get("companyId").isNull()) m.set("companyId", Value(companyId));
    co_await _write(ref, std::move(m));
}

Value::Map InvoiceService::duplicate(const Value& record, std::string_view uid) const {
    // The copy takes the user's next invoice number; it is returned, not stored.
    return duplicateRecord(record, nextInvoiceNo(uid));
}

std::string errorText(const std::exception& error) {
    // Only AppError texts carry the "Exception: " prefix.
    if (dynamic_cast<const AppError*>(&error)) return std::string("Exception: ") + error.what();
    return error.what();
}

std::string errorMessage(const std::exception& error) {
    std::string text = errorText(error);
    const std::string prefix = "Exception: ";
    const size_t at = text.find(prefix);
    // The first "Exception: " is removed wherever it appears: an AppError whose what() is "No
    // items" gives "Exception: No items" from errorText and "No items" here.
    if (at != std::string::npos) text.erase(at, prefix.size());
    return text;
}

}  // namespace quorvane
