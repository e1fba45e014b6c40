// The merges of LAN sync: the serving desktop's merge of what a paired device pushes, and a
// device's apply of the desktop's snapshot. Records are matched across devices by key: a company
// by `id`, a product by its "productsBox" key, an invoice by `syncId`, a ledger event by `eventId`.
//
// Rules, both sides unless said otherwise:
// - Companies: the desktop upserts pushed companies into its list; a device replaces its list
//   with the desktop's. A pushed company equal to the version this desktop last sent to the same
//   device is no edit of the device's, so it never overwrites a later edit made on the desktop.
// - Products: the later `updatedAt` wins the master data (equal times keep the stored record; an
//   unreadable time is the oldest). The desktop keeps its own stock and applies the device's stock
//   events instead; a device takes the desktop's stock. A product new to the desktop arrives with
//   the device's stock, and the device's events for it in the same push are kept as history only,
//   since that stock already counts them. Until that push's last batch is merged, the product is
//   marked in "pendingSyncBox" under "adoptedProduct_" + its key (with the device and the stock
//   taken), so that a push cut short and sent again counts each event once: the desktop then adds
//   the difference between the device's new stock and the one it took.
// - Stock events the desktop refuses (a shortfall, an unknown product) are kept in
//   "pendingSyncBox" under "refusedStockEvent_" + event id, not in the ledger, so that a later
//   push can still apply them; the rest of the push goes on.
// - Invoices: deleted beats everything, then cancelled, then the later `updatedAt` (unreadable:
//   2000-01-01 local). Stored invoices are addressed by key, never by position.
// - Ledger history: events of the other device not yet stored under any key are kept as copies
//   under "remote_" + event id, never applied to stock.
// A record that fails conversion is skipped with a log line; a failing write stops the merge.
//
// While a merge runs, remoteApplyDepth() is above zero from before its first write until after
// its last write completed; the box watchers ignore every change event seen meanwhile. Product
// writes take StockService::writeQueue()'s turn, like every other product and stock write; a
// difference taken from a re-adopted product's stock is written with its mark under a stock note
// (services/stock_notes.h), so that after a kill both are there or neither.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include <qcoro/qcorotask.h>

#include "object/value.h"

namespace nestra {
class Box;
class Nestra;
}  // namespace nestra

namespace quorvane {

class LocalNestraSyncService;
class PendingWrites;
class StockService;

// A stock event of a paired device that this desktop could not apply.
struct RefusedStockEvent {
    std::string eventId;
    std::string reason;
    std::string refusedAt;
};

class LocalSyncMerge {
public:
    LocalSyncMerge(nestra::Nestra& engine, StockService& stock, LocalNestraSyncService& data,
                   std::function<std::string()> currentUserId);
    LocalSyncMerge(const LocalSyncMerge&) = delete;
    LocalSyncMerge& operator=(const LocalSyncMerge&) = delete;

    // The desktop's answer to one exchange of the paired device `peer` (any text that stays the
    // same for one device). Remembers the companies it sends to that device.
    QCoro::Task<nestra::Value> handleExchange(std::string peer, nestra::Value request);
    // The desktop's merge of a pushed payload or batch; the desktop's payload after the merge for
    // a whole payload, null for a batch.
    QCoro::Task<nestra::Value> mergeDesktopChanges(nestra::Value payload);
    // The device's apply of the desktop's snapshot.
    QCoro::Task<void> applyDesktopSnapshot(nestra::Value snapshot);

    // The number of merges in progress.
    int remoteApplyDepth() const { return _remoteApplyDepth; }
    // The user's stock events that this desktop refused and has not applied since.
    std::vector<RefusedStockEvent> refusedStockEvents(const std::string& uid) const;

private:
    class RemoteApply;
    QCoro::Task<void> _mergeCompanies(const nestra::Value& incoming, const std::string& uid);
    QCoro::Task<void> _replaceCompanies(const nestra::Value& incoming, const std::string& uid);
    QCoro::Task<void> _mergeProducts(const nestra::Value& incoming, const std::string& uid, bool keepOwnStock);
    QCoro::Task<void> _applyLedgerEvents(const nestra::Value& incoming, const std::string& uid);
    QCoro::Task<void> _mergeInvoices(const nestra::Value& incoming, const std::string& uid);
    QCoro::Task<void> _mergeLedgerHistory(const nestra::Value::List& incoming, const std::string& uid);
    // With the ids of the stored events at hand (and kept up to date with the copies written).
    QCoro::Task<void> _mergeLedgerHistory(const nestra::Value::List& incoming, const std::string& uid,
                                          std::unordered_set<std::string>& storedIds);
    QCoro::Task<void> _keepRefused(const nestra::Value& event, const std::string& uid, const std::string& reason);
    QCoro::Task<void> _forgetRefused(const std::string& eventId);
    nestra::Value _adoptedMark(const std::string& productKey) const;
    // Adds the mark of a product adopted from the device now pushing to `marks`.
    void _markAdopted(PendingWrites& marks, const std::string& productKey, const std::string& uid, double stock) const;
    QCoro::Task<void> _forgetAdopted(const std::string& peer);
    nestra::Box& _box(const char* name) const;

    nestra::Nestra& _engine;
    StockService& _stock;
    LocalNestraSyncService& _data;
    std::function<std::string()> _currentUserId;
    int _remoteApplyDepth = 0;
    // The device whose exchange runs now (exchanges run one at a time).
    std::string _peer;
    // Per device: company id -> the company as last sent to it.
    std::map<std::string, std::map<std::string, nestra::Value>> _sentCompanies;
};

}  // namespace quorvane
