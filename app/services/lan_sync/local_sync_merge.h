// The merges of LAN sync: the serving desktop's merge of what a paired device pushes, and a
// device's apply of the desktop's snapshot. Records are matched across devices by key: a company
// by `id`, a product by its "productsBox" key, an invoice by `syncId`, a ledger event by `eventId`.
//
// Rules, both sides unless said otherwise:
// - Companies: the desktop merges each pushed company field by field against the copy that the
//   device's pairing holds, taking what the device changed (services/lan_sync/company_merge.h);
//   a device replaces its list with the desktop's.
// - Products: the later `updatedAt` wins the master data (equal times keep the stored record; an
//   unreadable time is the oldest). The desktop keeps its own stock and applies the device's stock
//   events instead; a device takes the desktop's stock. A product new to the desktop arrives with
//   the device's stock, and the device's events for it in the same push are kept as history only,
//   since that stock already counts them. Until the last batch of a push of that device that
//   carries the product is merged, the product is marked in "pendingSyncBox" (with the pairing
//   and the stock taken; services/lan_sync/adoption_marks.h), so that a push cut short and sent
//   again, after any number of pairings, counts each event once: the desktop then adds the
//   difference between the device's new stock and the one it took. Snapshots leave a marked
//   product out, so that no other device can hold it meanwhile, for 12 hours from the adoption at
//   most; a push sent again after that is merged as any other.
// - The device's stock events of a batch go to the stock service together
//   (StockService::applyRemoteLedgerEvents: one stock operation, one note, one write per product),
//   each run of them between events kept as history as one operation (a thousand events at most),
//   in the batch's order.
//   Stock events the desktop refuses (a shortfall, an unknown product) are kept in
//   "pendingSyncBox" under "refusedStockEvent_" + event id, not in the ledger, so that a later
//   push can still apply them; the rest of the push goes on.
// - Invoices: deleted beats everything, then cancelled, then the later `updatedAt` (unreadable:
//   2000-01-01 local). Stored invoices are addressed by key, never by position.
// - Ledger history: events of the other device not yet stored under any key are kept as copies
//   under "remote_" + event id, never applied to stock.
// A record that fails conversion, or whose id makes no key, is skipped with a log line; a failing
// write stops the merge. Every record a merge writes is first given the form that the store's
// reader gives it (util/shared_texts.h), so that what a merge stored costs no more memory than the
// same records after a restart.
//
// Received records that did not change cost little: a record is read as the text it came in,
// and one whose text was merged before against the value that its key still holds (see
// services/lan_sync/sync_record_memo.h) is passed by without being decoded, as merging it again would
// change nothing. The desktop reads a pushed batch so with readExchange before handleExchange
// merges it; a device applies the snapshot's records as exchangeWithDesktop received them.
//
// While a merge runs, remoteApplyDepth() is above zero from before its first write until after
// its last write completed; the box watchers ignore every change event seen meanwhile. Product
// writes take StockService::writeQueue()'s turn, like every other product and stock write; a
// difference taken from a re-adopted product's stock is written with its mark under a stock note
// (services/stock/stock_notes.h), so that after a kill both are there or neither.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QByteArray>

#include <qcoro/qcorotask.h>

#include "object/value.h"
#include "services/lan_sync/adoption_marks.h"
#include "services/lan_sync/company_merge.h"
#include "services/lan_sync/lan_peer.h"
#include "services/lan_sync/received_records.h"
#include "services/lan_sync/sync_box_indexes.h"
#include "services/lan_sync/sync_record_memo.h"
#include "util/json.h"
#include "util/shared_texts.h"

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

    // The desktop's reading of an exchange's body (within `limits`), in the exchange's turn right
    // before handleExchange: a push's records that merging would not change are left out of the
    // request, undecoded. Malformed text raises the parser's FormatError.
    QCoro::Task<nestra::Value> readExchange(LanPeer peer, QByteArray body, json::Limits limits);
    // The desktop's answer to one exchange of the paired device `peer` (its pairing, as the server
    // names it). Remembers the companies it sends.
    QCoro::Task<nestra::Value> handleExchange(LanPeer peer, nestra::Value request);
    // The desktop's merge of a pushed payload or batch; the desktop's payload after the merge for
    // a whole payload, null for a batch.
    QCoro::Task<nestra::Value> mergeDesktopChanges(nestra::Value payload);
    // The device's apply of the desktop's snapshot.
    QCoro::Task<void> applyDesktopSnapshot(ReceivedPayload snapshot);

    // The number of merges in progress.
    int remoteApplyDepth() const { return _remoteApplyDepth; }
    // Records received as text since construction, and how many of them had to be decoded.
    struct ReceivedCounts {
        size_t records = 0;
        size_t decoded = 0;
    };
    ReceivedCounts receivedCounts() const { return _counts; }
    // The user's stock events that this desktop refused and has not applied since.
    std::vector<RefusedStockEvent> refusedStockEvents(const std::string& uid) const;

private:
    class RemoteApply;
    // Records of one collection to merge, decoded, each with the digest of the text it came in
    // (none for one that came decoded); `memo`, when given, learns what merging them did.
    struct MergeList {
        nestra::Value::List records;
        std::vector<std::optional<json::TextDigest>> digests;
        SyncRecordMemo* memo = nullptr;
        static MergeList of(const nestra::Value& list);
        std::optional<json::TextDigest> digest(size_t i) const { return i < digests.size() ? digests[i] : std::nullopt; }
    };
    // What one merge may tell its memo once its writes have landed (checked then, see _learn):
    // the record of `digest` (`incoming`) changes nothing against the value `expected` under
    // `key` (for a stock event: `key` holds an event of id `eventId`), or nothing whatever is
    // stored (`always`).
    struct Learned {
        SyncRecordMemo::Kind kind;
        json::TextDigest digest;
        nestra::StoreKey key;
        nestra::Value expected;
        nestra::Value incoming;
        std::string match;
        std::string eventId;
        bool always = false;
    };
    using Learning = std::vector<Learned>;

    // The received records that `memo` cannot pass by, decoded (see readExchange).
    QCoro::Task<MergeList> _receive(SyncRecordMemo& memo, SyncRecordMemo::Kind kind, const ReceivedList& records,
                                    const std::string& uid, bool keepOwnStock);
    // Whether merging the record of `entry` would still change nothing.
    bool _stillUnchanged(SyncRecordMemo::Kind kind, const SyncRecordMemo::Entry& entry, bool keepOwnStock);
    // Tells the memo what the merge learned, for the records whose keys hold what it expected.
    QCoro::Task<void> _learn(SyncRecordMemo* memo, Learning learning, bool keepOwnStock, std::string uid);
    void _learnOne(SyncRecordMemo& memo, Learned& learned, bool keepOwnStock, const std::string& uid);
    nestra::Box& _boxOf(SyncRecordMemo::Kind kind) const;
    // Lets the memo drop what it no longer needs, now and then.
    QCoro::Task<void> _sweep(SyncRecordMemo& memo);
    QCoro::Task<void> _mergeCompanies(const nestra::Value& incoming, const std::string& uid);
    QCoro::Task<void> _replaceCompanies(const nestra::Value& incoming, const std::string& uid);
    QCoro::Task<void> _mergeProducts(const MergeList& incoming, const std::string& uid, bool keepOwnStock);
    QCoro::Task<void> _applyLedgerEvents(const MergeList& incoming, const std::string& uid);
    QCoro::Task<void> _mergeInvoices(const MergeList& incoming, const std::string& uid);
    QCoro::Task<void> _mergeLedgerHistory(const MergeList& incoming, const std::string& uid);
    // The events of `incoming` through the stock path, as one stock operation.
    QCoro::Task<void> _applyStockEvents(const MergeList& incoming, const std::string& uid);
    // What to store for a refused event, none when that is stored already or its id makes no key.
    std::optional<std::pair<nestra::StoreKey, nestra::Value>> _refusedRecord(const nestra::Value& event,
                                                                             const std::string& uid,
                                                                             const std::string& reason);
    // Where a refused stock event is kept in "pendingSyncBox".
    static nestra::StoreKey _refusedKey(const std::string& eventId);
    // The product's adoption mark when it counts for the device now pushing, else null.
    nestra::Value _adoptedMark(const std::string& productKey) const;
    // Once a push completed: hands the memory that the C library keeps free back to the system
    // when the pushes since the last time brought many records.
    QCoro::Task<void> _returnFreeMemoryAfterLargePush();
    // Once per instance, before the first merge reads a mark (AdoptionMarks::upgrade).
    QCoro::Task<void> _upgradeMarks();
    nestra::Box& _box(const char* name) const;

    nestra::Nestra& _engine;
    StockService& _stock;
    LocalNestraSyncService& _data;
    std::function<std::string()> _currentUserId;
    int _remoteApplyDepth = 0;
    // The device whose exchange runs now (exchanges run one at a time).
    LanPeer _peer;
    AdoptionMarks _marks;
    bool _marksUpgraded = false;
    CompanyMerge _companies;
    // What the desktop's merges of pushes and the device's applies of snapshots learned.
    SyncRecordMemo _pushMemo, _snapshotMemo;
    BoxIndex _invoiceIndex{invoiceSyncIdOf};
    BoxIndex _ledgerIndex{ledgerEventIdOf};
    // The request readExchange made last (held, so that its identity stays unique) and the
    // digests of its records per collection, for the merge that handleExchange runs next.
    struct ReadRequest {
        nestra::Value request;
        std::map<std::string, std::vector<std::optional<json::TextDigest>>> digests;
    };
    ReadRequest _read;
    ReceivedCounts _counts;
    // Records merged from pushes since memory was last handed back.
    size_t _pushedRecords = 0;
    // Every record the merges write goes through it, so that it takes no more memory than the
    // same record read from the box's file.
    SharedTexts _texts;
};

}  // namespace quorvane
