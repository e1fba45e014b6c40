// The one owner of every read-modify-write of "invoicesBox": numbering, the estimate form's save,
// and the record actions (convert, final confirm, cancel, delete-mark, duplicate).
//
// Rules callers can rely on:
// - Records are addressed by an InvoiceRef: the box key and the syncId a screen saw the record
//   with (and the position it saw it at, for the screen's own use). Every write looks the record
//   up again by its key, checks it, and replaces it under that key, so a record that moved (a
//   removal before it shifts positions) is still found, and a row action never lands on the
//   neighbour that took its place in a list. A ref whose key is gone fails with
//   kInvoiceGoneMessage, one whose key now holds another syncId (where the ref has one) with
//   kInvoiceReplacedMessage; neither writes anything.
// - The record actions (convert, final confirm, cancel, delete) also refuse a record marked
//   deleted (kInvoiceGoneMessage): it has left every list, and a peer's deletion can arrive
//   while a question about it is open.
// - The writing operations run one at a time through this service's queue and re-read the stored
//   record in their turn, so a double click or two racing confirms act once: the second sees the
//   first's result and is refused.
// - Stock moves only through InvoiceStock. The record write of a final confirm, a cancel and a
//   save of a final bill is the stock operation's own callback, so when it fails the stock
//   service restores exactly what it changed; the callback checks the stored record again (the
//   stock service's turn may come after other writes).
// - Deleting is a mark (isDeleted); no operation here removes a box entry or changes stock on
//   delete.
// Failures raise an AppError (or the store's NestraError) whose what() is the text to show.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QCoroTask>

#include "models/invoice_record.h"
#include "object/value.h"
#include "services/billing/invoice_stock.h"
#include "util/async_queue.h"

namespace nestra {
class Box;
class Nestra;
}  // namespace nestra

namespace quorvane {

inline constexpr const char* kInvoiceGoneMessage = "यह Invoice हटाया जा चुका है। कुछ नहीं बदला गया।";
inline constexpr const char* kInvoiceReplacedMessage = "इस Invoice की जगह अब दूसरा Invoice है। कुछ नहीं बदला गया।";
inline constexpr const char* kAlreadyTaxInvoiceMessage = "यह Invoice पहले से Tax Invoice है।";
inline constexpr const char* kCancelledConvertMessage = "Cancelled Bill को Tax Invoice में Convert नहीं कर सकते।";
inline constexpr const char* kNoItemsMessage = "Please add at least one item before saving!";
inline constexpr const char* kNoUserMessage = "Login user not found. Please login again.";
inline constexpr const char* kCancelledEditMessage = "Cancelled Bill को Edit नहीं कर सकते। नया Estimate बनाएँ।";
inline constexpr const char* kAlreadyFinalMessage = "यह Bill पहले से Confirm या Cancel है।";
inline constexpr const char* kNotCancellableMessage = "यह Bill पहले से Cancel है या Stock लागू नहीं हुआ है।";
inline constexpr const char* kMissingIdsMessage = "User या Company की जानकारी नहीं मिली।";
inline constexpr const char* kRecordMissingMessage = "Invoice record नहीं मिला।";

// The record a screen saw, as it saw it.
struct InvoiceRef {
    size_t position = 0;  // where it was then (the service finds records by key)
    nestra::StoreKey key;
    std::string syncId;  // the record's syncId then ("" when it had none)

    friend bool operator==(const InvoiceRef&, const InvoiceRef&) = default;
};

class InvoiceService {
public:
    InvoiceService(nestra::Nestra& engine, InvoiceStock stock);

    // The open "invoicesBox".
    nestra::Box& box() const;

    // The ref of the record at `position`, or none when the position is out of range.
    std::optional<InvoiceRef> refAt(size_t position) const;
    // The stored value the ref names; kInvoiceGoneMessage or kInvoiceReplacedMessage (a
    // StateError) when it is no longer there.
    nestra::Value recordAt(const InvoiceRef& ref) const;
    // The same for an action on the record: also kRecordMissingMessage when the value is not a
    // map, and kInvoiceGoneMessage when it is marked deleted.
    nestra::Value actionableRecord(const InvoiceRef& ref) const;

    // 1 + the largest whole-number invoiceNo over the user's records (every company, deleted,
    // final and cancelled ones too), as decimal text; "1" when there is none, no user, or the
    // walk fails (logged as "Invoice number generation error: …").
    std::string nextInvoiceNo(std::string_view uid) const;

    struct SaveRequest {
        InvoiceForm form;
        std::string uid;
        std::string companyId;
        nestra::Value startingMap;          // the record or duplicate the form opened with, or null
        std::optional<InvoiceRef> target;   // the stored record the form edits, or none (add)
    };
    // Adds the record, or replaces the target. Replacing a final bill with stock applied moves
    // the stock by the difference of the lines (its stored stockAppliedItems → the new lines) and
    // keeps it final. Estimates and unconfirmed invoices never touch stock.
    QCoro::Task<void> save(SaveRequest request);

    // Each returns after the write. convertToTaxInvoice returns false (writing nothing) when the
    // record is already a tax invoice, and refuses a cancelled bill.
    QCoro::Task<bool> convertToTaxInvoice(InvoiceRef ref, std::string companyId);
    QCoro::Task<void> confirmFinal(InvoiceRef ref, std::string uid, std::string companyId);
    QCoro::Task<void> cancelBill(InvoiceRef ref, std::string uid, std::string companyId);
    QCoro::Task<void> markDeleted(InvoiceRef ref, std::string uid, std::string companyId);

    // The map the form opens with for a duplicate (nothing is written).
    nestra::Value::Map duplicate(const nestra::Value& record, std::string_view uid) const;

    // The refusals the actions check first (on the row's copy, before asking), or none.
    static std::optional<std::string> confirmRefusal(const nestra::Value& record);
    static std::optional<std::string> cancelRefusal(const nestra::Value& record);
    static std::optional<std::string> convertRefusal(const nestra::Value& record);

    // The queue of this service's writes (exposed so tests can hold it).
    AsyncQueue& queue() { return _queue; }

private:
    nestra::Value _storedFor(const InvoiceRef& ref) const;
    QCoro::Task<void> _write(InvoiceRef ref, nestra::Value::Map record);
    std::string _now() const;

    nestra::Nestra& _engine;
    InvoiceStock _stock;
    AsyncQueue _queue;
};

// The application's way of showing an error: for the application's own errors "Exception: "
// followed by the message, for others their text.
std::string errorText(const std::exception& error);
// The same with its first "Exception: " removed.
std::string errorMessage(const std::exception& error);

}  // namespace quorvane
