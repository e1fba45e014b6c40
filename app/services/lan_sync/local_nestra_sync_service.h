// The data side of LAN sync over the local boxes: builds the user's SyncPayload, keeps the
// client's pending copy of it, and answers the serving desktop's exchanges (batched push, paged
// snapshot). The merge of a pushed payload is given to it (setDesktopMerge).
//
// Boxes: "companyBox", "productsBox", "invoicesBox", "stockLedgerBox" and "pendingSyncBox", all
// open before any operation here runs. Every record read from a box is copied before it is
// changed, sent or written; stored values are never changed in place.
//
// Snapshot sessions live in memory: each is the desktop's payload fixed at "snapshotStart", read
// page by page, and dropped 900 s after its creation (checked at every exchange). A user holds at
// most `maxSnapshotsPerUser` sessions; starting one more drops that user's oldest. A page of a
// session that is gone (dropped, another user's, or lost in a restart) raises a GoneError: the
// device's to recover from by starting a new snapshot.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <qcoro/qcorotask.h>

#include "object/value.h"
#include "util/json_text_cache.h"

namespace nestra {
class Box;
class Nestra;
}  // namespace nestra

namespace quorvane {

class LocalNestraSyncService {
public:
    // The desktop's merge of a pushed payload or batch; completes with the desktop's payload
    // after the merge.
    using DesktopMerge = std::function<QCoro::Task<nestra::Value>(nestra::Value payload)>;

    struct Options {
        int64_t snapshotLifetimeSeconds = 900;
        size_t maxSnapshotsPerUser = 8;
        size_t maxPageBytes = 2097152;
        std::function<int64_t()> clock;  // microseconds; the application clock when empty
    };

    LocalNestraSyncService(nestra::Nestra& engine, std::function<std::string()> currentUserId, Options options);
    LocalNestraSyncService(nestra::Nestra& engine, std::function<std::string()> currentUserId)
        : LocalNestraSyncService(engine, std::move(currentUserId), Options{}) {}

    void setDesktopMerge(DesktopMerge merge) { _desktopMerge = std::move(merge); }

    // The signed-in user's payload; StateError when nobody is signed in.
    QCoro::Task<nestra::Value> buildMobileChanges();
    // The payload of a user whom the caller has checked. Gives legacy ledger entries (no
    // `eventId`) their event id and writes them back once, so later builds send the same id.
    // Products that an adoption mark holds back are left out (services/lan_sync/adoption_marks.h).
    QCoro::Task<nestra::Value> desktopSnapshot(std::string uid);
    // Stores the payload as the user's pending record (replacing an earlier one); returns its queue id.
    QCoro::Task<std::string> savePendingMobileChanges(nestra::Value payload);
    // Removes the user's pending record only while it is still the one with this queue id.
    QCoro::Task<void> clearPendingMobileChanges(std::string uid, std::string queueId);

    // The serving desktop's answer to one exchange request ("pushBatch", "snapshotStart",
    // "snapshotPage", or a whole payload without an operation).
    QCoro::Task<nestra::Value> handleDesktopExchange(nestra::Value request);
    // One page of a snapshot session: {items, nextOffset, done}.
    nestra::Value readSnapshotPage(const nestra::Value& request, const std::string& uid) const;
    // The compact JSON text of a page that readSnapshotPage gave (what json::stringify gives),
    // made of the records' texts kept since they were measured; nothing for any other result.
    std::optional<std::string> resultText(const nestra::Value& result) const;
    void purgeExpiredSnapshots();
    size_t snapshotSessionCount() const { return _snapshotSessions.size(); }

private:
    struct SnapshotSession {
        std::string uid;
        int64_t createdAt;
        nestra::Value data;
    };

    // The one way this service reaches the stock service (sync ids).
    static std::string _createSyncId(std::string_view prefix);
    QCoro::Task<std::string> _deviceSyncId();
    QCoro::Task<nestra::Value> _merge(nestra::Value payload);
    nestra::Value _startSnapshot(const std::string& uid, nestra::Value snapshot);
    nestra::Box& _box(std::string_view name) const;
    // Encodes the texts of the snapshot's records that are not kept yet, on workers side by
    // side, so that its pages are served from them.
    QCoro::Task<void> _encodePageTexts(const nestra::Value& snapshot);
    // A snapshot record's JSON text, kept while snapshots keep using the record.
    json::TextCache::Text _recordText(const nestra::Value& record) const;
    // Once a device has pulled a whole snapshot: lets go of every kept text, a slice at a time.
    // Kept, they would hold about as much memory again as the records they are made of; the next
    // snapshot makes them afresh on workers, and a page asked for again makes its own.
    QCoro::Task<void> _dropPageTexts();
    int64_t _now() const;

    nestra::Nestra& _engine;
    std::function<std::string()> _currentUserId;
    Options _options;
    DesktopMerge _desktopMerge;
    std::map<std::string, SnapshotSession> _snapshotSessions;
    mutable json::TextCache _pageTexts;
};

}  // namespace quorvane
