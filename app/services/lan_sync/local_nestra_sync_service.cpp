/*
 * Builds one user's sync payload from the local boxes and serves the desktop side of LAN
 * exchanges. desktopSnapshot collects companies, products, invoices and ledger entries for a uid,
 * and gives any legacy ledger entry an event id built from a per-device id stored in the ledger
 * box. handleDesktopExchange checks the signed-in user and purges expired sessions, then sends
 * pushes to the configured merge and snapshots through the sessions in _snapshotSessions. Pages
 * are measured and rendered from JSON texts held in _pageTexts. _encodePageTexts fills that cache
 * on workers at snapshotStart, readSnapshotPage adds any texts still missing, resultText joins
 * them into a reply, and _dropPageTexts empties the cache once the final page has been served.
 */
#include "services/lan_sync/local_nestra_sync_service.h"

#include <algorithm>
#include <unordered_set>
#include <utility>
#include <vector>

#include <qcoro/qcorofuture.h>

#include "models/company_model.h"
#include "models/pending_sync_record.h"
#include "models/sync_payload.h"
#include "nestra.h"
#include "services/lan_sync/adoption_marks.h"
#include "services/lan_sync/lan_errors.h"
#include "services/stock/stock_service.h"
#include "util/clock.h"
#include "util/date_time.h"
#include "util/errors.h"
#include "util/json.h"
#include "util/loop_turns.h"
#include "util/value_text.h"
#include "util/worker.h"

namespace quorvane {

using nestra::Value;

namespace {

// The device id is stored in the ledger box beside the entries; it is a plain text, so ofUser
// rejects it when the ledger is walked.
constexpr char kDeviceIdKey[] = "_quorvane_sync_device_id";
// Converts snapshotLifetimeSeconds to the microseconds that _now gives; 900 s becomes 900,000,000
// µs.
constexpr int64_t kMicrosPerSecond = 1'000'000;

// Only a map can match; a non-text userUid is compared through its textForm, so a numeric owner
// matches the uid written as digits.
bool ofUser(const Value& value, const std::string& uid) {
    if (!value.isMap()) return false;
    const Value& owner = value["userUid"];
    return owner.isString() ? owner.asString() == uid : textForm(owner) == uid;
}

// Null, non-text values and "" all fail; used to require an invoice's syncId and companyId.
bool isNonEmptyText(const Value& value) { return value.isString() && !value.asString().empty(); }

// Whether a ledger entry's `eventId` reads as a non-empty text (null and "" do not).
bool hasEventId(const Value& entry) {
    // A non-text id that is not null, such as a number, counts as present.
    const Value& id = entry["eventId"];
    return id.isString() ? !id.asString().empty() : !id.isNull();
}

}  // namespace

LocalNestraSyncService::LocalNestraSyncService(nestra::Nestra& engine, std::function<std::string()> currentUserId,
                                               Options options)
    : _engine(engine), _currentUserId(std::move(currentUserId)), _options(std::move(options)) {}

std::string LocalNestraSyncService::_createSyncId(std::string_view prefix) { return StockService::createSyncId(prefix); }

nestra::Box& LocalNestraSyncService::_box(std::string_view name) const { return _engine.box(name); }

// The Options clock, when set, replaces the application clock; both give microseconds.
int64_t LocalNestraSyncService::_now() const { return _options.clock ? _options.clock() : clock::nowMicros(); }

// Made once and stored, so later snapshots reuse it and the legacy event ids built from it stay
// stable.
QCoro::Task<std::string> LocalNestraSyncService::_deviceSyncId() {
    nestra::Box& ledger = _box("stockLedgerBox");
    std::string id = textOrEmpty(ledger.get(kDeviceIdKey));
    if (id.empty()) {
        id = _createSyncId("device");
        co_await ledger.put(kDeviceIdKey, id);
    }
    co_return id;
}

QCoro::Task<Value> LocalNestraSyncService::buildMobileChanges() {
    const std::string uid = _currentUserId ? _currentUserId() : std::string();
    // Thrown before any box is read.
    if (uid.empty()) throw StateError("Mobile पर पहले Quorvane में Login करें।");
    co_return co_await desktopSnapshot(uid);
}

QCoro::Task<Value> LocalNestraSyncService::desktopSnapshot(std::string uid) {
    // Fetched before the turns begin, because it may write to the ledger box.
    const std::string deviceId = co_await _deviceSyncId();
    // The walks below cannot wait: they start a turn of their own.
    LoopTurns turns;
    co_await turns.yield();
    SyncPayload payload;
    payload.uid = uid;

    // One company list per user key; entries that are not maps are dropped, and a missing or
    // non-list value leaves companies empty.
    const Value companyList = _box("companyBox").get(companyListKey(uid));
    if (companyList.isAnyList())
        for (const Value& company : companyList.toList())
            if (company.isMap()) payload.companies.push_back(company);

    // A product adopted from a device whose push has not completed is that device's until then,
    // for 12 hours from the adoption at most (services/lan_sync/adoption_marks.h): no other device
    // may hold it meanwhile.
    const std::unordered_set<std::string> withheld = AdoptionMarks(_engine).markedProducts();
    {
        nestra::Box& products = _box("productsBox");
        const nestra::Box::KeysView keys = products.keys();
        const nestra::Box::ValuesView values = products.values();
        auto value = values.begin();
        // The keys and values views are advanced in step, so each key belongs to the value beside
        // it; the key is needed only for the mark test, which an empty `withheld` skips.
        for (auto key = keys.begin(); key != keys.end(); ++key, ++value)
            if (ofUser(*value, uid) && (withheld.empty() || !withheld.contains(key->toString())))
                payload.products.push_back(*value);
    }

    // Invoices without both a non-empty syncId and companyId are not sent.
    for (const Value& invoice : _box("invoicesBox").values())
        if (ofUser(invoice, uid) && isNonEmptyText(invoice["syncId"]) && isNonEmptyText(invoice["companyId"]))
            payload.invoices.push_back(invoice);

    // The ledger as the box holds it now, taken in one walk without waits (a live view must not
    // wait), in the same turn as the walks above so that the boxes are taken at one moment; then
    // read with the loop's turns between. An entry without an event id is read again
    // when its turn comes (other code may have written it meanwhile), upgraded and written back.
    nestra::Box& ledger = _box("stockLedgerBox");
    // Key and value pairs are copied out so that the loop below may yield and write without
    // walking a live view.
    std::vector<std::pair<nestra::StoreKey, Value>> entries;
    entries.reserve(ledger.length());
    {
        const nestra::Box::KeysView keys = ledger.keys();
        const nestra::Box::ValuesView values = ledger.values();
        auto value = values.begin();
        for (auto key = keys.begin(); key != keys.end(); ++key, ++value) entries.emplace_back(*key, *value);
    }
    // A taken entry that already has an event id is sent as taken. Otherwise the stored entry is
    // read again, since it may have been rewritten or removed during a yield.
    for (const auto& [key, taken] : entries) {
        if (turns.due()) co_await turns.yield();
        if (!ofUser(taken, uid)) continue;
        if (hasEventId(taken)) {
            payload.stockLedger.push_back(taken);
            continue;
        }
        const Value stored = ledger.get(key);
        // Removed or reassigned since the walk: skipped.
        if (!ofUser(stored, uid)) continue;
        if (hasEventId(stored)) {
            payload.stockLedger.push_back(stored);
            continue;
        }
        Value::Map upgraded = stored.asMap();
        // An entry under key K gets "legacy_<deviceId>_K"; syncEligible false and syncOrigin mark
        // it as history rather than a new event.
        upgraded.set("eventId", "legacy_" + deviceId + "_" + key.toString());
        upgraded.set("syncEligible", false);
        upgraded.set("syncOrigin", "legacy-history");
        Value event(std::move(upgraded));
        // Written back before it is added, so a later walk finds the id and takes the fast path at
        // hasEventId.
        co_await ledger.put(key, event);
        payload.stockLedger.push_back(std::move(event));
    }
    // A last yield when due, so the turn that encodes the map starts fresh.
    if (turns.due()) co_await turns.yield();
    co_return payload.toMap();
}

QCoro::Task<std::string> LocalNestraSyncService::savePendingMobileChanges(Value payload) {
    const std::string uid = textOrEmpty(payload["uid"]);
    // The payload's uid keys the record: one pending record per user, and put replaces an earlier
    // one.
    if (uid.empty()) throw StateError("Pending Sync के लिए User UID उपलब्ध नहीं है।");
    // A fresh queue id and the local ISO time of _now.
    PendingSyncRecord record{_createSyncId("pending"), formatIsoLocal(_now()), std::move(payload)};
    co_await _box("pendingSyncBox").put(uid, record.toMap());
    co_return record.queueId;
}

QCoro::Task<void> LocalNestraSyncService::clearPendingMobileChanges(std::string uid, std::string queueId) {
    if (uid.empty() || queueId.empty()) co_return;
    nestra::Box& pending = _box("pendingSyncBox");
    const Value stored = pending.get(uid);
    // A record saved again meanwhile has a different queue id and is kept; a non-map value is left
    // as it is.
    if (!stored.isMap() || textForm(stored["queueId"]) != queueId) co_return;
    co_await pending.deleteKey(uid);
}

// ---- the serving desktop's exchanges ----

QCoro::Task<Value> LocalNestraSyncService::handleDesktopExchange(Value request) {
    const std::string uid = _currentUserId ? _currentUserId() : std::string();
    // Checked before anything else, so no session is purged and no merge runs for an unsigned
    // desktop.
    if (uid.empty()) throw StateError("Desktop पर पहले Quorvane में Login करें।");
    // The request's uid must equal the signed-in one; a missing uid reads as "" and fails here.
    if (textOrEmpty(request["uid"]) != uid) throw StateError("Mobile और Desktop पर अलग User Account Login है।");
    // Runs at every exchange before routing, so a page asked for after the lifetime finds its
    // session gone.
    purgeExpiredSnapshots();
    const std::string operation = textForm(request["operation"]);
    if (operation == "pushBatch") {
        // The merge result of a batch is discarded; the device gets only {accepted: true}.
        co_await _merge(std::move(request));
        co_return Value::Map{{"accepted", true}};
    }
    if (operation == "snapshotStart") {
        Value snapshot = co_await desktopSnapshot(uid);
        // Encoded before the session is stored, so the pages of this snapshot find their texts
        // ready.
        co_await _encodePageTexts(snapshot);
        // Keeping it lets go of the page texts that no snapshot used since the last: a turn first.
        LoopTurns turns;
        if (turns.due()) co_await turns.yield();
        co_return _startSnapshot(uid, std::move(snapshot));
    }
    if (operation == "snapshotPage") {
        // The page is read before the texts are dropped. The drop happens only when the last
        // collection of kCollections reports done, and then resultText finds no kept texts for
        // this page.
        Value page = readSnapshotPage(request, uid);
        // The last page of the last collection: the device has the whole snapshot.
        if (textOrEmpty(request["collection"]) == SyncPayload::kCollections.back() && page["done"] == Value(true))
            co_await _dropPageTexts();
        co_return page;
    }
    // Any other operation, including none, is a whole payload; the merge's result is the reply.
    co_return co_await _merge(std::move(request));
}

QCoro::Task<void> LocalNestraSyncService::_dropPageTexts() {
    // Slices of 1000 with yields between keep each turn short; 25,000 texts take 25 slices.
    constexpr size_t kTextsPerSlice = 1000;
    // The texts of a large snapshot, made on workers, leave their memory free in large runs.
    constexpr size_t kManyTexts = 10'000;
    // Measured before dropping, since the cache is empty afterwards.
    const bool many = _pageTexts.size() >= kManyTexts;
    LoopTurns turns;
    while (_pageTexts.dropSome(kTextsPerSlice) > 0)
        if (turns.due()) co_await turns.yield();
    if (!many) co_return;
    // Free memory is handed back only after 10,000 or more texts; the future's bool is awaited and
    // ignored.
    QFuture<bool> returning = startReturningFreeMemory();
    co_await returning;
}

QCoro::Task<Value> LocalNestraSyncService::_merge(Value payload) {
    // Until setDesktopMerge is called, every push fails here.
    if (!_desktopMerge) throw StateError("Desktop Sync Database Handler configure नहीं है।");
    // Copied before awaiting, so a setDesktopMerge during the merge does not replace the function
    // being run.
    const DesktopMerge merge = _desktopMerge;
    co_return co_await merge(std::move(payload));
}

Value LocalNestraSyncService::_startSnapshot(const std::string& uid, Value snapshot) {
    // Bounded per user: a device that keeps starting snapshots without reading them cannot pile
    // up copies of the whole data set.
    for (;;) {
        // Each pass counts the user's sessions and finds the oldest. With a limit of 8 and 8 held,
        // the oldest is erased and the count drops to 7, so the new session makes 8.
        auto oldest = _snapshotSessions.end();
        size_t count = 0;
        for (auto it = _snapshotSessions.begin(); it != _snapshotSessions.end(); ++it) {
            if (it->second.uid != uid) continue;
            ++count;
            if (oldest == _snapshotSessions.end() || it->second.createdAt < oldest->second.createdAt) oldest = it;
        }
        // An `oldest` at end means the user holds none, which also stops the loop when
        // maxSnapshotsPerUser is 0.
        if (count < _options.maxSnapshotsPerUser || oldest == _snapshotSessions.end()) break;
        _snapshotSessions.erase(oldest);
    }
    // The texts of records that no snapshot has used since the one before go.
    _pageTexts.dropUnused();
    const std::string id = _createSyncId("snapshot");
    // A snapshot without a version is labelled SyncPayload::kVersion; the reply lists the
    // collections the device is to page through.
    const Value& version = snapshot["version"];
    Value result = Value::Map{{"snapshotId", id},
                              {"version", version.isNull() ? Value(SyncPayload::kVersion) : version},
                              {"collections", Value::List(SyncPayload::kCollections.begin(),
                                                          SyncPayload::kCollections.end())}};
    // The reply carries no data; the session holds the whole payload until it expires or is
    // capped.
    _snapshotSessions[id] = SnapshotSession{uid, _now(), std::move(snapshot)};
    return result;
}

namespace {

// Records encoded by one job on a worker.
constexpr size_t kRecordsPerJob = 2000;

// The texts of the records of `list` at `positions`; one that cannot be encoded gets none (its
// page raises the error when it comes to it).
QFuture<std::vector<json::TextCache::Text>> startEncoding(Value list, std::vector<size_t> positions) {
    // The list and positions are captured by value. A record whose stringify throws leaves its
    // slot empty, and the rest of the job goes on.
    return onWorker([list, positions = std::move(positions)] {
        std::vector<json::TextCache::Text> texts(positions.size());
        for (size_t i = 0; i < positions.size(); ++i) {
            try {
                texts[i] = std::make_shared<const std::string>(json::stringify(list.asList()[positions[i]]));
            } catch (const std::exception&) {
            }
        }
        return texts;
    });
}

}  // namespace

QCoro::Task<void> LocalNestraSyncService::_encodePageTexts(const Value& snapshot) {
    // Keeps the list and the positions it encoded, so that each returned text can be matched back
    // to its record.
    struct Job {
        Value list;
        std::vector<size_t> positions;
        QFuture<std::vector<json::TextCache::Text>> texts;
    };
    std::vector<Job> jobs;
    LoopTurns turns;
    for (const std::string_view name : SyncPayload::kCollections) {
        const Value& list = snapshot[name];
        // Collections that are missing or are not lists are skipped.
        if (list.kind() != Value::Kind::List) continue;
        std::vector<size_t> missing;
        const Value::List& records = list.asList();
        for (size_t i = 0; i < records.size(); ++i) {
            if (turns.due()) co_await turns.yield();
            // Only maps that have no kept text are encoded.
            if (records[i].isMap() && !_pageTexts.find(records[i])) missing.push_back(i);
            // A job starts at every 2000 missing records and for the remainder at the last record;
            // 4500 missing records give jobs of 2000, 2000 and 500, all running at once.
            if (missing.size() == kRecordsPerJob || (i + 1 == records.size() && !missing.empty())) {
                std::vector<size_t> positions = std::exchange(missing, {});
                jobs.push_back(Job{list, positions, startEncoding(list, positions)});
            }
        }
    }
    // Awaited in the order they started; adding to the cache happens on this thread, with yields
    // between.
    for (Job& job : jobs) {
        const std::vector<json::TextCache::Text> texts = co_await job.texts;
        for (size_t i = 0; i < texts.size(); ++i) {
            if (turns.due()) co_await turns.yield();
            _pageTexts.add(job.list.asList()[job.positions[i]], texts[i]);
        }
    }
}

// On a miss it encodes here and keeps the text, so readSnapshotPage can measure records that no
// worker encoded or whose texts were dropped.
json::TextCache::Text LocalNestraSyncService::_recordText(const Value& record) const {
    json::TextCache::Text text = _pageTexts.find(record);
    if (text) return text;
    text = std::make_shared<const std::string>(json::stringify(record));
    _pageTexts.add(record, text);
    return text;
}

std::optional<std::string> LocalNestraSyncService::resultText(const Value& result) const {
    // A page as readSnapshotPage makes it: {items, nextOffset, done}, every record's text kept.
    if (!result.isMap() || result.asMap().size() != 3) return std::nullopt;
    const Value& items = result["items"];
    const Value& nextOffset = result["nextOffset"];
    const Value& done = result["done"];
    if (items.kind() != Value::Kind::List || !nextOffset.isInt() || !done.isBool() ||
        result.asMap().entryAt(0).first != Value("items"))
        return std::nullopt;
    std::vector<json::TextCache::Text> texts;
    size_t bytes = 0;
    for (const Value& record : items.asList()) {
        json::TextCache::Text text = _pageTexts.find(record);
        // One record without a kept text gives nothing rather than a partial text.
        if (!text) return std::nullopt;
        // One byte per record for its comma; the 64 extra cover the frame and the numbers.
        bytes += text->size() + 1;
        texts.push_back(std::move(text));
    }
    std::string out;
    out.reserve(bytes + 64);
    out += R"({"items":[)";
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += ',';
        out += *texts[i];
    }
    out += R"(],"nextOffset":)" + std::to_string(nextOffset.asInt()) + R"(,"done":)" + (done.asBool() ? "true" : "false") + "}";
    return out;
}

void LocalNestraSyncService::purgeExpiredSnapshots() {
    // Sessions created more than snapshotLifetimeSeconds before now are erased; with 900 s, one
    // made at 1,000 s is gone once now passes 1,900 s.
    const int64_t cutoff = _now() - _options.snapshotLifetimeSeconds * kMicrosPerSecond;
    std::erase_if(_snapshotSessions, [cutoff](const auto& entry) { return entry.second.createdAt < cutoff; });
}

Value LocalNestraSyncService::readSnapshotPage(const Value& request, const std::string& uid) const {
    const std::string snapshotId = textOrEmpty(request["snapshotId"]);
    const std::string collection = textOrEmpty(request["collection"]);
    // A missing id or an unknown collection is rejected before the lookup.
    if (snapshotId.empty() || !SyncPayload::isCollection(collection)) throw FormatError("Snapshot page request गलत है।");
    const Value& offsetValue = request["offset"];
    const Value& limitValue = request["limit"];
    // Offset must be 0 or more and limit at least 1, both integers.
    if (!offsetValue.isInt() || offsetValue.asInt() < 0 || !limitValue.isInt() || limitValue.asInt() < 1)
        throw FormatError("Snapshot offset/limit सही नहीं है।");
    const auto session = _snapshotSessions.find(snapshotId);
    // Another user's session is treated exactly as a missing one.
    if (session == _snapshotSessions.end() || session->second.uid != uid)
        throw GoneError("Snapshot session expire हो गया है। फिर से Sync करें।");
    const Value& list = session->second.data[collection];
    if (list.kind() != Value::Kind::List) throw StateError("Snapshot collection उपलब्ध नहीं है।");
    const Value::List& items = list.asList();
    const auto offset = static_cast<uint64_t>(offsetValue.asInt());
    const auto limit = static_cast<uint64_t>(limitValue.asInt());
    // An offset equal to the size is allowed and gives an empty page with done true.
    if (offset > items.size()) throw FormatError("Snapshot offset सीमा से बाहर है।");

    // Measured by their texts, kept for the reply (resultText) and for the next snapshot that
    // holds the same records.
    JsonListSize size(json::stringifiedSize(Value::Map{{"items", Value::List{}}}));
    Value::List page;
    size_t next = static_cast<size_t>(offset);
    while (next < items.size() && page.size() < limit) {
        const size_t itemBytes = _recordText(items[next])->size();
        // A record that would pass maxPageBytes ends the page, unless it is the first one, which
        // no page could carry. With 800 KB records and the 2 MiB cap, two fit and nextOffset
        // points at the third.
        if (size.with(itemBytes) > _options.maxPageBytes) {
            if (!page.empty()) break;
            throw StateError("एक snapshot record 2 MB से बड़ा है; उसे LAN sync नहीं किया जा सकता।");
        }
        size.add(itemBytes);
        page.push_back(items[next++]);
    }
    // done is true once next reaches the list's end.
    return Value::Map{{"items", std::move(page)},
                      {"nextOffset", static_cast<int64_t>(next)},
                      {"done", next >= items.size()}};
}

}  // namespace quorvane
