// The serving desktop's exchange: what the LAN server hands every exchange of a paired device to
// (services/lan_sync/desktop_exchange.h). It reads the request, merges a push
// (services/lan_sync/local_sync_merge.h) and serves snapshots (LocalNestraSyncService), with the
// device's pairing given to each call.
//
// Exchanges:
// - "pushBatch": one batch of a batched push, merged; answers {accepted: true}. The push is
//   complete with its last batch (`batchIndex` + 1 >= `batchCount`): the adoption marks that the
//   pairing carried then let go (services/lan_sync/adoption_marks.h).
// - "snapshotStart", "snapshotPage": the desktop's paged snapshot (LocalNestraSyncService).
// - anything else: a whole payload, merged; answers the desktop's payload after the merge.
// Every exchange is checked first: somebody must be signed in here, and the request must name
// that user. The companies that a reply carries are noted for the pairing (CompanyMerge).
//
// Reading: a push's records are read as the texts they came in, and those that merging would not
// change are left out of the request undecoded (services/lan_sync/merge_memo.h); the request
// carries the digests of the others to the merge. Malformed text raises the parser's FormatError.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include <QObject>

#include <qcoro/qcorotask.h>

#include "object/value.h"
#include "services/lan_sync/adoption_marks.h"
#include "services/lan_sync/company_merge.h"
#include "services/lan_sync/desktop_exchange.h"
#include "services/lan_sync/sync_record_memo.h"

namespace nestra {
class Nestra;
}

namespace quorvane {

class LocalNestraSyncService;
class LocalSyncMerge;

class LocalDesktopExchange : public QObject, public DesktopExchange {
    Q_OBJECT
public:
    // All must outlive this; the user is the merge's (LocalSyncMerge::currentUser).
    LocalDesktopExchange(nestra::Nestra& engine, LocalSyncMerge& merge, LocalNestraSyncService& data);

    QCoro::Task<ExchangeRequest> read(LanPeer peer, QByteArray body, json::Limits limits) override;
    QCoro::Task<nestra::Value> answer(LanPeer peer, ExchangeRequest request) override;
    std::optional<std::string> resultText(const nestra::Value& result) const override;

    // The merge of a pushed payload or batch of `peer` (read so when it carries digests); the
    // desktop's payload after the merge for a whole payload, null for a batch.
    QCoro::Task<nestra::Value> mergeDesktopChanges(LanPeer peer, ExchangeRequest payload);

signals:
    // An exchange was answered (the desktop's view of refused stock events may have changed).
    void answered();

private:
    // Once per instance, before the first merge reads a mark (AdoptionMarks::upgrade).
    QCoro::Task<void> _upgradeMarks();
    // Once a push completed: hands the memory that the C library keeps free back to the system
    // when the pushes since the last time brought many records.
    QCoro::Task<void> _returnFreeMemoryAfterLargePush();

    LocalSyncMerge& _merge;
    LocalNestraSyncService& _data;
    AdoptionMarks _marks;
    bool _marksUpgraded = false;
    CompanyMerge _companies;
    // What the merges of pushes learned.
    SyncRecordMemo _pushMemo;
    // Records merged from pushes since memory was last handed back.
    size_t _pushedRecords = 0;
};

}  // namespace quorvane
