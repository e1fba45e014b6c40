#include "services/lan_sync/local_sync_service.h"

#include <QByteArray>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <span>

#include <qcoro/qcorofuture.h>
#include <utility>

#include "models/sync_payload.h"
#include "util/errors.h"
#include "util/json.h"
#include "util/json_split.h"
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

void LocalSyncService::configureDesktopExchange(DesktopExchange* exchange) { _server->setDesktopExchange(exchange); }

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

// One push batch as split: its collection (none for the batch of four empty lists) and the
// positions [begin, end) of its records in that collection's list.
struct SplitBatch {
    size_t collection = SIZE_MAX;
    size_t begin = 0;
    size_t end = 0;
    bool hasItems() const { return collection < SyncPayload::kCollections.size(); }
};

// The records of a collection's list: a general list as it is, any other list kind converted.
const Value::List& recordsOf(const Value& list, Value::List& converted) {
    if (list.kind() == Value::Kind::List) return list.asList();
    converted = list.toList();
    return converted;
}

std::string tooLargeMessage(std::string_view name) {
    return "एक \"" + std::string(name) + "\" record 3 MB से बड़ा है; उसे sync नहीं किया जा सकता।";
}

// Splits by the length of each record's compact JSON text, `measure(collection, position,
// record)`, each record measured once; the batch size is a running sum of those lengths.
template <class Measure>
std::vector<SplitBatch> splitPayload(const Value& payload, const std::string& uid, const Value& version,
                                     Measure&& measure) {
    std::vector<SplitBatch> batches;
    for (size_t c = 0; c < SyncPayload::kCollections.size(); ++c) {
        const std::string_view name = SyncPayload::kCollections[c];
        const Value& list = payload[name];
        if (list.isNull()) continue;
        if (!list.isAnyList()) throw FormatError("Local sync में \"" + std::string(name) + "\" list अपेक्षित है।");
        Value::List converted;
        const Value::List& items = recordsOf(list, converted);
        JsonListSize size(json::stringifiedSize(makeSyncBatch(name, {}, uid, version)));
        SplitBatch current{c, 0, 0};
        for (size_t i = 0; i < items.size(); ++i) {
            const size_t itemBytes = measure(c, i, items[i]);
            if (size.with(itemBytes) > LocalSyncService::kMaxBatchBytes) {
                if (current.begin == i) throw StateError(tooLargeMessage(name));
                batches.push_back(current);
                current.begin = i;
                size.clear();
                if (size.with(itemBytes) > LocalSyncService::kMaxBatchBytes) throw StateError(tooLargeMessage(name));
            }
            size.add(itemBytes);
            current.end = i + 1;
        }
        if (current.end > current.begin) batches.push_back(current);
    }
    if (batches.empty()) batches.push_back(SplitBatch{});
    return batches;
}

std::string uidOf(const Value& payload) { return textOrEmpty(payload["uid"]); }

Value versionOf(const Value& payload) {
    return payload["version"].isNull() ? Value(SyncPayload::kVersion) : payload["version"];
}

using RecordText = LocalSyncService::RecordText;
using RecordTexts = std::vector<RecordText>;

// The "pushBatch" request of batch `index` of `count`, built once at its final size from the
// texts of its records: the batch's own JSON with the list empty, the texts spliced into that
// list, then `operation`, `batchIndex` and `batchCount` (keys added to a map come after its others).
template <class Text>
Text requestText(const SplitBatch& batch, size_t index, size_t count, std::span<const RecordText> texts,
                 const std::string& uid, const Value& version) {
    using Size = decltype(Text().size());
    const std::string_view name = batch.hasItems() ? SyncPayload::kCollections[batch.collection] : std::string_view();
    const std::string empty = json::stringify(makeSyncBatch(name, {}, uid, version));
    // The four lists follow the version and the uid, so the last "<collection>":[] is the list
    // itself (a quote inside a text value is always escaped).
    size_t at = empty.size() - 1;  // the batch's closing brace
    if (batch.hasItems()) {
        const std::string emptyList = "\"" + std::string(name) + "\":[]";
        const size_t list = empty.rfind(emptyList);
        if (list == std::string::npos) throw AppError("Sync batch could not be encoded.");
        at = list + emptyList.size() - 1;  // the list's closing bracket
    }
    const std::string suffix = R"(,"operation":"pushBatch","batchIndex":)" + std::to_string(index) +
                               R"(,"batchCount":)" + std::to_string(count) + "}";
    size_t bytes = empty.size() + suffix.size();
    for (const RecordText& item : texts) bytes += item->size() + 1;
    Text text;
    text.reserve(static_cast<Size>(bytes));
    text.append(empty.data(), static_cast<Size>(at));
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) text.push_back(',');
        text.append(texts[i]->data(), static_cast<Size>(texts[i]->size()));
    }
    text.append(empty.data() + at, static_cast<Size>(empty.size() - 1 - at));
    text.append(suffix.data(), static_cast<Size>(suffix.size()));
    return text;
}

// Records measured or encoded by one job on a worker.
constexpr size_t kRecordsPerJob = 2000;
constexpr size_t kUnmeasured = SIZE_MAX;

// The text lengths of the records at [begin, end) of `list`: of its known text where `known`
// holds one, else measured. A record that cannot be encoded stays unmeasured: the split raises
// its error where it meets it, in the payload's order.
QFuture<std::vector<size_t>> startMeasuring(Value list, size_t begin, size_t end, RecordTexts known) {
    return onWorker([list, begin, end, known = std::move(known)] {
        const Value::List& items = list.asList();
        std::vector<size_t> sizes(end - begin, kUnmeasured);
        for (size_t i = begin; i < end; ++i) {
            if (const RecordText& text = known[i - begin]) {
                sizes[i - begin] = text->size();
                continue;
            }
            try {
                sizes[i - begin] = json::stringifiedSize(items[i]);
            } catch (const std::exception&) {
            }
        }
        return sizes;
    });
}

// Whether the desktop's snapshot can bring a record of this collection back as the device sent
// it: a product or an invoice that the desktop stored as it came, or already held so. (A
// company is decoded whole anyway; a stock event comes back in the desktop's form, its stock as
// the desktop's ledger holds it.)
bool mayComeBackAsSent(size_t collection) {
    const std::string_view name = SyncPayload::kCollections[collection];
    return name == "products" || name == "invoices";
}

// A push request made on a worker, with the texts of its batch's records (those known given,
// the others made there) and, where they may come back as sent, the digests of those texts.
struct BuiltRequest {
    QByteArray text;
    RecordTexts texts;
    std::vector<json::TextDigest> digests;
};
QFuture<BuiltRequest> startBuilding(Value list, SplitBatch batch, size_t index, size_t count, RecordTexts texts,
                                    std::string uid, Value version) {
    return onWorker([list, batch, index, count, texts = std::move(texts), uid, version]() mutable {
        std::vector<json::TextDigest> digests;
        if (batch.hasItems()) {
            Value::List converted;
            const Value::List& items = recordsOf(list, converted);
            for (size_t i = 0; i < texts.size(); ++i)
                if (!texts[i]) texts[i] = std::make_shared<const std::string>(json::stringify(items[batch.begin + i]));
            if (mayComeBackAsSent(batch.collection)) {
                digests.reserve(texts.size());
                for (const RecordText& text : texts) digests.push_back(json::digestOf(*text));
            }
        }
        QByteArray text = requestText<QByteArray>(batch, index, count, texts, uid, version);
        return BuiltRequest{std::move(text), std::move(texts), std::move(digests)};
    });
}

}  // namespace

std::vector<Value> LocalSyncService::splitIntoBatches(const Value& payload) {
    const std::string uid = uidOf(payload);
    const Value version = versionOf(payload);
    const std::vector<SplitBatch> split =
        splitPayload(payload, uid, version, [](size_t, size_t, const Value& item) { return json::stringifiedSize(item); });
    std::vector<Value> batches;
    std::array<Value::List, 4> converted;
    for (const SplitBatch& batch : split) {
        if (!batch.hasItems()) {
            batches.push_back(makeSyncBatch({}, {}, uid, version));
            continue;
        }
        const std::string_view name = SyncPayload::kCollections[batch.collection];
        const Value::List& items = recordsOf(payload[name], converted[batch.collection]);
        batches.push_back(makeSyncBatch(name, Value::List(items.begin() + static_cast<ptrdiff_t>(batch.begin),
                                                          items.begin() + static_cast<ptrdiff_t>(batch.end)),
                                        uid, version));
    }
    return batches;
}

std::vector<std::string> LocalSyncService::pushBatchRequests(const Value& payload) {
    PayloadTexts texts;
    return pushBatchRequests(payload, texts);
}

std::vector<std::string> LocalSyncService::pushBatchRequests(const Value& payload, PayloadTexts& texts) {
    const std::string uid = uidOf(payload);
    const Value version = versionOf(payload);
    for (size_t c = 0; c < texts.size(); ++c) texts[c].resize(payload[SyncPayload::kCollections[c]].listSize());
    const std::vector<SplitBatch> batches = splitPayload(payload, uid, version, [&texts](size_t c, size_t i, const Value& item) {
        RecordText& text = texts[c][i];
        if (!text) text = std::make_shared<const std::string>(json::stringify(item));
        return text->size();
    });
    std::vector<std::string> requests;
    requests.reserve(batches.size());
    for (size_t b = 0; b < batches.size(); ++b) {
        const SplitBatch& batch = batches[b];
        std::span<const RecordText> items;
        if (batch.hasItems())
            items = std::span<const RecordText>(texts[batch.collection]).subspan(batch.begin, batch.end - batch.begin);
        requests.push_back(requestText<std::string>(batch, b, batches.size(), items, uid, version));
    }
    return requests;
}

QCoro::Task<ReceivedPayload> LocalSyncService::exchangeWithDesktop(Value payload) {
    _requireSyncIdentity(payload);
    const std::string uid = textOrEmpty(payload["uid"]);
    const Value version = versionOf(payload);
    // Every record of the payload is measured by the length of its JSON text, and those texts
    // make the requests. On workers, as the loop must not wait for a large company's whole data
    // set: the records are measured in slices side by side; then each batch's request is built
    // (its records encoded) while the one before it travels and is merged. A record sent before
    // and unchanged since keeps its text, and its length is that text's.
    PayloadTexts texts;
    std::array<std::vector<size_t>, 4> sizes;
    LoopTurns turns;
    struct Measuring {
        size_t collection, begin;
        QFuture<std::vector<size_t>> sizes;
    };
    std::vector<Measuring> measuring;
    for (size_t c = 0; c < SyncPayload::kCollections.size(); ++c) {
        const Value& list = payload[SyncPayload::kCollections[c]];
        if (list.kind() != Value::Kind::List) continue;
        const Value::List& records = list.asList();
        texts[c].reserve(records.size());
        sizes[c].assign(records.size(), kUnmeasured);
        for (size_t begin = 0; begin < records.size(); begin += kRecordsPerJob) {
            const size_t end = std::min(records.size(), begin + kRecordsPerJob);
            bool missing = false;
            for (size_t i = begin; i < end; ++i) {
                if (turns.due()) co_await turns.yield();
                texts[c].push_back(_pushTexts.find(records[i]));
                if (texts[c].back()) sizes[c][i] = texts[c].back()->size();
                else missing = true;
            }
            if (!missing) continue;
            RecordTexts known(texts[c].begin() + static_cast<ptrdiff_t>(begin), texts[c].end());
            measuring.push_back(Measuring{c, begin, startMeasuring(list, begin, end, std::move(known))});
        }
    }
    // The texts of records that are not in this payload go (those made below are kept).
    _pushTexts.dropUnused();
    for (Measuring& job : measuring) {
        const std::vector<size_t> measured = co_await job.sizes;
        std::copy(measured.begin(), measured.end(), sizes[job.collection].begin() + static_cast<ptrdiff_t>(job.begin));
    }
    measuring.clear();
    // Only what no job measured (a record that cannot be encoded, a list of another kind) is
    // measured here.
    const std::vector<SplitBatch> batches = splitPayload(payload, uid, version, [&sizes](size_t c, size_t i, const Value& item) {
        return i < sizes[c].size() && sizes[c][i] != kUnmeasured ? sizes[c][i] : json::stringifiedSize(item);
    });
    sizes = {};
    const auto startRequest = [&](size_t b) {
        const SplitBatch& batch = batches[b];
        RecordTexts known;
        Value list;
        if (batch.hasItems()) {
            list = payload[SyncPayload::kCollections[batch.collection]];
            const std::vector<RecordText>& all = texts[batch.collection];
            if (all.size() >= batch.end)
                known.assign(all.begin() + static_cast<ptrdiff_t>(batch.begin), all.begin() + static_cast<ptrdiff_t>(batch.end));
            else
                known.resize(batch.end - batch.begin);  // a list of another kind: nothing kept
        }
        return startBuilding(std::move(list), batch, b, batches.size(), std::move(known), uid, version);
    };
    LocalNetworkClient& client = *_client;
    // What the snapshot may bring back as it was sent (see applyDesktopSnapshot).
    std::array<std::vector<SentRecord>, 4> sent;
    QFuture<BuiltRequest> next = startRequest(0);
    for (size_t b = 0; b < batches.size(); ++b) {
        BuiltRequest request = co_await next;
        next = b + 1 < batches.size() ? startRequest(b + 1) : QFuture<BuiltRequest>();
        const SplitBatch& batch = batches[b];
        if (batch.hasItems() && payload[SyncPayload::kCollections[batch.collection]].kind() == Value::Kind::List) {
            const Value::List& records = payload[SyncPayload::kCollections[batch.collection]].asList();
            std::vector<SentRecord>& sentHere = sent[batch.collection];
            for (size_t i = 0; i < request.texts.size(); ++i) {
                if (turns.due()) co_await turns.yield();
                const Value& record = records[batch.begin + i];
                RecordText& known = texts[batch.collection][batch.begin + i];
                if (!known) _pushTexts.add(record, request.texts[i]);
                known = {};
                if (i < request.digests.size()) sentHere.push_back(SentRecord{request.digests[i], record});
            }
        }
        request.texts = {};
        const Value result = co_await client.exchangeEncoded(std::move(request.text));
        if (!isTrue(result["accepted"]))
            throw StateError("Desktop ने sync batch " + std::to_string(b + 1) + " स्वीकार नहीं किया।");
    }
    texts = {};

    const Value start = co_await client.exchange(snapshotStartRequest(uid));
    const std::string snapshotId = textOrEmpty(start["snapshotId"]);
    if (snapshotId.empty()) throw FormatError("Desktop snapshot शुरू नहीं कर पाया: snapshotId नहीं मिला।");
    std::vector<std::string> collections;
    if (start["collections"].isAnyList()) {
        for (const Value& name : start["collections"].toList()) collections.push_back(textForm(name));
    } else {
        collections.assign(SyncPayload::kCollections.begin(), SyncPayload::kCollections.end());
    }
    Value snapshotVersion = start["version"];
    if (snapshotVersion.isNull()) snapshotVersion = payload["version"];
    if (snapshotVersion.isNull()) snapshotVersion = Value(SyncPayload::kVersion);
    ReceivedPayload result(makeSyncBatch({}, {}, uid, snapshotVersion));
    for (size_t c = 0; c < sent.size(); ++c)
        if (!sent[c].empty()) result.setSent(SyncPayload::kCollections[c], std::move(sent[c]));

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
