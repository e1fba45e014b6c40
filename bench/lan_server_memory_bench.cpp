// The desktop's memory after paired devices push large lists to it, and the event loop's longest
// stall meanwhile, with the merge the application wires (LocalSyncMerge behind the server's
// request reader and exchange handler, the store on disk in a temporary folder), over 127.0.0.1.
//
// Every figure is taken in a process of its own, so that what one phase left in the heap does not
// count in the next; this program runs itself in four roles:
//   desktop <devices> <records> <folder> <kind> <run>: serves on a fresh store in <folder> and
//       starts the devices' process; prints its resident memory before, at the peak while the
//       devices are served, right after them, 1 s and 5 s later (the loop idle meanwhile) and
//       after handing freed memory back (malloc_trim), and the event loop's longest stall
//       meanwhile (wall-clock, and the loop thread's CPU time: bench/loop_stall.h). <kind> is
//       products, invoices or events (for events the store holds the products first); <run> is
//       push (the push batches only) or sync (each device then pulls the desktop's snapshot in
//       pages, as a device's sync run does);
//   devices <port> <pin> <devices> <records> <kind> <run>: that many paired devices, each pushing
//       its own <records> distinct records at once, in the push batches a device sends;
//   reopen <folder>: opens the same boxes as the desktop and prints its resident memory.
// Without arguments it runs one push of 50,000 products, the store reopened, the same push
// followed by the snapshot pull, eight pushes of 50,000 distinct products at once, and one push
// each of 50,000 invoices and of 50,000 stock events, and prints two tables: resident memory
// after the push against the store reopened (target: at most 1.5 times), and the longest stalls
// (target: at most 50 ms).
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QElapsedTimer>

#include <malloc.h>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "models/box_names.h"
#include "models/sync_payload.h"
#include "nestra.h"
#include "nestra_ui/qt_executor.h"
#include "object/value.h"
#include "services/lan_sync/lan_box_watchers.h"
#include "services/lan_sync/local_nestra_sync_service.h"
#include "services/lan_sync/local_sync_merge.h"
#include "services/lan_sync/local_sync_service.h"
#include "services/stock/stock_service.h"
#include "util/json.h"
#include "util/log.h"
#include "loop_stall.h"
#include "sync_bench_records.h"

namespace {

using namespace quorvane;
using nestra::Value;

const std::string& kUid = bench::kBenchUid;
const std::string& kCompanyId = bench::kBenchCompanyId;
// Products of the company whose invoices and stock events are pushed.
constexpr int kCompanyProducts = 2'000;
constexpr double kTargetRatio = 1.5;
constexpr double kStallTargetMs = 50;

// A line of /proc/self/status in MiB ("VmRSS:", "VmHWM:").
double statusMiB(const char* field) {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (!line.startsWith(field)) continue;
        const QList<QByteArray> parts = line.simplified().split(' ');
        return parts.value(1).toDouble() / 1024;
    }
    return -1;
}

double heapMiB(size_t bytes) { return static_cast<double>(bytes) / (1024 * 1024); }

// Starts the peak (VmHWM) afresh from the current resident size.
void resetPeak() {
    QFile clear("/proc/self/clear_refs");
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

// Runs the task on the loop to its end; its error is raised here.
template <class F>
void runOnLoop(F makeTask) {
    bool done = false;
    std::exception_ptr failure;
    auto task = [&]() -> QCoro::Task<void> {
        try {
            co_await makeTask();
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
    };
    auto running = task();
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (failure) std::rethrow_exception(failure);
}

const char* const kBoxes[] = {"companyBox", "productsBox", "invoicesBox", "stockLedgerBox", "pendingSyncBox", kStockNotesBox};

// The store of the desktop in `folder`, its boxes open.
struct Store {
    nestra_ui::QtExecutor executor;
    std::unique_ptr<nestra::Nestra> engine;

    explicit Store(const QString& folder) {
        engine = std::make_unique<nestra::Nestra>(executor);
        engine->init(folder.toStdString());
        runOnLoop([this]() -> QCoro::Task<void> {
            for (const char* name : kBoxes) co_await engine->openBox(name);
        });
    }
    ~Store() {
        runOnLoop([this]() -> QCoro::Task<void> { co_await engine->closeAll(); });
    }
};

// The desktop's services over the store, wired as the application wires them.
struct Desktop {
    explicit Desktop(Store& store) : store(store), sync(options()) {
        data.setDesktopMerge([this](Value p) { return merge.mergeDesktopChanges(std::move(p)); });
        sync.configureDesktopExchange(
            [this](Value request) { return merge.handleExchange(sync.server().currentExchangePeer(), std::move(request)); },
            [this](QByteArray body, json::Limits limits) {
                return merge.readExchange(sync.server().currentExchangePeer(), std::move(body), limits);
            },
            [this](const Value& result) { return data.resultText(result); });
        watchers.startWatching(sync);
    }
    ~Desktop() { watchers.stopWatching(); }

    static LocalSyncService::Options options() {
        LocalSyncService::Options options;
        options.server.bindAddress = QHostAddress::LocalHost;
        options.server.port = 0;
        options.server.discoveryPort = 0;
        return options;
    }

    Store& store;
    StockService stock{*store.engine};
    LocalNestraSyncService data{*store.engine, [] { return kUid; }};
    LocalSyncMerge merge{*store.engine, stock, data, [] { return kUid; }};
    LocalSyncService sync;
    LanBoxWatchers watchers{*store.engine, [this] { return merge.remoteApplyDepth(); }};
};

// A device's products: `count` of its own (distinct from every other device's).
Value::List deviceProducts(int device, int count) {
    Value::List products;
    products.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        Value::Map p;
        p.set("id", std::to_string(1'700'000'000'000'000 + int64_t{device} * 10'000'000 + i));
        p.set("userUid", kUid);
        p.set("companyId", kCompanyId);
        p.set("name", "Product " + std::to_string(i) + " of device " + std::to_string(device));
        p.set("hsnCode", std::to_string(8500 + i % 90));
        p.set("unit", "pcs");
        p.set("salePrice", 10.0 + i % 500);
        p.set("gstPercent", 18.0);
        p.set("lowStockLimit", 5.0);
        p.set("openingStock", 1000.0);
        p.set("currentStock", 1000.0 + i % 7);
        p.set("createdAt", "2024-03-05T14:07:09.120");
        p.set("updatedAt", "2024-03-05T14:07:09.120");
        products.emplace_back(std::move(p));
    }
    return products;
}

// The company's products, as the desktop holds them before stock events of them are pushed.
std::vector<std::pair<nestra::StoreKey, Value>> companyProducts() {
    std::vector<std::pair<nestra::StoreKey, Value>> products;
    for (int i = 0; i < kCompanyProducts; ++i) {
        const ProductModel p = bench::benchProduct(i, 1e6);
        products.emplace_back(p.storageKey(), p.toMap());
    }
    return products;
}

// A device's payload: `count` records of `kind` of its own. Bills and stock events are of the
// company's products: three of five events are the sales of bills, the others stock received.
Value devicePayload(int device, int count, const std::string& kind) {
    Value::List products, invoices, events;
    if (kind == "products") products = deviceProducts(device, count);
    const CompanyModel company = bench::benchCompany();
    const int first = device * 10'000'000;
    for (int n = first; kind == "invoices" && n < first + count; ++n)
        invoices.push_back(bench::benchInvoice(company, n, kCompanyProducts));
    for (int n = first; kind == "events" && n < first + count; ++n) {
        const int bill = n / bench::kLinesPerInvoice, line = n % bench::kLinesPerInvoice;
        if ((n - first) % 5 < 3)
            events.push_back(bench::benchEvent(n, kCompanyProducts,
                                               bench::benchProductId(bench::benchLineProduct(bill, line, kCompanyProducts)),
                                               "invoice_sale", "Final Invoice stock deduction",
                                               bench::benchInvoiceSyncId(bill), -bench::benchLineQty(bill, line)));
        else
            events.push_back(bench::benchEvent(n, kCompanyProducts, bench::benchProductId(n % kCompanyProducts),
                                               "manual_adjustment", "Stock received", "", 25));
    }
    return Value::Map{{"version", 2},
                      {"uid", kUid},
                      {"companies", Value::List{}},
                      {"products", Value(std::move(products))},
                      {"invoices", Value(std::move(invoices))},
                      {"stockLedger", Value(std::move(events))}};
}

// One device: its own address on 127.0.0.0/8 (the server counts connections per address), its
// push requests, sent one after the other as a device does, each on a connection of its own.
struct Device {
    QHostAddress address;
    std::vector<std::string> requests;
    size_t next = 0;
    QByteArray token;
    std::unique_ptr<QTcpSocket> socket;
    QByteArray reply;
};

// The reply's body once the whole reply is in, else none.
std::optional<QByteArray> completeBody(const QByteArray& reply) {
    const qsizetype end = reply.indexOf("\r\n\r\n");
    if (end < 0) return std::nullopt;
    const QByteArray head = reply.left(end).toLower();
    const qsizetype at = head.indexOf("content-length:");
    if (at < 0) return std::nullopt;
    const qsizetype lineEnd = head.indexOf("\r\n", at);
    const qsizetype length = head.mid(at + 15, lineEnd < 0 ? -1 : lineEnd - at - 15).trimmed().toLongLong();
    if (reply.size() < end + 4 + length) return std::nullopt;
    return reply.mid(end + 4, length);
}

// Posts `body` from the device's address; `done` gets the reply's body.
void post(Device& device, const QByteArray& path, const QByteArray& body, int port, std::function<void(QByteArray)> done) {
    device.reply.clear();
    if (device.socket) device.socket.release()->deleteLater();  // it may be emitting still
    device.socket = std::make_unique<QTcpSocket>();
    QTcpSocket* socket = device.socket.get();
    socket->bind(device.address, 0);
    socket->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    QByteArray head = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\n";
    if (!device.token.isEmpty()) head += "X-Quorvane-Token: " + device.token + "\r\n";
    socket->write(head + "\r\n");
    socket->write(body);
    QObject::connect(socket, &QIODevice::readyRead, socket, [&device, socket, done = std::move(done)] {
        device.reply += socket->readAll();
        if (std::optional<QByteArray> reply = completeBody(device.reply)) {
            // Called once the socket's signal is over: disconnecting deletes this very slot.
            QTimer::singleShot(0, [done, body = *reply] { done(body); });
            socket->disconnect();
        }
    });
}

int runDevices(int port, const std::string& pin, int devices, int records, const std::string& kind, bool pull) {
    std::vector<std::unique_ptr<Device>> all;
    for (int d = 0; d < devices; ++d) {
        auto device = std::make_unique<Device>();
        device->address = QHostAddress(QStringLiteral("127.0.0.%1").arg(10 + d));
        device->requests = LocalSyncService::pushBatchRequests(devicePayload(d, records, kind));
        all.push_back(std::move(device));
    }
    int running = devices;
    std::string failure;
    // The reply's `data`, or none (the run of that device then ends with the failure).
    const auto dataOf = [&](const QByteArray& reply) -> std::optional<Value> {
        if (!reply.contains("\"success\":true")) {
            failure = reply.left(300).toStdString();
            --running;
            return std::nullopt;
        }
        return json::parse(reply.toStdString())["data"];
    };
    // The snapshot's pages of each collection in turn, 100 records a page, as a device pulls them.
    std::function<void(Device&, std::string, size_t, int64_t)> pullPage = [&](Device& device, std::string snapshotId,
                                                                               size_t collection, int64_t offset) {
        if (collection == SyncPayload::kCollections.size()) {
            --running;
            return;
        }
        const Value request = Value::Map{{"operation", "snapshotPage"},
                                         {"uid", kUid},
                                         {"snapshotId", snapshotId},
                                         {"collection", std::string(SyncPayload::kCollections[collection])},
                                         {"offset", offset},
                                         {"limit", 100}};
        post(device, "/sync/exchange", QByteArray::fromStdString(json::stringify(request)), port,
             [&, snapshotId, collection](QByteArray reply) {
                 const std::optional<Value> page = dataOf(reply);
                 if (!page) return;
                 if ((*page)["done"] == Value(true)) pullPage(device, snapshotId, collection + 1, 0);
                 else pullPage(device, snapshotId, collection, (*page)["nextOffset"].asInt());
             });
    };
    std::function<void(Device&)> pushNext = [&](Device& device) {
        if (device.next == device.requests.size()) {
            if (!pull) {
                --running;
                return;
            }
            const Value start = Value::Map{{"operation", "snapshotStart"}, {"uid", kUid}};
            post(device, "/sync/exchange", QByteArray::fromStdString(json::stringify(start)), port, [&](QByteArray reply) {
                if (const std::optional<Value> started = dataOf(reply))
                    pullPage(device, (*started)["snapshotId"].asString(), 0, 0);
            });
            return;
        }
        QByteArray body = QByteArray::fromStdString(std::exchange(device.requests[device.next++], std::string()));
        post(device, "/sync/exchange", body, port, [&](QByteArray reply) {
            if (dataOf(reply)) pushNext(device);
        });
    };
    // Every device pairs, then pushes its batches in turn; all push at once.
    for (auto& device : all) {
        const QByteArray pairing = "{\"pin\":\"" + QByteArray::fromStdString(pin) + "\"}";
        Device& d = *device;
        post(d, "/pair", pairing, port, [&](QByteArray reply) {
            const Value answer = json::parse(reply.toStdString());
            if (!answer["token"].isString()) {
                failure = "pairing failed: " + reply.left(300).toStdString();
                --running;
                return;
            }
            d.token = QByteArray::fromStdString(answer["token"].asString());
            pushNext(d);
        });
    }
    while (running > 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (!failure.empty()) {
        std::fprintf(stderr, "a device's run failed: %s\n", failure.c_str());
        return 1;
    }
    return 0;
}

// Runs the loop for `ms` with nothing to do but what is pending.
void idle(int ms) {
    QElapsedTimer clock;
    clock.start();
    QTimer wake;
    wake.start(10);
    while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

int runDesktop(int devices, int records, const QString& folder, const std::string& kind, bool pull) {
    auto store = std::make_unique<Store>(folder);
    auto desktop = std::make_unique<Desktop>(*store);
    std::string pin;
    int port = 0;
    runOnLoop([&]() -> QCoro::Task<void> {
        if (kind == "events") co_await store->engine->box("productsBox").putAll(companyProducts());
        const ServerInfo info = co_await desktop->sync.startDesktopServer();
        pin = *info.pairingPin;
        port = info.port;
    });
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    const double before = statusMiB("VmRSS:");
    resetPeak();
    QProcess serving;
    serving.setProcessChannelMode(QProcess::ForwardedChannels);
    // The loop's longest stalls while the devices are served.
    const bench::Stalls stalls = bench::runMeasuringStalls([&]() -> QCoro::Task<void> {
        serving.start(QCoreApplication::applicationFilePath(),
                      {"devices", QString::number(port), QString::fromStdString(pin), QString::number(devices),
                       QString::number(records), QString::fromStdString(kind), pull ? "sync" : "push"});
        co_await qCoro(&serving, &QProcess::finished);
    });
    if (serving.exitStatus() != QProcess::NormalExit || serving.exitCode() != 0) {
        std::fprintf(stderr, "the devices' process failed\n");
        return 1;
    }
    // Connections closing, replies let go.
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
    const double peak = statusMiB("VmHWM:");
    const double after = statusMiB("VmRSS:");
    idle(1000);
    const double oneSecond = statusMiB("VmRSS:");
    idle(4000);
    const double fiveSeconds = statusMiB("VmRSS:");
    const char* box = kind == "products" ? "productsBox" : kind == "invoices" ? "invoicesBox" : "stockLedgerBox";
    const size_t stored = store->engine->box(box).length();
    const struct mallinfo2 heap = mallinfo2();
    const nestra::valuepool::Usage pools = nestra::valuepool::usage();
    malloc_trim(0);
    const double trimmed = statusMiB("VmRSS:");
    std::printf("before=%.1f peak=%.1f after=%.1f after1s=%.1f after5s=%.1f trimmed=%.1f records=%zu stall=%.1f "
                "stallCpu=%.1f heapUsed=%.1f heapFree=%.1f poolsCarved=%.1f poolsLive=%.1f\n",
                before, peak, after, oneSecond, fiveSeconds, trimmed, stored, stalls.wallMs, stalls.cpuMs,
                heapMiB(heap.uordblks + heap.hblkhd), heapMiB(heap.fordblks), heapMiB(pools.carved), heapMiB(pools.live));
    runOnLoop([&]() -> QCoro::Task<void> { co_await desktop->sync.stopDesktopServer(); });
    desktop.reset();
    store.reset();
    return stored >= static_cast<size_t>(devices) * static_cast<size_t>(records) ? 0 : 1;
}

int runReopen(const QString& folder) {
    Store store(folder);
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    const struct mallinfo2 heap = mallinfo2();
    const nestra::valuepool::Usage pools = nestra::valuepool::usage();
    std::printf("resident=%.1f products=%zu heapUsed=%.1f heapFree=%.1f poolsCarved=%.1f poolsLive=%.1f\n", statusMiB("VmRSS:"),
                store.engine->box("productsBox").length(), heapMiB(heap.uordblks + heap.hblkhd), heapMiB(heap.fordblks),
                heapMiB(pools.carved), heapMiB(pools.live));
    return 0;
}

// Runs this program in a role; its "name=value" line as numbers.
std::map<std::string, double> runRole(const QStringList& arguments) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    child.waitForFinished(-1);
    const QByteArray out = child.readAllStandardOutput();
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        throw std::runtime_error("the role " + arguments.join(' ').toStdString() + " failed: " + out.toStdString());
    std::map<std::string, double> figures;
    for (const QByteArray& pair : out.trimmed().split(' ')) {
        const int eq = pair.indexOf('=');
        if (eq > 0) figures[pair.left(eq).toStdString()] = pair.mid(eq + 1).toDouble();
    }
    return figures;
}

int runAll(int records) {
    const QString count = QString::number(records);
    QTemporaryDir one, synced, eight, invoices, events;
    auto push = runRole({"desktop", "1", count, one.path(), "products", "push"});
    auto reopened = runRole({"reopen", one.path()});
    auto sync = runRole({"desktop", "1", count, synced.path(), "products", "sync"});
    auto syncReopened = runRole({"reopen", synced.path()});
    auto many = runRole({"desktop", "8", count, eight.path(), "products", "push"});
    auto invoicePush = runRole({"desktop", "1", count, invoices.path(), "invoices", "push"});
    auto eventPush = runRole({"desktop", "1", count, events.path(), "events", "push"});
    const auto ratioLine = [](const char* what, double ratio) {
        std::printf("%-56s  %6.2fx  target <= %.1fx  %s\n", what, ratio, kTargetRatio, ratio <= kTargetRatio ? "met" : "MISSED");
    };
    const auto residentLines = [](const char* run, std::map<std::string, double>& f) {
        const std::string prefix = std::string(run) + ": ";
        std::printf("%-56s  %6.1f MiB\n", (prefix + "before").c_str(), f["before"]);
        std::printf("%-56s  %6.1f MiB\n", (prefix + "peak while served").c_str(), f["peak"]);
        std::printf("%-56s  %6.1f / %.1f / %.1f MiB\n", (prefix + "after, 1 s and 5 s later").c_str(), f["after"],
                    f["after1s"], f["after5s"]);
        std::printf("%-56s  %6.1f MiB\n", (prefix + "after malloc_trim").c_str(), f["trimmed"]);
    };
    std::printf("\n%-56s  %10s\n", "Desktop memory, real merge, store on disk", "resident");
    std::printf("%-56s  %10s\n", "--------------------------------------------------------", "--------");
    residentLines("one push", push);
    std::printf("%-56s  %6.1f MiB\n", "the same store reopened", reopened["resident"]);
    std::printf("%-56s  %6.1f / %.1f MiB\n", "C library heap in use, after the push / reopened", push["heapUsed"],
                reopened["heapUsed"]);
    std::printf("%-56s  %6.1f / %.1f MiB\n", "C library heap free, after the push / reopened", push["heapFree"],
                reopened["heapFree"]);
    std::printf("%-56s  %6.1f / %.1f MiB  (in use %.1f / %.1f)\n", "value pools, after the push / reopened",
                push["poolsCarved"], reopened["poolsCarved"], push["poolsLive"], reopened["poolsLive"]);
    ratioLine("after the push / reopened", push["after"] / reopened["resident"]);
    ratioLine("after the push, 5 s later / reopened", push["after5s"] / reopened["resident"]);
    residentLines("push and snapshot pull", sync);
    std::printf("%-56s  %6.1f MiB\n", "that store reopened", syncReopened["resident"]);
    std::printf("%-56s  %6.1f MiB\n", "C library heap in use after the pull", sync["heapUsed"]);
    ratioLine("after push and pull / reopened", sync["after"] / syncReopened["resident"]);
    ratioLine("after push and pull, 5 s later / reopened", sync["after5s"] / syncReopened["resident"]);
    std::printf("%-56s  %6.1f MiB  (before %.1f, after %.1f, after trim %.1f)\n", "eight pushes at once: peak",
                many["peak"], many["before"], many["after"], many["trimmed"]);
    std::printf("(%d products per push; %.0f, %.0f and %.0f products stored)\n", records, push["records"],
                sync["records"], many["records"]);

    std::printf("\n%-56s  %8s  %8s\n", "Longest loop stall while serving", "wall", "loop CPU");
    std::printf("%-56s  %8s  %8s\n", "--------------------------------------------------------", "--------", "--------");
    const auto stallLine = [](const std::string& what, std::map<std::string, double>& f) {
        std::printf("%-56s  %5.1f ms  %5.1f ms  target <= %.0f ms  %s\n", what.c_str(), f["stall"], f["stallCpu"],
                    kStallTargetMs, f["stall"] <= kStallTargetMs ? "met" : "MISSED");
    };
    const std::string of = " push of " + std::to_string(records);
    stallLine("one" + of + " products", push);
    stallLine("one" + of + " invoices", invoicePush);
    stallLine("one" + of + " stock events", eventPush);
    stallLine("one" + of + " products and the snapshot pull", sync);
    std::printf("%-56s  %5.1f ms  %5.1f ms\n", "eight pushes at once", many["stall"], many["stallCpu"]);
    std::printf("(%.0f invoices and %.0f stock events stored)\n", invoicePush["records"], eventPush["records"]);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    log::setSink([](std::string_view) {});  // the server's lines, several per exchange
    const QStringList args = app.arguments().mid(1);
    try {
        if (args.value(0) == "desktop" && args.size() == 6)
            return runDesktop(args[1].toInt(), args[2].toInt(), args[3], args[4].toStdString(), args[5] == "sync");
        if (args.value(0) == "devices" && args.size() == 7)
            return runDevices(args[1].toInt(), args[2].toStdString(), args[3].toInt(), args[4].toInt(), args[5].toStdString(),
                              args[6] == "sync");
        if (args.value(0) == "reopen" && args.size() == 2) return runReopen(args[1]);
        if (args.isEmpty() || (args.value(0) == "--products" && args.size() == 2))
            return runAll(args.isEmpty() ? 50'000 : args[1].toInt());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: lan_server_memory_bench [--products N] (or a role: see the top of its source)\n");
    return 2;
}
