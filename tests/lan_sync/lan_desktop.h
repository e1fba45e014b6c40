// A serving desktop and paired devices wired as the application wires them (desktop exchange,
// merges, memo, stock service), each over a store of its own, talking over 127.0.0.1; what ends
// pairings (tokens die with every start of a device's app and every restart of the desktop's
// server, and a device then pairs again); and a device's exchanges written by hand.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "lan_sync/lan_test_support.h"
#include "models/box_names.h"
#include "models/company_model.h"
#include "models/product_model.h"
#include "models/sync_payload.h"
#include "services/lan_sync/local_desktop_exchange.h"
#include "services/lan_sync/local_nestra_sync_service.h"
#include "services/lan_sync/local_sync_merge.h"
#include "services/lan_sync/local_sync_service.h"
#include "services/stock/stock_service.h"
#include "support/run_task.h"
#include "util/errors.h"
#include "util/clock.h"
#include "util/json.h"
#include "util/value_text.h"

namespace quorvane::testing {

inline const char kServerError[] = "Desktop Sync Server में त्रुटि हुई।";

inline LocalSyncService::Options loopbackOptions() {
    LocalSyncService::Options options;
    options.server.bindAddress = QHostAddress::LocalHost;
    options.server.discoveryPort = 0;
    return options;
}

// The serving desktop over a store that outlives its services: restarting its app makes them
// afresh (in-memory state, server) over the same files, on the same port. Its store's files go
// through `files` (see Device).
class Desktop {
public:
    explicit Desktop(std::shared_ptr<nestra::FaultyFileSystem> files = std::make_shared<nestra::FaultyFileSystem>())
        : store(std::move(files)), _port(freePort()) {
        _start();
    }
    ~Desktop() { await(_app->sync.stopDesktopServer()); }

    quint16 port() const { return _port; }
    const std::string& pin() const { return _pin; }
    // The server's stop and start: every pairing ends, the PIN changes.
    void restartServer() {
        await(_app->sync.stopDesktopServer());
        _pin = *await(_app->sync.startDesktopServer()).pairingPin;
    }
    // The program's end and start over the same store.
    void restartApp() {
        await(_app->sync.stopDesktopServer());
        _app.reset();
        _start();
    }
    // The program cut off by a power cut, and started again: its store holds what its files held.
    void restartAfterPowerCut() {
        await(_app->sync.stopDesktopServer());
        _app.reset();
        store.reopen();
        _start();
    }
    nestra::Box& box(const char* name) { return store.box(name); }
    nestra::Value product(const std::string& id) { return box(kProductsBox).get(ProductModel::storageKey(uid, "c1", id)); }
    // A sale on the desktop: its stock and a stock event of its own.
    void sell(const std::string& id, double quantity) {
        await(_app->stock.adjustStock(ProductModel::fromMap(product(id)), "sold", -quantity));
    }
    double stockOf(const std::string& id) { return product(id)["currentStock"].asNumber(); }
    size_t adoptionMarks() {
        size_t n = 0;
        for (const nestra::StoreKey& key : box(kPendingSyncBox).keys())
            n += key.isString() && key.asString().starts_with("adoptedProduct_");
        return n;
    }
    // The user's company list as JSON text, and a new one.
    std::string companies() { return json::stringify(box(kCompanyBox).get(companyListKey(uid))); }
    void setCompanies(nestra::Value::List list) { store.put(kCompanyBox, companyListKey(uid), nestra::Value(std::move(list))); }

    Device store;
    std::string uid = "u1";  // the signed-in user
    // The clock of the desktop's snapshot sessions, in microseconds.
    int64_t now = clock::nowMicros();
    // Runs before each exchange is handled; a throw fails that exchange (the device sees 500).
    std::function<void(const nestra::Value& request)> beforeExchange;

private:
    struct App {
        explicit App(Desktop& d)
            : stock(*d.store.engine),
              data(*d.store.engine, [&d] { return d.uid; },
                   LocalNestraSyncService::Options{.clock = [&d] { return d.now; }}),
              merge(*d.store.engine, stock, [&d] { return d.uid; }),
              exchange(*d.store.engine, merge, data),
              checked(d, exchange),
              sync([&d] {
                  LocalSyncService::Options options = loopbackOptions();
                  options.server.port = d._port;
                  // Every device here comes from 127.0.0.1, each with its client's connections.
                  options.server.http.maxConnectionsPerAddress = options.server.http.maxConnections;
                  return options;
              }()) {
            sync.configureDesktopExchange(&checked);
        }
        // The application's exchange, with the test's check before each answer.
        struct Checked : DesktopExchange {
            Checked(Desktop& d, DesktopExchange& inner) : d(d), inner(inner) {}
            QCoro::Task<ExchangeRequest> read(LanPeer peer, QByteArray body, json::Limits limits) override {
                return inner.read(std::move(peer), std::move(body), limits);
            }
            QCoro::Task<nestra::Value> answer(LanPeer peer, ExchangeRequest request) override {
                if (d.beforeExchange) d.beforeExchange(request.value);
                return inner.answer(std::move(peer), std::move(request));
            }
            std::optional<std::string> resultText(const nestra::Value& result) const override {
                return inner.resultText(result);
            }
            Desktop& d;
            DesktopExchange& inner;
        };
        StockService stock;
        LocalNestraSyncService data;
        LocalSyncMerge merge;
        LocalDesktopExchange exchange;
        Checked checked;
        LocalSyncService sync;
    };

    void _start() {
        _app = std::make_unique<App>(*this);
        await(_app->stock.finishUnfinishedOperations());
        _pin = *await(_app->sync.startDesktopServer()).pairingPin;
    }

    quint16 _port;
    std::string _pin;
    std::unique_ptr<App> _app;
};

// A paired device with its own store, whose runs do what the dashboard's sync does: push, pull,
// apply the desktop's snapshot.
struct PairedDevice {
    explicit PairedDevice(const Desktop& desktop)
        : sync([&desktop] {
              LocalSyncService::Options options = loopbackOptions();
              options.client.port = desktop.port();
              return options;
          }()) {}

    // Pairs (again) with the desktop's current PIN: a fresh token, as after a start of the app.
    void pair(const Desktop& desktop) {
        sync.disconnectClient();
        ASSERT_TRUE(await(sync.connectToDesktop("127.0.0.1", desktop.pin())).success);
    }
    // One sync run; the error's text, empty when it succeeded.
    std::string run() { return errorOf(_run()); }
    nestra::Value product(const std::string& id) { return store.box(kProductsBox).get(ProductModel::storageKey(uid, "c1", id)); }
    double stockOf(const std::string& id) { return product(id)["currentStock"].asNumber(); }
    // A sale on the device: its stock and a stock event of its own.
    void sell(const std::string& id, double quantity) {
        await(stock.adjustStock(ProductModel::fromMap(product(id)), "sold", -quantity));
    }
    void putProduct(const nestra::Value& p) {
        store.put(kProductsBox, ProductModel::storageKey(uid, textOrEmpty(p["companyId"]), textOrEmpty(p["id"])), p);
    }
    std::string companies() { return json::stringify(store.box(kCompanyBox).get(companyListKey(uid))); }
    void setCompanies(nestra::Value::List list) { store.put(kCompanyBox, companyListKey(uid), nestra::Value(std::move(list))); }

    Device store;
    std::string uid = "u1";
    StockService stock{*store.engine};
    LocalNestraSyncService data{*store.engine, [this] { return uid; }};
    LocalSyncMerge merge{*store.engine, stock, [this] { return uid; }};
    LocalSyncService sync;

private:
    QCoro::Task<void> _run() {
        const nestra::Value payload = co_await data.buildMobileChanges();
        const std::string queueId = co_await data.savePendingMobileChanges(payload);
        co_await merge.applyDesktopSnapshot(co_await sync.exchangeWithDesktop(payload));
        co_await data.clearPendingMobileChanges(uid, queueId);
    }
};

// What ends a device's pairing between two of its runs.
enum class Between { Nothing, RePairing, ServerRestart, AppRestart };

struct BetweenCase {
    const char* name;
    Between what;
};

inline void PrintTo(const BetweenCase& c, std::ostream* os) { *os << c.name; }

inline const BetweenCase kBetween[] = {
    {"SamePairing", Between::Nothing},
    {"DevicePairsAgain", Between::RePairing},
    {"DesktopServerRestarts", Between::ServerRestart},
    {"DesktopAppRestarts", Between::AppRestart},
};

// Does to the desktop what `what` does; true when its devices must pair again.
inline bool endPairings(Between what, Desktop& desktop) {
    switch (what) {
        case Between::Nothing: return false;
        case Between::RePairing: return true;
        case Between::ServerRestart: desktop.restartServer(); return true;
        case Between::AppRestart: desktop.restartApp(); return true;
    }
    return false;
}

// A device's requests written by hand, one connection each.
class RawDevice {
public:
    explicit RawDevice(const Desktop& desktop) : _desktop(desktop) {}

    // Pairs (again): a fresh token.
    void pair() {
        const RawResponse reply = roundTrip(_desktop.port(), httpRequest("POST", "/pair", pinBody()));
        ASSERT_EQ(reply.status, 200) << reply.body.toStdString();
        _token = QByteArray::fromStdString(reply.json()["token"].asString());
    }
    RawResponse exchange(const nestra::Value& request) {
        return roundTrip(_desktop.port(), httpRequest("POST", "/sync/exchange", QByteArray::fromStdString(json::stringify(request)),
                                                      {{"X-Quorvane-Token", _token}}));
    }
    // One push batch of the user's companies.
    RawResponse pushCompanies(nestra::Value::List companies) {
        return exchange(nestra::Value::Map{{"version", 2},
                                           {"uid", _desktop.uid},
                                           {"companies", std::move(companies)},
                                           {"products", nestra::Value::List{}},
                                           {"invoices", nestra::Value::List{}},
                                           {"stockLedger", nestra::Value::List{}},
                                           {"operation", "pushBatch"},
                                           {"batchIndex", 0},
                                           {"batchCount", 1}});
    }
    nestra::Value startSnapshot() {
        const RawResponse reply = exchange(nestra::Value::Map{{"operation", "snapshotStart"}, {"uid", _desktop.uid}});
        EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
        return reply.json()["data"]["snapshotId"];
    }
    RawResponse page(const nestra::Value& snapshotId, const std::string& collection, int64_t offset) {
        return exchange(nestra::Value::Map{{"operation", "snapshotPage"}, {"uid", _desktop.uid}, {"snapshotId", snapshotId},
                                           {"collection", collection},    {"offset", offset},      {"limit", 100}});
    }
    // A whole snapshot, every collection to its end, as a device takes it; its companies.
    nestra::Value::List pullSnapshot() {
        const nestra::Value id = startSnapshot();
        nestra::Value::List companies;
        for (const std::string_view name : SyncPayload::kCollections) {
            for (int64_t offset = 0;;) {
                const RawResponse reply = page(id, std::string(name), offset);
                EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
                if (reply.status != 200) return companies;
                const nestra::Value data = reply.json()["data"];
                if (name == "companies")
                    for (const nestra::Value& c : data["items"].asList()) companies.push_back(c);
                offset = data["nextOffset"].asInt();
                if (data["done"].asBool()) break;
            }
        }
        return companies;
    }

private:
    QByteArray pinBody() const { return QByteArray::fromStdString(json::stringify(nestra::Value::Map{{"pin", _desktop.pin()}})); }

    const Desktop& _desktop;
    QByteArray _token;
};

inline nestra::Value productOf(const std::string& id, double opening, double stock) {
    ProductModel p;
    p.id = id;
    p.userUid = "u1";
    p.companyId = "c1";
    p.name = "Soap " + id;
    p.openingStock = opening;
    p.currentStock = stock;
    p.createdAt = p.updatedAt = 1'767'225'600'000'000;
    return p.toMap();
}

// The device's run with its push cut at the first exchange that `cut` picks, as a dropped
// connection leaves it: the run fails, and the desktop keeps what it merged before.
inline void runCut(Desktop& desktop, PairedDevice& device, std::function<bool(const nestra::Value& request)> cut) {
    desktop.beforeExchange = [&cut](const nestra::Value& request) {
        if (cut(request)) throw StateError("connection lost");
    };
    EXPECT_EQ(device.run(), kServerError);
    desktop.beforeExchange = {};
}

inline bool carriesStockEvents(const nestra::Value& request) { return !request["stockLedger"].toList().empty(); }

}  // namespace quorvane::testing
