// What LAN sync's merges ask of their memos and tell them (services/lan_sync/sync_record_memo.h):
// which received records a merge may pass by undecoded, and, once a merge's writes have landed,
// which of its records would change nothing if merged again.
#pragma once

#include <cstddef>
#include <string>

#include <qcoro/qcorotask.h>

#include "services/lan_sync/merge_list.h"
#include "services/lan_sync/received_records.h"
#include "services/lan_sync/sync_box_indexes.h"
#include "services/lan_sync/sync_record_memo.h"

namespace nestra {
class Box;
class Nestra;
}  // namespace nestra

namespace quorvane {

// No record that a merge stores or acts on is shorter than this: a product needs an `id`, a
// `userUid` and a `companyId`, an invoice a `syncId`, a `companyId` and a `userUid`, a ledger
// event an `eventId`, a `userUid`, a `companyId` and a `productId` (the stock service refuses
// one without them and writes nothing), each not empty. So a merge leaves shorter elements out
// before it starts (see services/lan_sync/push_request.h), and the memo never learns them. A list
// whose elements are this short on average is not split at all but decoded whole, a piece at a
// time (json::SplitText::tinyLists): a body of a million tiny elements so costs no more than
// parsing it whole. Received records that come to MergeMemo::receive shorter than this (in a
// snapshot) are decoded without asking the memo: for so little text a memo entry costs more than
// decoding it.
inline constexpr size_t kMemoMinBytes = 24;

class MergeMemo {
public:
    // Records received as text, and how many of them had to be decoded.
    struct Counts {
        size_t records = 0;
        size_t decoded = 0;
    };

    // The engine and the index must outlive this; the boxes are looked up at each call.
    MergeMemo(nestra::Nestra& engine, BoxIndex& invoiceIndex) : _engine(engine), _invoiceIndex(invoiceIndex) {}

    // The received records that `memo` cannot pass by, decoded, in list order; a record passed by
    // is decoded after all when a decoded record of the same list is about the same stored record
    // (the order of the two then counts). `push` as the merge that follows takes it.
    QCoro::Task<MergeList> receive(SyncRecordMemo& memo, SyncRecordMemo::Kind kind, const ReceivedList& records,
                                   const std::string& uid, const PushOf* push);
    // Tells the memo what a merge learned, for the records whose keys hold what it expected.
    QCoro::Task<void> learn(SyncRecordMemo* memo, Learning learning, const PushOf* push, std::string uid);
    // Lets the memo drop what it no longer needs, now and then.
    QCoro::Task<void> sweep(SyncRecordMemo& memo);

    Counts counts() const { return _counts; }

private:
    // Whether merging the record of `entry` would still change nothing.
    bool _stillUnchanged(SyncRecordMemo::Kind kind, const SyncRecordMemo::Entry& entry, const PushOf* push);
    void _learnOne(SyncRecordMemo& memo, Learned& learned, bool keepOwnStock, const std::string& uid);
    nestra::Box& _boxOf(SyncRecordMemo::Kind kind) const;

    nestra::Nestra& _engine;
    BoxIndex& _invoiceIndex;
    Counts _counts;
};

}  // namespace quorvane
