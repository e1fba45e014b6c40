// The record merges of LAN sync: the serving desktop's merge of what a paired device pushes (the
// records of a request that services/lan_sync/local_desktop_exchange.h has read), and a device's
// apply of the desktop's snapshot. Records are matched across devices by key: a company by `id`,
// a product by its "productsBox" key, an invoice by `syncId`, a ledger event by `eventId`.
//
// Rules, both sides unless said otherwise:
// - Companies: the desktop merges each pushed company field by field against the copy that the
//   device's pairing holds, taking what the device changed (services/lan_sync/company_merge.h);
//   a device replaces its list with the desktop's.
// - Products (services/lan_sync/product_merge.h): the later `updatedAt` wins the master data
//   (equal times keep the stored record; an unreadable time is the oldest). The desktop keeps its
//   own stock and applies the device's stock events instead; a device takes the desktop's stock
//   as it stands, with no ledger event of its own: the desktop's ledger events come with the
//   snapshot and are kept as history. A product new to the desktop arrives with the device's
//   stock, and the device's events for it in the same push are kept as history only, since that
//   stock already counts them. Until the last batch of a push of that device that carries the
//   product is merged, the product is marked in "pendingSyncBox" (with the pairing and the stock
//   taken; services/lan_sync/adoption_marks.h), so that a push cut short and sent again, after
//   any number of pairings, counts each event once: the desktop then adds the difference between
//   the device's new stock and the one it took, as one stock operation (StockService::apply) with
//   the mark. Snapshots leave a marked product out, so that no other device can hold it
//   meanwhile, for 12 hours from the adoption at most; a push sent again after that is merged as
//   any other.
// - The device's stock events (services/lan_sync/ledger_merge.h) go to the stock service
//   together (StockService::applyRemoteLedgerEvents: one stock operation, one note, one write per
//   product), each run of them between events kept as history as one operation (a thousand
//   events at most), in the batch's order. Stock events the desktop refuses (a shortfall, an
//   unknown product) are kept in "pendingSyncBox" under "refusedStockEvent_" + event id, not in
//   the ledger, so that a later push can still apply them; the rest of the push goes on.
// - Invoices (services/lan_sync/invoice_merge.h): deleted beats everything, then cancelled, then
//   the later `updatedAt` (unreadable: 2000-01-01 local).
// - Ledger history: events of the other device not yet stored under any key are kept as copies
//   under "remote_" + event id, never applied to stock.
// A record that fails conversion, or whose id makes no key, is skipped with a log line; a failing
// write stops the merge. Every record a merge writes is first given the form that the store's
// reader gives it (util/shared_texts.h), so that what a merge stored costs no more memory than the
// same records after a restart.
//
// These merges write the boxes they merge into themselves ("companyBox", "productsBox",
// "invoicesBox", "stockLedgerBox", "pendingSyncBox"), not through the services of those records:
// a merge writes thousands of records at once, in slices. Their product writes take
// StockService::writeQueue()'s turn like every other product and stock write, and every write
// that moves stock goes through StockService (apply, applyRemoteLedgerEvents).
//
// Received records that did not change cost little: a record is read as the text it came in,
// and one whose text was merged before against the value that its key still holds (see
// services/lan_sync/merge_memo.h) is passed by without being decoded, as merging it again would
// change nothing. A device's apply also passes by a product or invoice that comes back as the
// text the device pushed in the same run (ReceivedPayload::sent) while its key still holds the
// record that went: the memo learns those first, by the same rule as the records it merged.
//
// While a merge runs, remoteApplyDepth() is above zero from before its first write until after
// its last write completed; the box watchers ignore every change event seen meanwhile.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QFuture>

#include <qcoro/qcorotask.h>

#include "object/value.h"
#include "services/lan_sync/invoice_merge.h"
#include "services/lan_sync/ledger_merge.h"
#include "services/lan_sync/merge_list.h"
#include "services/lan_sync/merge_memo.h"
#include "services/lan_sync/product_merge.h"
#include "services/lan_sync/received_records.h"
#include "services/lan_sync/sync_box_indexes.h"
#include "services/lan_sync/sync_record_memo.h"
#include "util/shared_texts.h"

namespace nestra {
class Nestra;
}

namespace quorvane {

class StockService;

class LocalSyncMerge {
public:
    LocalSyncMerge(nestra::Nestra& engine, StockService& stock, std::function<std::string()> currentUserId);
    LocalSyncMerge(const LocalSyncMerge&) = delete;
    LocalSyncMerge& operator=(const LocalSyncMerge&) = delete;

    // Keeps remoteApplyDepth() raised while it lives, failure included: a merge's writes of its
    // own (the desktop's company merge) are made under one.
    class Applying {
    public:
        explicit Applying(int& depth) : _depth(depth) { ++_depth; }
        ~Applying() { --_depth; }
        Applying(const Applying&) = delete;
        Applying& operator=(const Applying&) = delete;

    private:
        int& _depth;
    };
    Applying applying() { return Applying(_remoteApplyDepth); }

    // The desktop's merge of a push's records of `uid`, in this order: products, stock events,
    // invoices; each list is let go once merged (see lettingGo). The caller holds applying().
    QCoro::Task<void> mergePushed(const PushOf& push, MergeList products, MergeList events, MergeList invoices,
                                  std::string uid);
    // The device's apply of the desktop's snapshot. Every record needed is decoded before the first
    // write: a malformed one stops the apply with nothing written.
    QCoro::Task<void> applyDesktopSnapshot(ReceivedPayload snapshot);

    // Completes once every merged list has been let go. A large list is let go on a worker while
    // the merge goes on (freeing tens of thousands of decoded maps is work of its own, which the
    // loop's thread need not do); before memory is handed back, await this.
    QCoro::Task<void> lettingGo();

    // The signed-in user's id, empty when nobody is signed in.
    std::string currentUser() const { return _currentUserId ? _currentUserId() : std::string(); }
    // What reads the received records against a memo (the desktop's memo of pushes is the
    // exchange's).
    MergeMemo& memo() { return _memo; }

    // The number of merges in progress.
    int remoteApplyDepth() const { return _remoteApplyDepth; }
    // Records received as text since construction, and how many of them had to be decoded.
    using ReceivedCounts = MergeMemo::Counts;
    ReceivedCounts receivedCounts() const { return _memo.counts(); }
    // The user's stock events that this desktop refused and has not applied since.
    std::vector<RefusedStockEvent> refusedStockEvents(const std::string& uid) const {
        return _ledger.refusedStockEvents(uid);
    }

private:
    // Teaches the device's memo the records pushed in the snapshot's run (ReceivedPayload::sent).
    QCoro::Task<void> _learnSent(const ReceivedPayload& snapshot, const std::string& uid);
    QCoro::Task<void> _replaceCompanies(const nestra::Value& incoming, const std::string& uid);
    // Lets go of a merged list: a small one at once, a slice at a time; a large one on a worker.
    QCoro::Task<void> _letGo(nestra::Value::List records);

    nestra::Nestra& _engine;
    std::function<std::string()> _currentUserId;
    int _remoteApplyDepth = 0;
    // Every record the merges write goes through it, so that it takes no more memory than the
    // same record read from the box's file.
    SharedTexts _texts;
    BoxIndex _invoiceIndex{invoiceSyncIdOf};
    BoxIndex _ledgerIndex{ledgerEventIdOf};
    MergeMemo _memo;
    // What the device's applies of snapshots learned.
    SyncRecordMemo _snapshotMemo;
    ProductMerge _products;
    InvoiceMerge _invoices;
    LedgerMerge _ledger;
    // Large merged lists being let go on workers.
    std::vector<QFuture<size_t>> _lettingGo;
};

}  // namespace quorvane
