// The desktop's memory after paired devices push large product lists to it, with the merge the
// application wires (LocalSyncMerge behind the server's request reader and exchange handler, the
// store on disk in a temporary folder), over 127.0.0.1.
//
// Every figure is taken in a process of its own, so that what one phase left in the heap does not
// count in the next; this program runs itself in three roles:
//   desktop <devices> <products> <folder>: serves on a fresh store in <folder> and starts the
//       devices' process; prints its resident memory before, at the peak while the pushes are
//       served, after them, and after handing freed memory back (malloc_trim), and the event
//       loop's longest stall meanwhile;
//   devices <port> <pin> <devices> <products>: that many paired devices, each pushing its own
//       <products> distinct products at once, in the push batches a device sends;
//   reopen <folder>: opens the same boxes as the desktop and prints its resident memory.
// Without arguments it runs one push of 50,000 products, the store reopened, and eight pushes of
// 50,000 distinct products at once, and prints the table: resident after the push against the
// store reopened (target: at most 1.5 times), and the peak of the eight pushes.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QElapsedTimer>

#include <malloc.h>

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

namespace {

using namespace quorvane;
using nestra::Value;

const std::string kUid = "bench-user";
const std::string kCompanyId = "1700000000000001";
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

// A device's payload: `count` products of its own (distinct from every other device's).
Value devicePayload(int device, int count) {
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
    return Value::Map{{"version", 2},
                      {"uid", kUid},
                      {"companies", Value::List{}},
                      {"products", Value(std::move(products))},
                      {"invoices", Value::List{}},
                      {"stockLedger", Value::List{}}};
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

int runDevices(int port, const std::string& pin, int devices, int products) {
    std::vector<std::unique_ptr<Device>> all;
    for (int d = 0; d < devices; ++d) {
        auto device = std::make_unique<Device>();
        device->address = QHostAddress(QStringLiteral("127.0.0.%1").arg(10 + d));
        device->requests = LocalSyncService::pushBatchRequests(devicePayload(d, products));
        all.push_back(std::move(device));
    }
    int running = devices;
    std::string failure;
    std::function<void(Device&)> pushNext = [&](Device& device) {
        if (device.next == device.requests.size()) {
            --running;
            return;
        }
        QByteArray body = QByteArray::fromStdString(std::exchange(device.requests[device.next++], std::string()));
        post(device, "/sync/exchange", body, port, [&](QByteArray reply) {
            if (!reply.contains("\"success\":true")) {
                failure = reply.left(300).toStdString();
                --running;
                return;
            }
            pushNext(device);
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
        std::fprintf(stderr, "a push failed: %s\n", failure.c_str());
        return 1;
    }
    return 0;
}

int runDesktop(int devices, int products, const QString& folder) {
    auto store = std::make_unique<Store>(folder);
    auto desktop = std::make_unique<Desktop>(*store);
    std::string pin;
    int port = 0;
    runOnLoop([&]() -> QCoro::Task<void> {
        const ServerInfo info = co_await desktop->sync.startDesktopServer();
        pin = *info.pairingPin;
        port = info.port;
    });
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    const double before = statusMiB("VmRSS:");
    resetPeak();
    // The loop's longest stall while the pushes are served: the longest gap between two ticks
    // of a zero-interval timer.
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = 0, longestStall = 0;
    QTimer ticks;
    ticks.setInterval(0);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longestStall = std::max(longestStall, now - lastTick);
        lastTick = now;
    });
    QProcess pushing;
    pushing.setProcessChannelMode(QProcess::ForwardedChannels);
    pushing.start(QCoreApplication::applicationFilePath(),
                  {"devices", QString::number(port), QString::fromStdString(pin), QString::number(devices),
                   QString::number(products)});
    bool finished = false;
    QObject::connect(&pushing, &QProcess::finished, [&] { finished = true; });
    lastTick = clock.nsecsElapsed();
    ticks.start();
    while (!finished) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    ticks.stop();
    if (pushing.exitStatus() != QProcess::NormalExit || pushing.exitCode() != 0) {
        std::fprintf(stderr, "the devices' process failed\n");
        return 1;
    }
    // Connections closing, replies let go.
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
    const double peak = statusMiB("VmHWM:");
    const double after = statusMiB("VmRSS:");
    const size_t stored = store->engine->box("productsBox").length();
    const struct mallinfo2 heap = mallinfo2();
    const nestra::valuepool::Usage pools = nestra::valuepool::usage();
    malloc_trim(0);
    const double trimmed = statusMiB("VmRSS:");
    std::printf("before=%.1f peak=%.1f after=%.1f trimmed=%.1f products=%zu stall=%.1f heapUsed=%.1f heapFree=%.1f "
                "poolsCarved=%.1f poolsLive=%.1f\n",
                before, peak, after, trimmed, stored, static_cast<double>(longestStall) / 1e6, heapMiB(heap.uordblks + heap.hblkhd),
                heapMiB(heap.fordblks), heapMiB(pools.carved), heapMiB(pools.live));
    runOnLoop([&]() -> QCoro::Task<void> { co_await desktop->sync.stopDesktopServer(); });
    desktop.reset();
    store.reset();
    return stored == static_cast<size_t>(devices) * static_cast<size_t>(products) ? 0 : 1;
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

int runAll(int products) {
    QTemporaryDir one, eight;
    auto single = runRole({"desktop", "1", QString::number(products), one.path()});
    auto reopened = runRole({"reopen", one.path()});
    auto many = runRole({"desktop", "8", QString::number(products), eight.path()});
    const double ratio = single["after"] / reopened["resident"];
    std::printf("\n%-52s  %10s\n", "Desktop memory, real merge, store on disk", "resident");
    std::printf("%-52s  %10s\n", "----------------------------------------------------", "--------");
    std::printf("%-52s  %6.1f MiB\n", "one push: before", single["before"]);
    std::printf("%-52s  %6.1f MiB\n", "one push: peak while served", single["peak"]);
    std::printf("%-52s  %6.1f MiB\n", "one push: after", single["after"]);
    std::printf("%-52s  %6.1f MiB\n", "one push: after malloc_trim", single["trimmed"]);
    std::printf("%-52s  %6.1f MiB\n", "the same store reopened", reopened["resident"]);
    std::printf("%-52s  %6.1f / %.1f MiB\n", "C library heap in use, after the push / reopened", single["heapUsed"],
                reopened["heapUsed"]);
    std::printf("%-52s  %6.1f / %.1f MiB\n", "C library heap free, after the push / reopened", single["heapFree"],
                reopened["heapFree"]);
    std::printf("%-52s  %6.1f / %.1f MiB  (in use %.1f / %.1f)\n", "value pools, after the push / reopened",
                single["poolsCarved"], reopened["poolsCarved"], single["poolsLive"], reopened["poolsLive"]);
    std::printf("%-52s  %6.2fx  target <= %.1fx  %s\n", "after the push / reopened", ratio, kTargetRatio,
                ratio <= kTargetRatio ? "met" : "MISSED");
    std::printf("%-52s  %6.1f MiB  (before %.1f, after %.1f, after trim %.1f)\n", "eight pushes at once: peak",
                many["peak"], many["before"], many["after"], many["trimmed"]);
    std::printf("%-52s  %6.1f ms    target <= %.0f ms  %s\n", "longest loop stall while serving the one push",
                single["stall"], kStallTargetMs, single["stall"] <= kStallTargetMs ? "met" : "MISSED");
    std::printf("%-52s  %6.1f ms\n", "longest loop stall while serving the eight", many["stall"]);
    std::printf("(%d products per push; %.0f and %.0f products stored)\n", products, single["products"], many["products"]);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    log::setSink([](std::string_view) {});  // the server's lines, several per exchange
    const QStringList args = app.arguments().mid(1);
    try {
        if (args.value(0) == "desktop" && args.size() == 4)
            return runDesktop(args[1].toInt(), args[2].toInt(), args[3]);
        if (args.value(0) == "devices" && args.size() == 5)
            return runDevices(args[1].toInt(), args[2].toStdString(), args[3].toInt(), args[4].toInt());
        if (args.value(0) == "reopen" && args.size() == 2) return runReopen(args[1]);
        if (args.isEmpty() || (args.value(0) == "--products" && args.size() == 2))
            return runAll(args.isEmpty() ? 50'000 : args[1].toInt());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: lan_server_memory_bench [--products N]\n");
    return 2;
}
