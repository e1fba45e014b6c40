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
#include <QTemporaryDir>
#include <QTimer>
#include <QElapsedTimer>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
#include "services/lan_sync/local_network_client.h"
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

int runDevices(int port, const std::string& pin, int devices, int products) {
    std::vector<std::unique_ptr<LocalNetworkClient>> clients;
    std::vector<std::vector<std::string>> requests;
    for (int d = 0; d < devices; ++d) {
        LocalNetworkClient::Options options;
        options.port = port;
        options.discoveryPort = 0;
        options.exchangeTimeoutMs = 600'000;
        clients.push_back(std::make_unique<LocalNetworkClient>(options));
        requests.push_back(LocalSyncService::pushBatchRequests(devicePayload(d, products)));
    }
    runOnLoop([&]() -> QCoro::Task<void> {
        for (auto& client : clients) {
            std::string address = "127.0.0.1";
            const ConnectResult connected = co_await client->connect(std::move(address), pin);
            if (!connected.success) throw std::runtime_error("pairing failed");
        }
    });
    // Every device pushes at once; each sends its batches in turn.
    int running = devices;
    std::string failure;
    auto push = [&](LocalNetworkClient* client, std::vector<std::string>* texts) -> QCoro::Task<void> {
        try {
            for (std::string& text : *texts) co_await client->exchangeEncoded(std::move(text));
        } catch (const std::exception& e) {
            failure = e.what();
        }
        --running;
    };
    std::vector<QCoro::Task<void>> pushes;
    for (int d = 0; d < devices; ++d) pushes.push_back(push(clients[size_t(d)].get(), &requests[size_t(d)]));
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
    malloc_trim(0);
    const double trimmed = statusMiB("VmRSS:");
    std::printf("before=%.1f peak=%.1f after=%.1f trimmed=%.1f products=%zu stall=%.1f\n", before, peak, after, trimmed,
                stored, static_cast<double>(longestStall) / 1e6);
    runOnLoop([&]() -> QCoro::Task<void> { co_await desktop->sync.stopDesktopServer(); });
    desktop.reset();
    store.reset();
    return stored == static_cast<size_t>(devices) * static_cast<size_t>(products) ? 0 : 1;
}

int runReopen(const QString& folder) {
    Store store(folder);
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    std::printf("resident=%.1f products=%zu\n", statusMiB("VmRSS:"), store.engine->box("productsBox").length());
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
