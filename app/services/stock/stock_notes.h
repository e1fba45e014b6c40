// Durable notes of the stock operations in progress, so that a kill in the middle of one never
// leaves it half applied. An operation that moves stock writes several boxes (products, ledger
// events and a paired device's adoption marks together, then the bill's status; see
// StockService::apply), each write durable on its own. Before its first write it stores a note of
// everything it is about to write in "stockNotesBox", and it removes the note after its last
// write. A note still stored when the
// boxes are opened again belongs to an operation that a kill cut short (or whose own undo failed),
// and finishing it makes that operation all or nothing:
// - every write the note names is there (each product holds its new stock, each event and mark is
//   stored, the bill holds the status the operation wrote): the operation had completed, and only
//   the note is removed;
// - otherwise the writes that are there are undone: a product is set back to its old stock where
//   it still holds the new one, the events are deleted by key, a mark is put back where it still
//   holds what the operation wrote; then the note is removed.
// Finishing writes only what is not yet as it should be, so it can be cut short itself and run
// again; a kill while a note is written or removed is covered the same way (a torn note frame is
// dropped by the box's repair, and its operation had not written anything yet).
// A note that names a product or bill that is no longer stored, a stock that holds neither figure,
// a box that cannot be opened or a note that cannot be read is reported, changes nothing and stays
// for the next start: nothing is guessed.
//
// The notes are small: keys, ids, names and figures, never a whole bill or an image. Every user
// of this class holds StockService's write queue, so no other stock write comes between a note's
// checks and its writes.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QCoroTask>

#include "models/box_names.h"
#include "object/value.h"

namespace nestra {
class Box;
class Nestra;
}  // namespace nestra

namespace quorvane {

// The bill write that ends an invoice's stock operation, as the stock service is told it in
// advance: the record's key in "invoicesBox", its syncId, the `updatedAt` text the write stores,
// a name of the operation for the log ("Final Bill Confirm of invoice 2") and one for the user
// who started it, with the bill's number and party ("Final Bill Confirm of bill #2 (Alpha)").
struct InvoiceCommit {
    nestra::StoreKey key;
    std::string syncId;
    std::string updatedAt;
    std::string label;
    std::string userLabel;
};

// What an operation is about to write.
struct StockNote {
    struct ProductChange {
        std::string key;  // in "productsBox"
        std::string name;
        double oldStock = 0;
        double newStock = 0;
    };
    // A record of "pendingSyncBox" and its value before and after the operation (null: absent).
    struct Mark {
        std::string key;
        nestra::Value before;
        nestra::Value after;
    };
    // The bill's state once the operation's own write of it has landed.
    struct Bill {
        nestra::StoreKey key;
        std::string syncId;
        std::string updatedAt;
        std::string billingStatus;
        nestra::Value stockAppliedItems;
    };

    std::string label;  // names the operation in the log
    // Names the operation for the user who started it on this device ("Final Bill Confirm of bill
    // #2 (Alpha)", "Stock adjustment of Soap (-3.0)"): finishing the note at start-up tells them
    // on screen. Empty for what nobody started here (a paired device's push): only logged.
    std::string userLabel;
    std::vector<ProductChange> products;
    std::vector<std::string> events;  // keys in "stockLedgerBox"
    std::vector<Mark> marks;
    std::optional<Bill> bill;

    nestra::Value toValue() const;
    // A FormatError when the value is not a note.
    static StockNote fromValue(const nestra::Value& value);
};

// How a note was finished.
struct FinishedNote {
    enum class Outcome {
        Completed,  // every write was there: the note was removed
        Undone,     // the writes that were there were undone, and the note removed
        Kept,       // it could not be finished now (see `detail`); nothing changed
    };
    Outcome outcome = Outcome::Completed;
    std::string label;
    std::string userLabel;
    std::string detail;

    // The line the log shows.
    std::string logLine() const;
    // What the user who started the operation is told on screen: that it was completed or
    // undone. None for a note kept (it is tried again at the next start) or one without a
    // userLabel.
    std::optional<std::string> userNotice() const;
};

class StockNotes {
public:
    // The engine must outlive the notes.
    explicit StockNotes(nestra::Nestra& engine) : _engine(engine) {}
    StockNotes(const StockNotes&) = delete;
    StockNotes& operator=(const StockNotes&) = delete;

    // Opens "stockNotesBox" when it is not open, then finishes every note it holds, newest first,
    // each told in a line of the log. Raises when a write of the finishing fails (the notes not
    // finished stay).
    QCoro::Task<std::vector<FinishedNote>> finishAll();
    // What an operation awaits before it plans: at once when nothing is outstanding; otherwise
    // finishAll (the first time, or after a finishing failed). Notes kept because they cannot be
    // finished do not stop the operation.
    QCoro::Task<void> prepare();

    // Runs `writes` under a durable note of them: the note is stored first and removed after them.
    // When `writes` fails, the note is finished at once and the failure passes on: the writes are
    // undone, unless the note names a bill write and that landed; when the finishing fails, its
    // failure passes on instead and the note stays for later.
    QCoro::Task<void> run(StockNote note, std::function<QCoro::Task<void>()> writes);

private:
    QCoro::Task<nestra::Box*> _box(const char* name);
    // `operationFailed`: the operation failed in this process (its caller is told so).
    QCoro::Task<FinishedNote> _finish(std::string key, bool operationFailed);

    nestra::Nestra& _engine;
    bool _finished = false;      // finishAll has run since the last finishing failure
    std::set<std::string> _kept;  // notes reported as not finishable in this process
};

}  // namespace quorvane
