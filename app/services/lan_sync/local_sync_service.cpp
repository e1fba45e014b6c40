#include "services/lan_sync/local_sync_service.h"

#include <QTimer>

#include <qcoro/qcorofuture.h>
#include <utility>

#include "models/sync_payload.h"
#include "util/errors.h"
#include "util/json.h"
#include "util/log.h"
#include "util/loop_turns.h"
#include "util/value_text.h"
#include "util/worker.h"

namespace quorvane {

using nestra::Value;

namespace {

class QtOneShotTimers : public OneShotTimers {
public:
    std::shared_ptr<void> start(int delayMs, std::function<void()> fire) override {
        // Deleted later: the handle may be dropped inside the timer's own signal.
        std::shared_ptr<QTimer> timer(new QTimer, [](QTimer* t) {
            t->stop();
            t->deleteLater();
        });
        timer->setSingleShot(true);
        QObject::connect(timer.get(), &QTimer::timeout, timer.get(), std::move(fire));
        timer->start(delayMs);
        return timer;
    }
};

bool isTrue(const Value& value) { return value.isBool() && value.asBool(); }

// Built outside the coroutines: g++ 12 cannot keep string literals of an initializer list
// across a co_await in the same expression.
Value snapshotStartRequest(const std::string& uid) { return Value::Map{{"operation", "snapshotStart"}, {"uid", uid}}; }

Value snapshotPageRequest(const std::string& uid, const std::string& snapshotId, const std::string& collection,
                          int64_t offset, int limit) {
    return Value::Map{{"operation", "snapshotPage"}, {"uid", uid},       {"snapshotId", snapshotId},
                      {"collection", collection},    {"offset", offset}, {"limit", limit}};
}

// The push requests, and the texts of the payload's records (those known given).
using SplitRequests = std::pair<std::vector<std::string>, LocalSyncService::PayloadTexts>;
QFuture<SplitRequests> startSplitting(Value payload, LocalSyncService::PayloadTexts texts) {
    return onWorker([payload, texts]() mutable {
        std::vector<std::string> requests = LocalSyncService::pushBatchRequests(payload, texts);
        return SplitRequests(std::move(requests), std::move(texts));
    });
}

}  // namespace

std::shared_ptr<OneShotTimers> OneShotTimers::qt() { return std::make_shared<QtOneShotTimers>(); }

LocalSyncService::LocalSyncService(Options options)
    : _options(std::move(options)),
      _server(std::make_unique<LocalNetworkServer>(_options.server)),
      _client(std::make_unique<LocalNetworkClient>(_options.client)) {
    if (!_options.timers) _options.timers = OneShotTimers::qt();
}

LocalSyncService::~LocalSyncService() {
    *_alive = false;
    QObject::disconnect(_changeListener);
}

QCoro::Task<ServerInfo> LocalSyncService::startDesktopServer() { co_return co_await _server->start(); }

QCoro::Task<void> LocalSyncService::stopDesktopServer() { co_await _server->stop(); }

QCoro::Task<ServerInfo> LocalSyncService::refreshDesktopAddresses() {
    co_return ServerInfo{isServerRunning(), _server->port().value_or(8765), _server->pairingPin(), _server->addresses()};
}

QCoro::Task<std::vector<std::string>> LocalSyncService::discoverDesktops() {
    co_return co_await _client->discoverDesktops();
}

QCoro::Task<ConnectResult> LocalSyncService::connectToDesktop(std::string address, std::string pin) {
    QObject::disconnect(_changeListener);
    _changeListener = {};
    const auto alive = _alive;
    ConnectResult result = co_await _client->connect(std::move(address), std::move(pin));
    if (!*alive) co_return result;
    _client->watchServerChanges();
    _changeListener = QObject::connect(_client.get(), &LocalNetworkClient::serverChanged, _client.get(), [this] {
        if (isClientConnected()) requestSync();
    });
    co_return result;
}

void LocalSyncService::disconnectClient() {
    cancelCurrentSync();
    QObject::disconnect(_changeListener);
    _changeListener = {};
    _client->disconnect();
}

void LocalSyncService::cancelCurrentSync() {
    _debounceTimer.reset();
    _syncPending = false;
    if (_currentSyncToken) _currentSyncToken->cancel();
}

void LocalSyncService::registerSyncRequestHandler(SyncRequestHandler handler) {
    if (!handler) cancelCurrentSync();
    _syncRequestHandler = std::move(handler);
}

void LocalSyncService::configureDesktopExchange(LocalNetworkServer::ExchangeHandler handler,
                                                LocalNetworkServer::RequestReader reader,
                                                LocalNetworkServer::ResultWriter writer) {
    _server->setExchangeHandler(std::move(handler));
    _server->setRequestReader(std::move(reader));
    _server->setResultWriter(std::move(writer));
}

void LocalSyncService::notifyLocalDataChanged() {
    if (isServerRunning()) _server->notifyDataChanged();  // not awaited; it drops failing streams itself
    if (isClientConnected()) requestSync();
}

void LocalSyncService::requestSync() {
    if (!_syncRequestHandler) return;
    if (_syncRunning) {
        _syncPending = true;
        return;
    }
    _startTimer(_options.debounceMs);
}

void LocalSyncService::_startTimer(int delayMs) {
    _debounceTimer.reset();
    _debounceTimer = _options.timers->start(delayMs, [this, alive = std::weak_ptr<bool>(_alive)] {
        const auto stillAlive = alive.lock();
        if (stillAlive && *stillAlive) _runSyncRequest();
    });
}

QCoro::Task<void> LocalSyncService::_runSyncRequest() {
    if (_syncRunning) {
        _syncPending = true;
        co_return;
    }
    if (!_syncRequestHandler) co_return;
    const auto token = std::make_shared<SyncCancellationToken>();
    _currentSyncToken = token;
    _syncRunning = true;
    const SyncRequestHandler handler = _syncRequestHandler;
    const auto alive = _alive;
    try {
        co_await handler(token);
    } catch (const std::exception& e) {
        log::line(std::string("[LAN SYNC] sync run error: ") + e.what());
    } catch (...) {
        log::line("[LAN SYNC] sync run error: unknown error");
    }
    if (!*alive) co_return;
    if (_currentSyncToken == token) _currentSyncToken.reset();
    _syncRunning = false;
    if (_syncPending && _syncRequestHandler) {
        _syncPending = false;
        _startTimer(_options.followUpMs);
    }
}

// ---- the client's exchange: batched push, paged snapshot ----

void LocalSyncService::_requireSyncIdentity(const Value& payload) {
    if (QString::fromStdString(textOrEmpty(payload["uid"])).trimmed().isEmpty())
        throw ArgumentError("Sync payload में user uid नहीं है।");
}

namespace {

// One push batch as split: its collection (empty for the batch of four empty lists), its records
// and, when asked for, the compact JSON text of each record.
struct SplitBatch {
    std::string_view collection;
    Value::List items;
    std::vector<LocalSyncService::RecordText> itemTexts;
};

// Every record is measured once (encoded, when its text is kept: taken from `texts` where known
// there, and put there where made); the batch size is a running sum of those lengths.
std::vector<SplitBatch> splitPayload(const Value& payload, const std::string& uid, const Value& version,
                                     LocalSyncService::PayloadTexts* texts) {
    const bool keepTexts = texts != nullptr;
    std::vector<SplitBatch> batches;
    for (size_t c = 0; c < SyncPayload::kCollections.size(); ++c) {
        const std::string_view name = SyncPayload::kCollections[c];
        const Value& items = payload[name];
        if (items.isNull()) continue;
        if (!items.isAnyList()) throw FormatError("Local sync में \"" + std::string(name) + "\" list अपेक्षित है।");
        const std::string tooLarge = "एक \"" + std::string(name) + "\" record 3 MB से बड़ा है; उसे sync नहीं किया जा सकता।";
        JsonListSize size(json::stringifiedSize(makeSyncBatch(name, {}, uid, version)));
        SplitBatch current{name, {}, {}};
        const Value::List list = items.toList();
        if (keepTexts) (*texts)[c].resize(list.size());
        for (size_t i = 0; i < list.size(); ++i) {
            const Value& item = list[i];
            LocalSyncService::RecordText text;
            if (keepTexts) {
                text = (*texts)[c][i];
                if (!text) text = (*texts)[c][i] = std::make_shared<const std::string>(json::stringify(item));
            }
            const size_t itemBytes = keepTexts ? text->size() : json::stringifiedSize(item);
            if (size.with(itemBytes) > LocalSyncService::kMaxBatchBytes) {
                if (current.items.empty()) throw StateError(tooLarge);
                batches.push_back(std::exchange(current, SplitBatch{name, {}, {}}));
                size.clear();
                if (size.with(itemBytes) > LocalSyncService::kMaxBatchBytes) throw StateError(tooLarge);
            }
            size.add(itemBytes);
            current.items.push_back(item);
            if (keepTexts) current.itemTexts.push_back(std::move(text));
        }
        if (!current.items.empty()) batches.push_back(std::move(current));
    }
    if (batches.empty()) batches.push_back(SplitBatch{{}, {}, {}});
    return batches;
}

std::string uidOf(const Value& payload) { return textOrEmpty(payload["uid"]); }

Value versionOf(const Value& payload) {
    return payload["version"].isNull() ? Value(SyncPayload::kVersion) : payload["version"];
}

}  // namespace

std::vector<Value> LocalSyncService::splitIntoBatches(const Value& payload) {
    const std::string uid = uidOf(payload);
    const Value version = versionOf(payload);
    std::vector<Value> batches;
    for (SplitBatch& batch : splitPayload(payload, uid, version, nullptr))
        batches.push_back(makeSyncBatch(batch.collection, std::move(batch.items), uid, version));
    return batches;
}

std::vector<std::string> LocalSyncService::pushBatchRequests(const Value& payload) {
    PayloadTexts texts;
    return pushBatchRequests(payload, texts);
}

std::vector<std::string> LocalSyncService::pushBatchRequests(const Value& payload, PayloadTexts& texts) {
    const std::string uid = uidOf(payload);
    const Value version = versionOf(payload);
    std::vector<SplitBatch> batches = splitPayload(payload, uid, version, &texts);
    std::vector<std::string> requests;
    requests.reserve(batches.size());
    for (size_t i = 0; i < batches.size(); ++i) {
        SplitBatch& batch = batches[i];
        // The batch with its list empty, the records' texts spliced into that list: the four
        // lists follow the version and the uid, so the last "<collection>":[] is the list itself
        // (a quote inside a text value is always escaped).
        std::string text = json::stringify(makeSyncBatch(batch.collection, {}, uid, version));
        if (!batch.itemTexts.empty()) {
            const std::string emptyList = "\"" + std::string(batch.collection) + "\":[]";
            const size_t at = text.rfind(emptyList);
            if (at == std::string::npos) throw AppError("Sync batch could not be encoded.");
            size_t bytes = 0;
            for (const RecordText& item : batch.itemTexts) bytes += item->size() + 1;
            std::string items;
            items.reserve(bytes);
            for (const RecordText& item : batch.itemTexts) {
                if (!items.empty()) items += ',';
                items += *item;
            }
            batch.itemTexts = {};
            text.insert(at + emptyList.size() - 1, items);
        }
        // Keys added to a map come after its others: the same text as setting them on the batch.
        text.pop_back();
        text += R"(,"operation":"pushBatch","batchIndex":)" + std::to_string(i) + R"(,"batchCount":)" +
                std::to_string(batches.size()) + "}";
        requests.push_back(std::move(text));
    }
    return requests;
}

QCoro::Task<ReceivedPayload> LocalSyncService::exchangeWithDesktop(Value payload) {
    _requireSyncIdentity(payload);
    const std::string uid = textOrEmpty(payload["uid"]);
    // Every record of the payload is encoded to be measured, and those texts make the requests:
    // on a worker, as the loop must not wait for a large company's whole data set. A record sent
    // before and unchanged since keeps its text.
    PayloadTexts texts;
    LoopTurns turns;
    for (size_t c = 0; c < SyncPayload::kCollections.size(); ++c) {
        const Value& list = payload[SyncPayload::kCollections[c]];
        if (list.kind() != Value::Kind::List) continue;
        texts[c].reserve(list.asList().size());
        for (const Value& record : list.asList()) {
            if (turns.due()) co_await turns.yield();
            texts[c].push_back(_pushTexts.find(record));
        }
    }
    SplitRequests split = co_await startSplitting(payload, texts);
    std::vector<std::string> batches = std::move(split.first);
    for (size_t c = 0; c < SyncPayload::kCollections.size(); ++c) {
        const Value& list = payload[SyncPayload::kCollections[c]];
        if (list.kind() != Value::Kind::List) continue;
        for (size_t i = 0; i < list.asList().size() && i < split.second[c].size(); ++i) {
            if (turns.due()) co_await turns.yield();
            if (!texts[c][i]) _pushTexts.add(list.asList()[i], split.second[c][i]);
        }
    }
    _pushTexts.dropUnused();
    LocalNetworkClient& client = *_client;
    for (size_t i = 0; i < batches.size(); ++i) {
        const Value result = co_await client.exchangeEncoded(std::exchange(batches[i], {}));
        if (!isTrue(result["accepted"]))
            throw StateError("Desktop ने sync batch " + std::to_string(i + 1) + " स्वीकार नहीं किया।");
    }

    const Value start = co_await client.exchange(snapshotStartRequest(uid));
    const std::string snapshotId = textOrEmpty(start["snapshotId"]);
    if (snapshotId.empty()) throw FormatError("Desktop snapshot शुरू नहीं कर पाया: snapshotId नहीं मिला।");
    std::vector<std::string> collections;
    if (start["collections"].isAnyList()) {
        for (const Value& name : start["collections"].toList()) collections.push_back(textForm(name));
    } else {
        collections.assign(SyncPayload::kCollections.begin(), SyncPayload::kCollections.end());
    }
    Value version = start["version"];
    if (version.isNull()) version = payload["version"];
    if (version.isNull()) version = Value(SyncPayload::kVersion);
    ReceivedPayload result(makeSyncBatch({}, {}, uid, version));

    // The pages' records stay the text they came in until the apply asks for them.
    const std::vector<std::string> itemLists{"items"};
    for (const std::string& name : collections) {
        if (!SyncPayload::isCollection(name)) continue;
        ReceivedList items;
        int64_t offset = 0;
        for (;;) {
            ExchangeReply page =
                co_await client.exchangeKeepingLists(snapshotPageRequest(uid, snapshotId, name, offset, kPageLimit), itemLists);
            if (page.lists.at(0)) {
                items.append(std::move(*page.lists[0]));
            } else if (page.data["items"].isAnyList()) {
                items.append(receivedValues(page.data["items"]));
            } else {
                throw FormatError("Desktop snapshot page में \"" + name + "\" items सही नहीं हैं।");
            }
            const Value& next = page.data["nextOffset"];
            if (!next.isInt() || next.asInt() < offset) throw FormatError("Desktop snapshot page का nextOffset सही नहीं है।");
            const bool done = isTrue(page.data["done"]);
            if (done) break;
            if (next.asInt() == offset) throw StateError("Desktop snapshot paging आगे नहीं बढ़ रहा है।");
            offset = next.asInt();
        }
        result.setList(name, std::move(items));
    }
    co_return result;
}

}  // namespace quorvane
