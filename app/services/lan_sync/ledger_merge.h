// LAN sync's merge of received stock-ledger events (the rules: services/lan_sync/local_sync_merge.h).
// On the serving desktop a device's eligible events go to stock through the stock service, except
// those that the stock of a product adopted from that device already counts; the others, and on a
// device every event of the desktop, are kept as history under "remote_" + event id.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

#include "services/lan_sync/merge_list.h"

namespace nestra {
class Nestra;
}

namespace quorvane {

class BoxIndex;
class MergeMemo;
class SharedTexts;
class StockService;

// A stock event of a paired device that this desktop could not apply.
struct RefusedStockEvent {
    std::string eventId;
    std::string reason;
    std::string refusedAt;
};

class LedgerMerge {
public:
    // All must outlive this; "stockLedgerBox" and "pendingSyncBox" are looked up at each call.
    // `index` finds a stored event by its id.
    LedgerMerge(nestra::Nestra& engine, StockService& stock, BoxIndex& index, MergeMemo& memo, SharedTexts& texts)
        : _engine(engine), _stock(stock), _index(index), _memo(memo), _texts(texts) {}

    // The desktop's merge of the events of `push`: each run of events for the stock path, or
    // kept as history, merged together before an event of the other kind comes, in the list's
    // order; a run for the stock path goes as one stock operation of a thousand events at most.
    // Refused events are kept in "pendingSyncBox" (see refusedStockEvents), and forgotten once
    // applied.
    QCoro::Task<void> mergePushed(const MergeList& incoming, const std::string& uid, const PushOf& push);
    // Keeps the user's events not stored under any key yet as history, never applied to stock.
    QCoro::Task<void> keepAsHistory(const MergeList& incoming, const std::string& uid);

    // The user's stock events that this desktop refused and has not applied since.
    std::vector<RefusedStockEvent> refusedStockEvents(const std::string& uid) const;

private:
    // With the stored ids brought up to date by the caller (and kept so with the events applied).
    QCoro::Task<void> _applyToStock(const MergeList& incoming, const std::string& uid);
    // With the stored ids brought up to date by the caller (and kept so with the copies written).
    QCoro::Task<void> _keepAsHistory(const MergeList& incoming, const std::string& uid);
    // What to store for a refused event, none when that is stored already or its id makes no key.
    std::optional<std::pair<nestra::StoreKey, nestra::Value>> _refusedRecord(const nestra::Value& event,
                                                                             const std::string& uid,
                                                                             const std::string& reason) const;

    nestra::Nestra& _engine;
    StockService& _stock;
    BoxIndex& _index;
    MergeMemo& _memo;
    SharedTexts& _texts;
};

}  // namespace quorvane
