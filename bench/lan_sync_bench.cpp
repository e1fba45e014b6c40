// LAN sync on a large company, over 127.0.0.1 with a serving desktop and a paired device in one
// process, wired as the application wires them (the desktop's merges behind its exchange
// handler and request reader, box watchers on both sides, the device paired with the desktop's
// PIN).
//
// The device holds the whole company and the desktop starts empty, so the first sync moves all of
// it both ways: 2,000 products, 10,000 final bills of three lines each (InvoiceRecord as the form
// saves it, for a company without logo or signature images) and 50,000 ledger events (30,000
// sales of those bills, 20,000 manual adjustments), in push batches of at most 3 MiB and snapshot
// pages of 100 records.
// Targets, as multiples of the floor measured in the same run (this machine is shared): the full
// first sync, from pairing until both sides hold the same data, <= 3x; a sync run after one new
// bill (the whole payload travels again, as the protocol fixes it) <= 2.5x; the longest time the
// event loop was kept from running, in either, <= 50 ms.
// The floor of both: the same requests and replies, byte for byte, through the same HTTP server
// and client with nothing done on either side.
// Also: storing the pending sync record of the large company (the whole payload as one value),
// its longest stall against the time encoding that record takes (what once held the loop); and
// splitting a payload into push batches: the batch size is kept as a running sum, so the time per
// record stays flat as the payload grows.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "binary/binary_writer.h"
#include "models/company_model.h"
#include "models/invoice_record.h"
#include "models/product_model.h"
#include "models/sync_payload.h"
#include "cloud/http_transport.h"
#include "nestra.h"
#include "nestra_ui/qt_executor.h"
#include "object/value.h"
#include "services/lan_sync/lan_box_watchers.h"
#include "services/lan_sync/lan_http_server.h"
#include "services/lan_sync/local_nestra_sync_service.h"
#include "services/lan_sync/local_sync_merge.h"
#include "services/lan_sync/local_sync_service.h"
#include "services/stock/stock_service.h"
#include "util/date_time.h"
#include "util/json.h"
#include "util/log.h"
#include "loop_stall.h"
#include "sync_bench_records.h"

namespace {

using namespace quorvane;
using nestra::Value;

constexpr int kProducts = 2'000;
constexpr int kInvoices = 10'000;
using bench::kLinesPerInvoice;
using bench::numbered;
constexpr int kEvents = 50'000;
const std::string& kUid = bench::kBenchUid;
const std::string& kCompanyId = bench::kBenchCompanyId;

constexpr double kFirstSyncTargetRatio = 3.0;
constexpr double kOneBillTargetRatio = 2.5;
constexpr double kStallTargetMs = 50;

std::string productId(int i) { return bench::benchProductId(i); }

// The task run on the loop to its end; the longest stall in ms (a zero-interval timer's ticks).
template <class F>
double runOnLoop(F makeTask) {
    return quorvane::bench::runMeasuringStall(std::move(makeTask));
}

template <class T>
QCoro::Task<T> await(nestra::Future<T> future) {
    co_return co_await future;
}

// One installation's store with the LAN sync boxes open, in its own folder.
struct Store {
    QTemporaryDir dir;
    nestra_ui::QtExecutor executor;
    std::unique_ptr<nestra::Nestra> engine;

    Store() {
        engine = std::make_unique<nestra::Nestra>(executor);
        engine->init(dir.path().toStdString());
        runOnLoop([this]() -> QCoro::Task<void> {
            for (const char* name : {"companyBox", "productsBox", "invoicesBox", "stockLedgerBox", "pendingSyncBox"})
                co_await engine->openBox(name);
        });
    }
    ~Store() {
        runOnLoop([this]() -> QCoro::Task<void> { co_await engine->closeAll(); });
    }
    nestra::Box& box(const char* name) { return engine->box(name); }
};

// The company on the device: its products, bills and ledger.
void fillCompany(Store& store) {
    const CompanyModel company = bench::benchCompany();
    std::vector<std::pair<nestra::StoreKey, Value>> products;
    for (int i = 0; i < kProducts; ++i) {
        const ProductModel p = bench::benchProduct(i, 1e6);
        products.emplace_back(p.storageKey(), p.toMap());
    }

    std::vector<std::pair<nestra::StoreKey, Value>> invoices, events;
    const auto event = [&](int n, const std::string& product, const char* type, const char* reason,
                           const std::string& reference, double change) {
        Value e = bench::benchEvent(n, kProducts, product, type, reason, reference, change);
        const nestra::StoreKey key(e["eventId"].asString());
        events.emplace_back(key, std::move(e));
    };
    for (int n = 0; n < kInvoices; ++n) {
        invoices.emplace_back(nestra::StoreKey(n), bench::benchInvoice(company, n, kProducts));
        for (int l = 0; l < kLinesPerInvoice; ++l)
            event(n * kLinesPerInvoice + l, productId(bench::benchLineProduct(n, l, kProducts)), "invoice_sale",
                  "Final Invoice stock deduction", bench::benchInvoiceSyncId(n), -bench::benchLineQty(n, l));
    }
    for (int n = kInvoices * kLinesPerInvoice; n < kEvents; ++n)
        event(n, productId(n % kProducts), "manual_adjustment", "Stock received", "", 25);

    // The boxes are looked up outside the coroutine: GCC 12 cannot keep a string literal across a
    // co_await in the same expression.
    nestra::Box& companies = store.box("companyBox");
    nestra::Box& productsBox = store.box("productsBox");
    nestra::Box& invoicesBox = store.box("invoicesBox");
    nestra::Box& ledger = store.box("stockLedgerBox");
    Value companyList(Value::List{company.toJson()});
    runOnLoop([&]() -> QCoro::Task<void> {
        co_await companies.put(companyListKey(kUid), companyList);
        co_await productsBox.putAll(std::move(products));
        co_await invoicesBox.putAll(std::move(invoices));
        co_await ledger.putAll(std::move(events));
    });
}

LocalSyncService::Options loopbackOptions() {
    LocalSyncService::Options options;
    options.server.bindAddress = QHostAddress::LocalHost;
    options.server.port = 0;
    options.server.discoveryPort = 0;
    return options;
}

// One side of the pair: the services over a store, as the application context holds them.
struct Peer {
    Peer(Store& store, LocalSyncService::Options options) : store(store), sync(std::move(options)) {
        data.setDesktopMerge([this](Value p) { return merge.mergeDesktopChanges(std::move(p)); });
        watchers.startWatching(sync);
    }
    ~Peer() { watchers.stopWatching(); }

    Store& store;
    StockService stock{*store.engine};
    LocalNestraSyncService data{*store.engine, [] { return kUid; }};
    LocalSyncMerge merge{*store.engine, stock, data, [] { return kUid; }};
    LocalSyncService sync;
    LanBoxWatchers watchers{*store.engine, [this] { return merge.remoteApplyDepth(); }};
};

// A desktop on an empty store that serves, with the device's services pointed at its port.
struct Pair {
    Store desktopStore;
    std::unique_ptr<Peer> desktop;
    std::unique_ptr<Peer> device;
    std::string pin;

    explicit Pair(Store& deviceStore) {
        desktop = std::make_unique<Peer>(desktopStore, loopbackOptions());
        desktop->sync.configureDesktopExchange(
            [d = desktop.get()](Value request) {
                return d->merge.handleExchange(d->sync.server().currentExchangePeer(), std::move(request));
            },
            [d = desktop.get()](QByteArray body, json::Limits limits) {
                return d->merge.readExchange(d->sync.server().currentExchangePeer(), std::move(body), limits);
            },
            [d = desktop.get()](const Value& result) { return d->data.resultText(result); });
        runOnLoop([this]() -> QCoro::Task<void> { pin = *(co_await desktop->sync.startDesktopServer()).pairingPin; });
        LocalSyncService::Options options = loopbackOptions();
        options.client.port = *desktop->sync.server().port();
        device = std::make_unique<Peer>(deviceStore, options);
    }
    ~Pair() {
        device.reset();
        runOnLoop([this]() -> QCoro::Task<void> { co_await desktop->sync.stopDesktopServer(); });
        desktop.reset();
    }

    // The dashboard's sync run on the device.
    QCoro::Task<void> syncRun() {
        const Value payload = co_await device->data.buildMobileChanges();
        const std::string queueId = co_await device->data.savePendingMobileChanges(payload);
        co_await device->merge.applyDesktopSnapshot(co_await device->sync.exchangeWithDesktop(payload));
        co_await device->data.clearPendingMobileChanges(kUid, queueId);
    }

    QCoro::Task<void> pairAndSync() {
        std::string address = "127.0.0.1";  // a named text: GCC 12 loses a literal's temporary across co_await
        const ConnectResult connected = co_await device->sync.connectToDesktop(std::move(address), pin);
        if (!connected.success) throw std::runtime_error("pairing failed");
        co_await syncRun();
    }

    // Records that came as text and had to be decoded, on both sides since the pair was made.
    size_t decoded() const { return desktop->merge.receivedCounts().decoded + device->merge.receivedCounts().decoded; }

    // Both sides hold the same bills, products with the same stock, and the same ledger events.
    void checkConverged() {
        const auto userRecords = [](nestra::Box& box) {
            size_t n = 0;
            for (const Value& v : box.values())
                if (v.isMap() && v["userUid"] == Value(kUid)) ++n;
            return n;
        };
        for (const char* name : {"productsBox", "invoicesBox", "stockLedgerBox"}) {
            const size_t onDesktop = userRecords(desktopStore.box(name));
            const size_t onDevice = userRecords(device->store.box(name));
            if (onDesktop != onDevice || onDesktop == 0)
                throw std::runtime_error(std::string(name) + ": desktop " + std::to_string(onDesktop) + ", device " +
                                         std::to_string(onDevice));
        }
        for (const nestra::StoreKey& key : device->store.box("productsBox").keys())
            if (desktopStore.box("productsBox").get(key)["currentStock"] !=
                device->store.box("productsBox").get(key)["currentStock"])
                throw std::runtime_error("stock differs for " + key.toString());
        if (desktopStore.box("companyBox").get(companyListKey(kUid)) !=
            device->store.box("companyBox").get(companyListKey(kUid)))
            throw std::runtime_error("company lists differ");
    }
};

std::unique_ptr<Store> theDevice;

Store& deviceStore() {
    if (!theDevice) {
        theDevice = std::make_unique<Store>();
        fillCompany(*theDevice);
    }
    return *theDevice;
}

struct Measured {
    double firstSyncMs = -1, oneBillMs = -1, firstStallMs = -1, oneBillStallMs = -1, wireMs = -1;
    double decodedPerRun = -1;  // records decoded by both sides in a run after one bill
    double pendingStallMs = -1, pendingEncodeMs = -1;
};
Measured measured;

void BM_FullFirstSync(benchmark::State& state) {
    Store& device = deviceStore();
    double longest = 0, total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto pair = std::make_unique<Pair>(device);
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        longest = std::max(longest, runOnLoop([&]() -> QCoro::Task<void> { co_await pair->pairAndSync(); }));
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        state.SetIterationTime(ms / 1e3);
        total += ms;
        state.PauseTiming();
        pair->checkConverged();
        pair.reset();
        state.ResumeTiming();
    }
    state.counters["loop_blocked_ms"] = longest;
    // The size of what travels each way.
    Value payload;
    {
        Pair pair(device);
        runOnLoop([&]() -> QCoro::Task<void> { payload = co_await pair.device->data.buildMobileChanges(); });
    }
    state.counters["payload_mb"] = static_cast<double>(json::stringify(payload).size()) / 1e6;
    measured.firstSyncMs = total / static_cast<double>(state.iterations());
    measured.firstStallMs = longest;
}
BENCHMARK(BM_FullFirstSync)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_SyncAfterOneBill(benchmark::State& state) {
    Store& device = deviceStore();
    Pair pair(device);
    runOnLoop([&]() -> QCoro::Task<void> { co_await pair.pairAndSync(); });
    double total = 0, longest = 0;
    size_t decoded = 0;
    int bill = 0;
    for (auto _ : state) {
        // A new confirmed three-line bill on the device, with its stock and ledger writes.
        const std::string syncId = numbered("new_bill_", bill++);
        Value::List lines;
        for (int l = 0; l < kLinesPerInvoice; ++l)
            lines.push_back(Value::Map{{"productId", productId(l * 31 + bill)}, {"qty", 2.0}});
        runOnLoop([&]() -> QCoro::Task<void> {
            Value::Map record = pair.device->store.box("invoicesBox").getAt(0).asMap();
            record.set("syncId", syncId);
            record.set("invoiceNo", std::to_string(kInvoices + bill));
            record.set("updatedAt", formatIsoLocal(localDateMicros(2025, 1, 1)));
            co_await pair.device->stock.syncInvoiceStock(
                kCompanyId, kUid, syncId, {}, lines,
                [&](std::vector<AppliedStockItem>) -> QCoro::Task<void> {
                    co_await pair.device->store.box("invoicesBox").add(Value(record));
                });
        });
        const size_t decodedBefore = pair.decoded();
        QElapsedTimer clock;
        clock.start();
        longest = std::max(longest, runOnLoop([&]() -> QCoro::Task<void> { co_await pair.syncRun(); }));
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        state.SetIterationTime(ms / 1e3);
        total += ms;
        decoded = pair.decoded() - decodedBefore;
    }
    pair.checkConverged();
    state.counters["loop_blocked_ms"] = longest;
    state.counters["records_decoded"] = static_cast<double>(decoded);
    measured.oneBillMs = total / static_cast<double>(state.iterations());
    measured.oneBillStallMs = longest;
    measured.decodedPerRun = static_cast<double>(decoded);
}
BENCHMARK(BM_SyncAfterOneBill)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// The wire of one run: the push requests as the device sends them, then the snapshot's start and
// page requests with the desktop's replies, all as JSON texts.
struct Wire {
    std::vector<QByteArray> requests, replies;
};

QByteArray textOf(const Value& value) { return QByteArray::fromStdString(json::stringify(value)); }

Value successReply(Value data) { return Value::Map{{"success", true}, {"data", std::move(data)}}; }

Value pageRequest(const std::string& snapshotId, std::string_view collection, int64_t offset) {
    return Value::Map{{"operation", "snapshotPage"}, {"uid", kUid},       {"snapshotId", snapshotId},
                      {"collection", collection},    {"offset", offset}, {"limit", LocalSyncService::kPageLimit}};
}

// The texts of a run between the synced pair, made by the services themselves (not timed).
Wire wireOf(Pair& pair) {
    Wire wire;
    Value payload;
    runOnLoop([&]() -> QCoro::Task<void> { payload = co_await pair.device->data.buildMobileChanges(); });
    const QByteArray accepted = textOf(successReply(Value::Map{{"accepted", true}}));
    for (std::string& request : LocalSyncService::pushBatchRequests(payload)) {
        wire.requests.push_back(QByteArray::fromStdString(request));
        wire.replies.push_back(accepted);
    }
    LocalNestraSyncService& desktop = pair.desktop->data;
    Value start;
    const Value startRequest = Value::Map{{"operation", "snapshotStart"}, {"uid", kUid}};
    runOnLoop([&]() -> QCoro::Task<void> { start = co_await desktop.handleDesktopExchange(startRequest); });
    wire.requests.push_back(textOf(startRequest));
    wire.replies.push_back(textOf(successReply(start)));
    const std::string snapshotId = start["snapshotId"].asString();
    for (std::string_view collection : SyncPayload::kCollections) {
        for (int64_t offset = 0;;) {
            const Value request = pageRequest(snapshotId, collection, offset);
            const Value page = desktop.readSnapshotPage(request, kUid);
            wire.requests.push_back(textOf(request));
            wire.replies.push_back(textOf(successReply(page)));
            if (page["done"].asBool()) break;
            offset = page["nextOffset"].asInt();
        }
    }
    return wire;
}

// The wire alone: those texts through the same HTTP server and client, one request after the
// other as a run sends them, with nothing read or done on either side.
void BM_WireFloor(benchmark::State& state) {
    Store& device = deviceStore();
    Wire wire;
    {
        Pair pair(device);
        runOnLoop([&]() -> QCoro::Task<void> { co_await pair.pairAndSync(); });
        wire = wireOf(pair);
    }
    size_t next = 0;
    LanHttpServer server({}, [&](std::shared_ptr<LanHttpExchange> exchange) -> QCoro::Task<void> {
        const QByteArray reply = wire.replies[next++ % wire.replies.size()];
        co_await exchange->readBody(int64_t{1} << 30, "too large");
        co_await exchange->respond(200, "application/json; charset=utf-8", reply);
    });
    if (!server.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("the floor's server does not listen");
    cloud::HttpTransport client({}, int64_t{1} << 30, cloud::HttpTransport::Scheme::PlainHttpAnywhere);
    const QUrl url(QString("http://127.0.0.1:%1/sync/exchange").arg(server.serverPort()));
    cloud::HttpHeaders headers;
    headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
    headers.append({QByteArray("X-Quorvane-Token"), QByteArray(43, 'x')});
    double total = 0;
    for (auto _ : state) {
        next = 0;
        QElapsedTimer clock;
        clock.start();
        runOnLoop([&]() -> QCoro::Task<void> {
            for (const QByteArray& request : wire.requests) {
                const cloud::HttpResponse response = co_await client.send("POST", url, headers, request);
                if (response.status != 200) throw std::runtime_error("the floor's exchange failed");
            }
        });
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        state.SetIterationTime(ms / 1e3);
        total += ms;
    }
    size_t bytes = 0;
    for (const QByteArray& text : wire.requests) bytes += static_cast<size_t>(text.size());
    for (const QByteArray& text : wire.replies) bytes += static_cast<size_t>(text.size());
    state.counters["exchanges"] = static_cast<double>(wire.requests.size());
    state.counters["wire_mb"] = static_cast<double>(bytes) / 1e6;
    measured.wireMs = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_WireFloor)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// The device's pending sync record: saved and cleared as a sync run does, the loop's longest
// stall meanwhile; beside it, the time encoding the same record takes in one piece.
void BM_SavePendingRecord(benchmark::State& state) {
    Store& device = deviceStore();
    LocalNestraSyncService data{*device.engine, [] { return kUid; }};
    Value payload;
    runOnLoop([&]() -> QCoro::Task<void> { payload = co_await data.buildMobileChanges(); });
    double longest = 0, total = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        longest = std::max(longest, runOnLoop([&]() -> QCoro::Task<void> {
            const std::string queueId = co_await data.savePendingMobileChanges(payload);
            co_await data.clearPendingMobileChanges(kUid, queueId);
        }));
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        state.SetIterationTime(ms / 1e3);
        total += ms;
    }
    const Value record = Value::Map{{"queueId", "pending_x"}, {"savedAt", "2025-01-01T00:00:00.000"}, {"payload", payload}};
    QElapsedTimer clock;
    clock.start();
    nestra::BinaryWriterImpl writer(*device.engine);
    nestra::Frame frame{nestra::StoreKey(kUid), record};
    writer.writeFrame(frame);
    const double encodeMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    state.counters["loop_blocked_ms"] = longest;
    state.counters["encode_ms"] = encodeMs;
    state.counters["record_mb"] = static_cast<double>(writer.size()) / 1e6;
    measured.pendingStallMs = longest;
    measured.pendingEncodeMs = encodeMs;
}
BENCHMARK(BM_SavePendingRecord)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// A paired device that sends the largest body the server takes, made of about 1.3 million tiny
// elements (numbers, in the products list of a push batch), twice: through the request reader
// that reads pushes on the desktop, and through the plain path (the body parsed whole, no reader),
// each on a fresh desktop wired with the real merge. Both must answer 200 and cost about the same:
// time, longest stall of the loop, and peak resident memory above what the process held before.
QByteArray hostileBody() {
    QByteArray body = R"({"version":2,"uid":")" + QByteArray::fromStdString(kUid) + R"(","companies":[],"products":[)";
    const QByteArray tail = R"(],"invoices":[],"stockLedger":[],"operation":"pushBatch","batchIndex":0,"batchCount":1})";
    const qsizetype limit = 10'485'760;
    body.reserve(limit);
    for (int64_t n = 1'000'000; body.size() + 9 + tail.size() <= limit; ++n) {
        if (n > 1'000'000) body += ',';
        body += QByteArray::number(n);
    }
    return body + tail;
}

// Resident memory of the process in MB: now, and the peak since the last reset.
double residentMb(const char* field) {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(qstrlen(field)).trimmed().split(' ').first().toDouble() / 1024;
    return -1;
}
void resetPeakResident() {
    QFile clear("/proc/self/clear_refs");
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

struct HostileMeasured {
    double ms = -1, stallMs = -1, peakMb = -1;
};
HostileMeasured hostileMeasured[2];  // 0: plain path, 1: request reader

void BM_HostileBody(benchmark::State& state) {
    const bool withReader = state.range(0) == 1;
    const QByteArray body = hostileBody();
    Store store;
    double total = 0, longest = 0, peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto desktop = std::make_unique<Peer>(store, loopbackOptions());
        Peer* d = desktop.get();
        LocalNetworkServer::RequestReader reader;
        if (withReader)
            reader = [d](QByteArray request, json::Limits limits) {
                return d->merge.readExchange(d->sync.server().currentExchangePeer(), std::move(request), limits);
            };
        d->sync.configureDesktopExchange(
            [d](Value request) { return d->merge.handleExchange(d->sync.server().currentExchangePeer(), std::move(request)); },
            std::move(reader), [d](const Value& result) { return d->data.resultText(result); });
        std::string pin;
        runOnLoop([&]() -> QCoro::Task<void> { pin = *(co_await d->sync.startDesktopServer()).pairingPin; });
        cloud::HttpTransport client({}, int64_t{1} << 30, cloud::HttpTransport::Scheme::PlainHttpAnywhere);
        const QString base = QString("http://127.0.0.1:%1").arg(*d->sync.server().port());
        cloud::HttpHeaders headers;
        headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
        QByteArray token;
        runOnLoop([&]() -> QCoro::Task<void> {
            const QByteArray pair = QByteArray::fromStdString(json::stringify(Value::Map{{"pin", pin}}));
            const cloud::HttpResponse paired = co_await client.send("POST", QUrl(base + "/pair"), headers, pair);
            token = QByteArray::fromStdString(json::parse(paired.body.toStdString())["token"].asString());
        });
        headers.append({QByteArray("X-Quorvane-Token"), token});
        const double before = residentMb("VmRSS:");
        resetPeakResident();
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        longest = std::max(longest, runOnLoop([&]() -> QCoro::Task<void> {
            for (int push = 0; push < 2; ++push) {
                const cloud::HttpResponse response = co_await client.send("POST", QUrl(base + "/sync/exchange"), headers, body);
                if (response.status != 200 || json::parse(response.body.toStdString())["data"]["accepted"] != Value(true))
                    throw std::runtime_error("the hostile body was answered " + std::to_string(response.status));
            }
        }));
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        state.SetIterationTime(ms / 1e3);
        total += ms;
        peak = std::max(peak, residentMb("VmHWM:") - before);
        state.PauseTiming();
        runOnLoop([&]() -> QCoro::Task<void> { co_await d->sync.stopDesktopServer(); });
        desktop.reset();
        state.ResumeTiming();
    }
    state.counters["loop_blocked_ms"] = longest;
    state.counters["peak_mb"] = peak;
    state.counters["elements"] = static_cast<double>(body.count(',') - 7);
    hostileMeasured[withReader ? 1 : 0] = {total / static_cast<double>(state.iterations()), longest, peak};
}
BENCHMARK(BM_HostileBody)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

Value payloadOfProducts(int64_t count) {
    Value::List products;
    products.reserve(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
        products.push_back(Value::Map{{"id", std::to_string(i)},
                                      {"userUid", "u1"},
                                      {"companyId", "c1"},
                                      {"name", "Product number " + std::to_string(i)},
                                      {"hsnCode", "8471"},
                                      {"salePrice", 1250.5},
                                      {"currentStock", 42.0}});
    }
    return Value::Map{{"version", 2},          {"uid", "u1"},          {"companies", Value::List{}},
                      {"products", products},  {"invoices", Value::List{}}, {"stockLedger", Value::List{}}};
}

void BM_SplitIntoBatches(benchmark::State& state) {
    const Value payload = payloadOfProducts(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(LocalSyncService::splitIntoBatches(payload));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SplitIntoBatches)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void printTable() {
    const auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
    std::printf("\n%-44s  %12s  %12s  %s\n", "LAN sync (10,000 bills, 2,000 products, 50,000 events)", "measured", "target",
                "");
    std::printf("%-44s  %12s  %12s\n", "--------------------------------------------", "--------", "------");
    const auto ratioRow = [&](const char* label, double ms, double target) {
        if (ms < 0 || measured.wireMs <= 0) {
            std::printf("%-44s  %12s  <= %.1fx floor\n", label, "n/a", target);
            return;
        }
        const double ratio = ms / measured.wireMs;
        std::printf("%-44s  %6.2fx floor  <= %.1fx floor  %s  (%.1f ms)\n", label, ratio, target, verdict(ratio <= target),
                    ms);
    };
    const auto stallRow = [&](const char* label, double ms) {
        if (ms < 0) std::printf("%-44s  %12s  <= %4.0f ms\n", label, "n/a", kStallTargetMs);
        else std::printf("%-44s  %9.1f ms  <= %4.0f ms     %s\n", label, ms, kStallTargetMs, verdict(ms <= kStallTargetMs));
    };
    ratioRow("full first sync (pairing to converged)", measured.firstSyncMs, kFirstSyncTargetRatio);
    ratioRow("sync run after one new bill", measured.oneBillMs, kOneBillTargetRatio);
    stallRow("longest event-loop stall, full sync", measured.firstStallMs);
    stallRow("longest stall, run after one bill", measured.oneBillStallMs);
    stallRow("longest stall, storing the pending record", measured.pendingStallMs);
    if (measured.wireMs > 0)
        std::printf("%-44s  %9.1f ms  (the same requests and replies through HTTP alone)\n", "wire floor of one run",
                    measured.wireMs);
    if (measured.decodedPerRun >= 0)
        std::printf("%-44s  %9.0f     (of about 124,000 received)\n", "records decoded in a run after one bill",
                    measured.decodedPerRun);
    if (measured.pendingStallMs >= 0 && measured.pendingEncodeMs > 0)
        std::printf("(storing the pending record: its longest stall is %.2fx the %.1f ms that encoding it takes,\n"
                    " which held the loop while records were encoded at the call)\n",
                    measured.pendingStallMs / measured.pendingEncodeMs, measured.pendingEncodeMs);

    const HostileMeasured& plain = hostileMeasured[0];
    const HostileMeasured& reader = hostileMeasured[1];
    if (plain.ms < 0 || reader.ms < 0) return;
    std::printf("\n%-44s  %14s  %14s  %s\n", "10 MB body of tiny elements, two pushes", "request reader", "plain path",
                "target: reader within 1.1x of plain, stall <= 50 ms");
    std::printf("%-44s  %11.1f ms  %11.1f ms  %.2fx  %s\n", "time", reader.ms, plain.ms, reader.ms / plain.ms,
                verdict(reader.ms <= plain.ms * 1.1));
    std::printf("%-44s  %11.1f ms  %11.1f ms         %s\n", "longest stall", reader.stallMs, plain.stallMs,
                verdict(reader.stallMs <= kStallTargetMs));
    std::printf("%-44s  %11.1f MB  %11.1f MB  %.2fx  %s\n", "peak resident memory above the start", reader.peakMb,
                plain.peakMb, reader.peakMb / plain.peakMb, verdict(reader.peakMb <= plain.peakMb * 1.1));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The server's progress lines (four per exchange, hundreds of exchanges) would bury the
    // table; errors still show.
    quorvane::log::setSink([](std::string_view line) {
        if (line.find("ERROR") != std::string_view::npos) std::fprintf(stderr, "%.*s\n", int(line.size()), line.data());
    });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    theDevice.reset();
    printTable();
    return 0;
}
