/*
 * Makes stock operations that write several boxes recoverable. run first stores a StockNote of the
 * intended writes: product stocks old and new, ledger event keys, pending-sync records before and
 * after, and optionally a bill. It then runs the writes and deletes the note once they succeed.
 * When the writes fail, or finishAll finds notes left over, _finish compares the boxes with the
 * note. If everything is as written, the note is dropped. If some parts are still as before, the
 * written parts are set back. Anything else keeps the note untouched and records its key in _kept.
 */
#include "services/stock/stock_notes.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "nestra.h"
#include "services/stock/awaited_writes.h"
#include "util/clock.h"
#include "util/errors.h"
#include "util/log.h"
#include "util/number_text.h"
#include "util/secure_random.h"
#include "util/value_text.h"

namespace quorvane {

using nestra::StoreKey;
using nestra::Value;

namespace {

// Every read failure of a note becomes a FormatError naming what was wrong, and _finish gives that
// as its reason to keep the note.
FormatError unreadable(const std::string& what) { return FormatError("the note cannot be read (" + what + ")"); }

const Value& field(const Value& map, const char* name) {
    // A field read from a value that is not a map throws rather than giving null, so one bad
    // nested entry refuses the whole note.
    if (!map.isMap()) throw unreadable("not a map");
    return map[name];
}

std::string textField(const Value& map, const char* name) {
    const Value& v = field(map, name);
    if (!v.isString()) throw unreadable(std::string("\"") + name + "\" is not a text");
    return v.asString();
}

double numberField(const Value& map, const char* name) {
    const Value& v = field(map, name);
    if (!v.isNumber()) throw unreadable(std::string("\"") + name + "\" is not a number");
    return v.asNumber();
}

Value::List listField(const Value& map, const char* name) {
    const Value& v = field(map, name);
    // A missing list reads as empty, and any list kind is accepted.
    if (v.isNull()) return {};
    if (!v.isAnyList()) throw unreadable(std::string("\"") + name + "\" is not a list");
    return v.toList();
}

// An integer key stays an integer, so the bill's key reads back as the same kind of StoreKey.
Value keyValue(const StoreKey& key) { return key.isInt() ? Value(key.asInt()) : Value(key.asString()); }

std::string count(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

Value StockNote::toValue() const {
    Value::List productList;
    for (const ProductChange& p : products) {
        Value::Map m;
        m.set("key", p.key);
        m.set("name", p.name);
        m.set("oldStock", p.oldStock);
        m.set("newStock", p.newStock);
        productList.push_back(Value(std::move(m)));
    }
    Value::List eventList;
    for (const std::string& e : events) eventList.push_back(Value(e));
    Value::List markList;
    for (const Mark& k : marks) {
        Value::Map m;
        m.set("key", k.key);
        m.set("before", k.before);
        m.set("after", k.after);
        markList.push_back(Value(std::move(m)));
    }
    Value::Map note;
    note.set("label", label);
    // An empty userLabel is left out, and fromValue reads a missing one back as empty.
    if (!userLabel.empty()) note.set("userLabel", userLabel);
    note.set("products", Value(std::move(productList)));
    note.set("events", Value(std::move(eventList)));
    note.set("marks", Value(std::move(markList)));
    if (bill) {
        Value::Map b;
        b.set("key", keyValue(bill->key));
        b.set("syncId", bill->syncId);
        b.set("updatedAt", bill->updatedAt);
        b.set("billingStatus", bill->billingStatus);
        b.set("stockAppliedItems", bill->stockAppliedItems);
        note.set("bill", Value(std::move(b)));
    }
    return Value(std::move(note));
}

StockNote StockNote::fromValue(const Value& value) {
    StockNote note;
    note.label = textField(value, "label");
    // Notes written before the user was told of them have none.
    if (!field(value, "userLabel").isNull()) note.userLabel = textField(value, "userLabel");
    for (const Value& p : listField(value, "products"))
        note.products.push_back({textField(p, "key"), textField(p, "name"), numberField(p, "oldStock"), numberField(p, "newStock")});
    for (const Value& e : listField(value, "events")) {
        if (!e.isString()) throw unreadable("an event key is not a text");
        note.events.push_back(e.asString());
    }
    // before and after are kept as raw values; _finish takes a null before as a record to delete
    // when undoing.
    for (const Value& k : listField(value, "marks")) note.marks.push_back({textField(k, "key"), field(k, "before"), field(k, "after")});
    const Value& b = value["bill"];
    if (!b.isNull()) {
        const Value& key = field(b, "key");
        // Any other key kind refuses the note, since the bill could not be looked up.
        if (!key.isInt() && !key.isString()) throw unreadable("the bill's key is neither a number nor a text");
        note.bill = Bill{key.isInt() ? StoreKey(key.asInt()) : StoreKey(key.asString()), textField(b, "syncId"),
                         textField(b, "updatedAt"), textField(b, "billingStatus"), field(b, "stockAppliedItems")};
    }
    return note;
}

std::string FinishedNote::logLine() const {
    // Completed and Undone have their own texts. Kept leaves the switch and falls through to the
    // shared message below.
    switch (outcome) {
        case Outcome::Completed:
            return "STOCK RECOVERY: " + label + " had been saved completely when the program stopped; its note was removed.";
        case Outcome::Undone:
            return "STOCK RECOVERY: " + label + " was not finished when the program stopped and has been undone (" +
                   detail + ").";
        case Outcome::Kept:
            break;
    }
    return "STOCK RECOVERY: " + label + " was not finished when the program stopped and cannot be finished now: " +
           detail + ". Nothing was changed; it is tried again at the next start.";
}

std::optional<std::string> FinishedNote::userNotice() const {
    // A note without a userLabel gives no notice, and neither does a kept note.
    if (userLabel.empty()) return std::nullopt;
    switch (outcome) {
        case Outcome::Completed:
            return userLabel + " was cut short when Quorvane stopped, but all of it had been saved: it stands as done.";
        case Outcome::Undone:
            return userLabel + " was cut short when Quorvane stopped and has been undone: everything it had changed is "
                               "back as it was. Do it again if it is still needed.";
        case Outcome::Kept:
            break;
    }
    return std::nullopt;
}

QCoro::Task<nestra::Box*> StockNotes::_box(const char* name) {
    // A box is opened only when it is not open already, so boxes that are open are reused.
    if (_engine.isBoxOpen(name)) co_return &_engine.box(name);
    co_return co_await _engine.openBox(name);
}

QCoro::Task<std::vector<FinishedNote>> StockNotes::finishAll() {
    nestra::Box* notes = co_await _box(kStockNotesBox);
    std::vector<std::string> keys;
    for (const StoreKey& key : notes->keys()) keys.push_back(key.toString());
    // The newest first, as an undo runs.
    std::reverse(keys.begin(), keys.end());
    std::vector<FinishedNote> finished;
    for (const std::string& key : keys) {
        // A note kept once in this process is not tried again by later calls.
        if (_kept.count(key)) continue;
        FinishedNote outcome = co_await _finish(key, false);
        log::line(outcome.logLine());
        finished.push_back(std::move(outcome));
    }
    // The flag lets prepare skip the scan, until a failed note removal or a failed finish clears
    // it.
    _finished = true;
    co_return finished;
}

QCoro::Task<void> StockNotes::prepare() {
    // Both conditions are needed: with the flag alone, a notes box closed since the scan would be
    // used without another scan.
    if (_finished && _engine.isBoxOpen(kStockNotesBox)) co_return;
    co_await finishAll();
}

QCoro::Task<void> StockNotes::run(StockNote note, std::function<QCoro::Task<void>()> writes) {
    nestra::Box* notes = co_await _box(kStockNotesBox);
    // Keys sort by time: the finishing takes the newest first.
    const std::string key = "note_" + std::to_string(clock::uniqueMicros()) + "_" + secureRandom::hexDigits(8);
    // The note is stored before any write starts, so a stop during the writes leaves it for
    // finishAll.
    co_await notes->put(key, note.toValue());
    std::exception_ptr failure;
    try {
        co_await writes();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        try {
            co_await notes->deleteKey(key);
        } catch (const std::exception& e) {
            // Every write of the operation is there, so finishing the note later only removes it.
            log::line("The stock note " + key + " could not be removed: " + e.what());
            // Clearing the flag makes the next prepare scan again and remove the leftover note.
            _finished = false;
        }
        co_return;
    }
    FinishedNote outcome;
    try {
        // With operationFailed set, _finish undoes the writes unless the note's bill shows that
        // the last write landed.
        outcome = co_await _finish(key, true);
    } catch (...) {
        _finished = false;
        // A failing finish replaces the operation's own error, and the cleared flag makes the next
        // prepare scan again.
        throw;
    }
    // Completed and Undone are not logged here, since the caller gets the writes' error below.
    if (outcome.outcome == FinishedNote::Outcome::Kept) log::line(outcome.logLine());
    std::rethrow_exception(failure);
}

QCoro::Task<FinishedNote> StockNotes::_finish(std::string key, bool operationFailed) {
    nestra::Box* notes = co_await _box(kStockNotesBox);
    FinishedNote out;
    out.label = "A stock operation (note " + key + ")";
    // keep records the key in _kept and returns the outcome, leaving the note stored.
    const auto keep = [&](std::string why) {
        _kept.insert(key);
        out.outcome = FinishedNote::Outcome::Kept;
        out.detail = std::move(why);
        return out;
    };
    StockNote note;
    try {
        note = StockNote::fromValue(notes->get(key));
    } catch (const std::exception& e) {
        // An unreadable note is kept under the label that names its key, since it has no label of
        // its own.
        co_return keep(e.what());
    }
    out.label = note.label;
    out.userLabel = note.userLabel;

    // The boxes the note names, opened where they are not.
    nestra::Box* products = nullptr;
    nestra::Box* ledger = nullptr;
    nestra::Box* pending = nullptr;
    nestra::Box* invoices = nullptr;
    const char* opening = nullptr;
    std::string openFailure;
    try {
        // opening holds the box being opened, so the message names the one that failed. Only the
        // boxes the note refers to are opened.
        if (!note.products.empty()) products = co_await _box(opening = kProductsBox);
        if (!note.events.empty()) ledger = co_await _box(opening = kStockLedgerBox);
        if (!note.marks.empty()) pending = co_await _box(opening = kPendingSyncBox);
        if (note.bill) invoices = co_await _box(opening = kInvoicesBox);
    } catch (const std::exception& e) {
        openFailure = std::string("the box ") + opening + " cannot be opened (" + e.what() + ")";
    }
    if (!openFailure.empty()) co_return keep(openFailure);

    // Which writes are there; anything that is neither as before nor as written stops here.
    bool allThere = true;
    std::vector<bool> productThere, eventThere, markThere;
    for (const StockNote::ProductChange& p : note.products) {
        const Value stored = products->get(p.key);
        if (!stored.isMap()) co_return keep("the product " + p.name + " is no longer stored");
        const Value& stock = stored["currentStock"];
        if (!stock.isNumber()) co_return keep("the stock of " + p.name + " cannot be read");
        // The comparison is exact. Example: a note with old stock 10 and new stock 7 accepts 10 or
        // 7, but keeps the note when it finds 8.
        if (stock.asNumber() != p.newStock && stock.asNumber() != p.oldStock) {
            co_return keep("the stock of " + p.name + " is " + formatNumber(stock.asNumber()) + ", neither " +
                           formatNumber(p.oldStock) + " as before nor " + formatNumber(p.newStock) + " as written");
        }
        // A true entry marks a write that landed and is set back when undoing.
        productThere.push_back(stock.asNumber() == p.newStock);
        allThere = allThere && productThere.back();
    }
    for (const std::string& e : note.events) {
        // For ledger events, only the presence of the key is checked.
        eventThere.push_back(ledger->containsKey(StoreKey(e)));
        allThere = allThere && eventThere.back();
    }
    for (const StockNote::Mark& m : note.marks) {
        const Value stored = pending->get(m.key);
        // Each pending-sync record must still equal its before or its after value as a whole.
        if (stored != m.after && stored != m.before) co_return keep("the record " + m.key + " has changed since");
        markThere.push_back(stored == m.after);
        allThere = allThere && markThere.back();
    }
    if (note.bill) {
        const Value stored = invoices->get(note.bill->key);
        if (!stored.isMap()) co_return keep("its bill " + note.bill->syncId + " is no longer stored");
        const std::string syncId = textOrEmpty(stored["syncId"]);
        // An empty syncId is not taken for another bill; it only makes allThere false.
        if (!syncId.empty() && syncId != note.bill->syncId)
            co_return keep("the place of its bill " + note.bill->syncId + " holds another bill now");
        // The bill counts as written only when its syncId, update time, billing status and applied
        // items all equal the note's.
        allThere = allThere && syncId == note.bill->syncId && textOrEmpty(stored["updatedAt"]) == note.bill->updatedAt &&
                   textOrEmpty(stored["billingStatus"]) == note.bill->billingStatus &&
                   stored["stockAppliedItems"] == note.bill->stockAppliedItems;
    }

    // An operation that failed here and whose last write the note cannot see (no bill) may have
    // failed after its stock writes: it is undone, as its caller is told.
    if (operationFailed && !note.bill) allThere = false;
    // When every write is there, only the note is removed and nothing is undone.
    if (allThere) {
        co_await notes->deleteKey(key);
        out.outcome = FinishedNote::Outcome::Completed;
        co_return out;
    }
    // The products and events in one write each, issued together (a note of a paired device's
    // push names thousands of events); the note goes only once both have landed.
    std::vector<std::pair<StoreKey, Value>> setBack;
    for (size_t i = 0; i < note.products.size(); ++i) {
        if (!productThere[i]) continue;
        // The stored map is read again and only currentStock changes, so fields written later keep
        // their values.
        Value::Map product = products->get(note.products[i].key).asMap();
        product.set("currentStock", note.products[i].oldStock);
        setBack.emplace_back(note.products[i].key, Value(std::move(product)));
    }
    std::vector<StoreKey> removed;
    for (size_t i = 0; i < note.events.size(); ++i)
        if (eventThere[i]) removed.emplace_back(note.events[i]);
    // The counts are taken before the vectors are moved into the writes.
    const size_t setBackCount = setBack.size(), removedCount = removed.size();
    std::vector<nestra::Future<void>> undo;
    if (!setBack.empty()) undo.push_back(products->putAll(std::move(setBack)));
    if (!removed.empty()) undo.push_back(ledger->deleteAll(std::move(removed)));
    // Both batch writes are awaited even when one fails. The first error then stops the finish
    // with the note still stored.
    co_await awaitWrites(std::move(undo));
    for (size_t i = 0; i < note.marks.size(); ++i) {
        if (!markThere[i]) continue;
        const StockNote::Mark& m = note.marks[i];
        // A null before means the record did not exist, so it is deleted rather than written as
        // null.
        if (m.before.isNull()) {
            co_await pending->deleteKey(StoreKey(m.key));
        } else {
            co_await pending->put(m.key, m.before);
        }
    }
    // The note goes last. If the program stops during the undo, the note is left for the next
    // scan, which then finds the set-back parts as before.
    co_await notes->deleteKey(key);
    out.outcome = FinishedNote::Outcome::Undone;
    // Example: one product and three events give "1 product's stock set back, 3 ledger events
    // removed".
    out.detail = count(setBackCount, "product's stock set back", "products' stock set back") + ", " +
                 count(removedCount, "ledger event removed", "ledger events removed");
    co_return out;
}

}  // namespace quorvane
