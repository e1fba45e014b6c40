#include "services/lan_sync/local_desktop_exchange.h"

#include <utility>

#include <qcoro/qcorofuture.h>

#include "models/sync_payload.h"
#include "services/lan_sync/local_nestra_sync_service.h"
#include "services/lan_sync/local_sync_merge.h"
#include "services/lan_sync/push_request.h"
#include "util/errors.h"
#include "util/log.h"
#include "util/value_text.h"
#include "util/worker.h"

namespace quorvane {

using nestra::Value;

LocalDesktopExchange::LocalDesktopExchange(nestra::Nestra& engine, LocalSyncMerge& merge, LocalNestraSyncService& data)
    : _merge(merge), _data(data), _marks(engine), _companies(engine) {}

QCoro::Task<void> LocalDesktopExchange::_upgradeMarks() {
    if (_marksUpgraded) co_return;
    co_await _marks.upgrade();  // a failure fails this exchange, and the next tries again
    _marksUpgraded = true;
}

std::optional<std::string> LocalDesktopExchange::resultText(const Value& result) const { return _data.resultText(result); }

QCoro::Task<ExchangeRequest> LocalDesktopExchange::read(LanPeer peer, QByteArray body, json::Limits limits) {
    co_await _upgradeMarks();
    const std::string uid = _merge.currentUser();
    std::optional<SplitRequest> split = co_await startSplittingRequest(body, limits, uid);
    // Not a text that splits plainly: parsed whole, which gives its value or its error.
    if (!split || !split->value.isMap()) co_return co_await DesktopExchange::read(peer, body, limits);
    const bool merging = split->merging;
    Value::Map request = split->value.asMap();
    ExchangeRequest read;
    const PushOf push{peer, _marks};
    bool malformed = false;
    try {
        for (size_t c = 0; c < SyncPayload::kCollections.size(); ++c) {
            const std::string name(SyncPayload::kCollections[c]);
            if (split->decoded[c]) {
                // Decoded whole: merged as a list that came as values.
                request.set(name, std::move(*split->decoded[c]));
                split->decoded[c].reset();
                continue;
            }
            if (!split->lists[c]) continue;
            const ReceivedList records = std::move(*split->lists[c]);
            split->lists[c].reset();
            const std::optional<SyncRecordMemo::Kind> kind = recordKindOf(name);
            if (!merging || !kind) {
                std::vector<Value> values = co_await decodeRecords(records, everyPosition(records.size()));
                request.set(name, Value(Value::List(std::move(values))));
                continue;
            }
            MergeList list = co_await _merge.memo().receive(_pushMemo, *kind, records, uid, &push);
            request.set(name, Value(std::move(list.records)));
            read.digests[name] = std::move(list.digests);
        }
    } catch (const FormatError&) {
        malformed = true;
    }
    // A record that does not decode: the whole text tells what is wrong, as parsing it would.
    if (malformed) co_return co_await DesktopExchange::read(peer, body, limits);
    // One line for them all: a device could send millions.
    if (split->leftOut > 0)
        log::line("LAN Sync: " + std::to_string(split->leftOut) + " elements that cannot be records left out of a merge");
    co_await _merge.memo().sweep(_pushMemo);
    read.value = Value(std::move(request));
    co_return read;
}

QCoro::Task<Value> LocalDesktopExchange::answer(LanPeer peer, ExchangeRequest request) {
    co_await _upgradeMarks();
    co_await _marks.letGoOfEnded();
    const std::string operation = textForm(request.value["operation"]);
    const bool batch = operation == "pushBatch";
    // The push is complete with its last batch: every event of the device that a product's
    // adopted stock counts has been kept as history by then. (A whole payload is complete in
    // itself: its merge lets go of the marks before it answers with the snapshot.)
    const bool lastOfPush = batch && request.value["batchIndex"].isInt() && request.value["batchCount"].isInt() &&
                            request.value["batchIndex"].asInt() + 1 >= request.value["batchCount"].asInt();
    const CompanyMerge::Asked asked = CompanyMerge::askedBy(request.value);
    std::optional<Value> snapshot = co_await _data.answerSnapshotExchange(request.value);
    Value result;
    if (snapshot) {
        result = std::move(*snapshot);
    } else if (batch) {
        co_await mergeDesktopChanges(peer, std::move(request));
        result = Value::Map{{"accepted", true}};
    } else {
        result = co_await mergeDesktopChanges(peer, std::move(request));
    }
    std::string uid = _merge.currentUser();
    co_await _companies.noteReply(peer, std::move(uid), asked, result);
    if (lastOfPush) {
        co_await _marks.forgetCarriedBy(peer);
        co_await _returnFreeMemoryAfterLargePush();
    }
    emit answered();
    co_return result;
}

QCoro::Task<void> LocalDesktopExchange::_returnFreeMemoryAfterLargePush() {
    // Handing memory back takes the C library's locks for tens of milliseconds on a large heap:
    // worth it only once many records came in.
    constexpr size_t kLargePush = 10'000;
    if (std::exchange(_pushedRecords, 0) < kLargePush) co_return;
    co_await _merge.lettingGo();  // what is still being let go, first
    QFuture<bool> returning = startReturningFreeMemory();
    co_await returning;
}

QCoro::Task<Value> LocalDesktopExchange::mergeDesktopChanges(LanPeer peer, ExchangeRequest payload) {
    co_await _upgradeMarks();
    const std::string uid = _merge.currentUser();
    if (uid.empty() || textOrEmpty(payload.value["uid"]) != uid) throw StateError("Desktop Sync User Account match नहीं हुआ।");
    const auto absentOrList = [](const Value& v) { return v.isNull() || v.isAnyList(); };
    if (!payload.value["companies"].isAnyList() || !payload.value["products"].isAnyList() ||
        !absentOrList(payload.value["invoices"]) || !absentOrList(payload.value["stockLedger"]))
        throw FormatError("Sync Data सही format में नहीं है।");
    // The records that read() kept: their digests come with them.
    const auto listOf = [&](const char* name) {
        MergeList list = MergeList::of(payload.value[name]);
        const auto digests = payload.digests.find(name);
        if (digests != payload.digests.end() && digests->second.size() == list.records.size()) {
            list.digests = std::move(digests->second);
            list.memo = &_pushMemo;
        }
        return list;
    };
    MergeList products = listOf("products"), events = listOf("stockLedger"), invoices = listOf("invoices");
    _pushedRecords += products.records.size() + events.records.size() + invoices.records.size();
    const Value companies = payload.value["companies"];
    const bool batch = textForm(payload.value["operation"]) == "pushBatch";
    // The lists above hold the records from here on, and let go of them a slice at a time.
    payload = ExchangeRequest{};
    {
        const LocalSyncMerge::Applying applying = _merge.applying();
        co_await _companies.mergePushed(companies, uid, peer);
        const PushOf push{peer, _marks};
        co_await _merge.mergePushed(push, std::move(products), std::move(events), std::move(invoices), uid);
    }
    if (batch) co_return Value();
    // A whole payload is a complete push: the products it adopted are no longer withheld.
    co_await _marks.forgetCarriedBy(peer);
    co_await _returnFreeMemoryAfterLargePush();
    co_return co_await _data.desktopSnapshot(uid);
}

}  // namespace quorvane
