// The one place where this application's operations change stock levels: every change of a
// product's current stock that an operation here makes is written together with a stock-ledger
// event in "stockLedgerBox" (a paired device's events come with their own). Only LAN sync's merge
// writes a stock that no operation of this service made, and there the stock was counted
// elsewhere: a device that applies a serving desktop's snapshot takes the desktop's stock as it
// stands (the desktop's events come along as history), and a desktop takes a product new to it
// with the stock its device brought, and moves a product adopted again by the difference with the
// stock it took, through apply() with the adoption mark and no event of its own: the device's
// events that the difference counts are kept as history (services/lan_sync/product_merge.h).
// Operations over the engine's "productsBox" and "stockLedgerBox"; the application context holds
// the one instance.
//
// Every operation checks first and writes afterwards: it plans a StockOperation (every record it
// will write) and hands it to apply(), the one writer of stock. apply() runs the writes under a
// durable note (StockNotes, in "stockNotesBox") and writes each box once: after a kill at any
// point, or when a write or the caller's callback fails, either all of its writes are there or
// none of them is. The invoice operations are told how the bill's own write looks
// (InvoiceCommit), so that a bill write that landed keeps the stock writes before it, and one that
// did not undoes them. The writing operations of this service and of ProductService run one at a
// time through writeQueue(), so that no other product or stock write comes between an operation's
// checks and its writes (or its undo). Callbacks (persistInvoice, markCancelled) run inside the
// operation's turn: they must not call back into these services.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <QCoroTask>

#include "models/applied_stock_item.h"
#include "models/product_model.h"
#include "object/value.h"
#include "services/stock/stock_notes.h"
#include "services/stock/stock_operation.h"
#include "util/async_queue.h"
#include "util/errors.h"
#include "util/shared_texts.h"

namespace nestra {
class Box;
class Nestra;
}  // namespace nestra

namespace quorvane {

// The stored stock differs from the figure an adjustment was computed from; nothing was written.
class StockChangedError : public StateError {
public:
    explicit StockChangedError(double currentStock);
    double currentStock() const { return _currentStock; }

private:
    double _currentStock;
};

// Event ids of "stockLedgerBox", for answering many "already stored?" questions in a row.
using LedgerEventIds = std::unordered_set<std::string>;

// One event of a company's ledger with its date read once: the stored map itself (values are
// immutable and shared, never copied) and its "date" in microseconds, none when it is missing or
// does not read as ISO-8601 (a date-time value counts as it is).
struct LedgerEntry {
    nestra::Value event;
    std::optional<int64_t> date;
};

class IsoDateTimeReader;
// An event's "date" as the ledger orders it: a date-time value as it is, anything else by its
// text form; none when missing or unreadable.
std::optional<int64_t> readLedgerDate(const nestra::Value& date, IsoDateTimeReader& read);

class StockService {
public:
    using PersistInvoice = std::function<QCoro::Task<void>(std::vector<AppliedStockItem>)>;
    using MarkCancelled = std::function<QCoro::Task<void>()>;

    // The engine must outlive the service; the boxes are looked up at each operation
    // ("stockNotesBox" is opened at the first operation when start-up has not opened it).
    explicit StockService(nestra::Nestra& engine) : _engine(engine), _notes(engine) {}
    StockService(const StockService&) = delete;
    StockService& operator=(const StockService&) = delete;

    // prefix + "_" + microseconds since the epoch + "_" + 16 lower-case hexadecimal digits from
    // the secure random source.
    static std::string createSyncId(std::string_view prefix);

    // Adds `change` (negative: takes out) to the stored product that `product` identifies and
    // writes a "manual_adjustment" event with the trimmed `reason`.
    QCoro::Task<void> adjustStock(ProductModel product, std::string reason, double change);

    // adjustStock for a caller that showed the user a stock figure and computed `change` from it:
    // in the same turn of the write queue, the stored stock must still be `expectedStock`. When a
    // bill, a cancellation or another device changed it meanwhile, nothing is written and the
    // operation fails with a StockChangedError that carries the stored stock, so that the user
    // can decide again instead of having a stale difference applied to a new figure.
    QCoro::Task<void> adjustStockFrom(ProductModel product, std::string reason, double expectedStock, double change);

    // Moves stock from the state of `previousItems` to that of `newItems` (lists of maps with
    // "productId" and "qty": invoice lines or applied stock items), writes one event per changed
    // product, calls `persistInvoice` (when given) with the applied items of `newItems`, and
    // returns them. Undoes its writes when a write or `persistInvoice` fails. A `persistInvoice`
    // that writes the bill must come with `commit`, the bill write it makes (with "final" and the
    // applied items): without it a kill after the bill write and before the note is removed would
    // undo the stock of a stored final bill.
    QCoro::Task<std::vector<AppliedStockItem>> syncInvoiceStock(std::string companyId, std::string uid,
                                                                       std::string invoiceSyncId,
                                                                       nestra::Value::List previousItems,
                                                                       nestra::Value::List newItems,
                                                                       PersistInvoice persistInvoice = {},
                                                                       std::optional<InvoiceCommit> commit = {});

    // Returns the stock of a cancelled final invoice, then calls `markCancelled`; returns the
    // invoice's new (empty) applied items. Undoes its writes when a write or `markCancelled` fails.
    // `commit`: the bill write that `markCancelled` makes ("cancelled", no applied items).
    QCoro::Task<std::vector<AppliedStockItem>> cancelInvoiceStock(std::string companyId, std::string uid,
                                                                         std::string invoiceSyncId,
                                                                         nestra::Value::List appliedItems,
                                                                         MarkCancelled markCancelled,
                                                                         std::optional<InvoiceCommit> commit = {});

    // Applies another device's stock event once: true when applied, false when an event with its
    // id is already stored. Malformed events fail with a FormatError before anything is written.
    // A caller that applies many events in a row passes `storedIds`, the ids of the stored events
    // as ledgerEventIds() gave them and kept up to date with its own ledger writes since: it
    // answers "already stored" instead of a walk over the whole ledger, and takes the id of an
    // event applied here.
    QCoro::Task<bool> applyRemoteLedgerEvent(nestra::Value event, std::string uid,
                                             LedgerEventIds* storedIds = nullptr);

    // What applyRemoteLedgerEvents did with one event.
    struct RemoteEventOutcome {
        bool applied = false;  // false: already stored, or refused
        // Why it was refused: the error applyRemoteLedgerEvent raises for it alone; none when
        // applied or already stored.
        std::exception_ptr refusal;
    };
    // Applies many events of another device, in order, as one operation: each is checked and
    // refused (or taken as already stored) exactly as applyRemoteLedgerEvent would in a row, the
    // later ones against the stock that the earlier ones leave; then every product that moves is
    // written once, with its final stock, and the events of the applied ones, all under one note.
    // A refused event refuses only itself. A failing write fails the whole call with nothing
    // applied; a kill leaves all of the applied ones or none. `storedIds` as for one event.
    QCoro::Task<std::vector<RemoteEventOutcome>> applyRemoteLedgerEvents(std::vector<nestra::Value> events,
                                                                         std::string uid,
                                                                         LedgerEventIds* storedIds = nullptr);

    // Whether a stored event carries this `eventId` (false for an empty id).
    bool hasLedgerEvent(std::string_view eventId);
    // The non-empty `eventId` texts of every stored event (all users, all keys), in one walk.
    LedgerEventIds ledgerEventIds();

    // The company's events, newest first by "date" (a missing or unreadable date counts as
    // 2000-01-01 00:00 local time); events of the same date in the box's key order.
    std::vector<nestra::Value> getCompanyLedger(std::string_view companyId, std::string_view uid);
    // The same events in the same order, each with its date as read for the order.
    std::vector<LedgerEntry> companyLedger(std::string_view companyId, std::string_view uid);

    // The queue through which every product and stock write of this service and ProductService runs.
    AsyncQueue& writeQueue() { return _writeQueue; }
    // The write queue's turn for an operation that moves stock: taken once what earlier runs (or a
    // failed undo) left unfinished is finished.
    QCoro::Task<AsyncQueue::Turn> stockTurn();

    // Writes an operation that moves stock, planned and checked in full by the caller, who holds
    // stockTurn(). The one way stock is written: a note of every write to come in
    // "stockNotesBox"; then every box the operation writes, once each with putAll (products,
    // ledger events, marks), all issued before any is awaited, so that an operation costs the
    // same syncs whatever its number of products; then `finish` (the caller's bill write); then
    // the note's removal. When a write or `finish` fails, what was written is undone and the
    // failure passes on; after a kill at any point, the next start finishes the note (see
    // StockNotes). An operation that moves no stock runs only `finish`, without a note.
    QCoro::Task<void> apply(StockOperation operation);

    // Finishes, in the write queue's turn, every operation that an earlier run left unfinished
    // (start-up runs it once the boxes are open); each is told in a line of the log. Raises when a
    // write of the finishing fails.
    QCoro::Task<std::vector<FinishedNote>> finishUnfinishedOperations();

private:
    // A change worked out before any write.
    struct PlannedChange {
        std::string key;
        ProductModel product;
        double oldStock = 0;
        double change = 0;
        double newStock = 0;
    };
    QCoro::Task<void> _adjust(ProductModel product, std::string reason, double change,
                              std::optional<double> expectedStock);
    nestra::Box& _productsBox();
    nestra::Box& _ledgerBox();
    std::string _findProductKey(const ProductModel& product);
    std::string _findProductKeyById(std::string_view companyId, std::string_view productId, std::string_view uid);
    // A product named by its company id and product id.
    using ProductRef = std::pair<std::string, std::string>;
    // The keys of the user's products among `wanted`, found in one walk over "productsBox": each
    // the first in the box's order whose value is a map with those "companyId" and "id" (and
    // `uid` as "userUid") in text form, as _findProductKeyById finds it; one not found is left
    // out.
    std::map<ProductRef, std::string> _findProductKeys(std::string_view uid, const std::set<ProductRef>& wanted);
    static std::vector<std::pair<std::string, double>> _aggregateInvoiceItems(const nestra::Value::List& items);
    // The operation of an invoice's planned changes: each product's new stock and its event.
    static StockOperation _invoiceOperation(const std::vector<PlannedChange>& plan, const std::string& companyId,
                                            const std::string& uid, const std::string& invoiceSyncId,
                                            bool cancellation);

    nestra::Nestra& _engine;
    AsyncQueue _writeQueue;
    StockNotes _notes;
    // The records of a paired device's events go through it (see util/shared_texts.h).
    SharedTexts _texts;
};

}  // namespace quorvane
