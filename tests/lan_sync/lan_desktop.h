// A serving desktop and paired devices wired as the application wires them (request reader,
// merges, memo, stock service), talking over 127.0.0.1, for the tests of what the desktop keeps
// across a device's pairings and its own restarts.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "lan_sync/lan_test_support.h"
#include "models/product_model.h"
#include "services/lan_sync/local_nestra_sync_service.h"
#include "services/lan_sync/local_sync_merge.h"
#include "services/lan_sync/local_sync_service.h"
#include "services/stock/stock_service.h"
#include "util/errors.h"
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
// afresh (memo, in-memory state, server) over the same files, on the same port. Its store's files
// go through `files` (see Device).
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
    nestra::Value product(const std::string& id) {
        return box("productsBox").get(ProductModel::storageKey(uid, "c1", id));
    }
    double stockOf(const std::string& id) { return product(id)["currentStock"].asNumber(); }
    // A sale on the desktop: its stock and a stock event of its own.
    void sell(const std::string& id, double quantity) {
        await(_app->stock.adjustStock(ProductModel::fromMap(product(id)), "sold", -quantity));
    }
    size_t adoptionMarks() {
        size_t n = 0;
        for (const nestra::StoreKey& key : box("pendingSyncBox").keys())
            n += key.isString() && key.asString().starts_with("adoptedProduct_");
        return n;
    }

    Device store;
    std::string uid = "u1";  // the signed-in user
    // Runs before each exchange is merged; a throw fails that exchange (the device sees 500).
    std::function<void(const nestra::Value& request)> beforeExchange;

private:
    struct App {
        explicit App(Desktop& d)
            : stock(*d.store.engine),
              data(*d.store.engine, [&d] { return d.uid; }),
              merge(*d.store.engine, stock, data, [&d] { return d.uid; }),
              sync([&d] {
                  LocalSyncService::Options options = loopbackOptions();
                  options.server.port = d._port;
                  // Every device here comes from 127.0.0.1, each with its client's connections.
                  options.server.http.maxConnectionsPerAddress = options.server.http.maxConnections;
                  return options;
              }()) {
            data.setDesktopMerge([this](nestra::Value p) { return merge.mergeDesktopChanges(std::move(p)); });
            sync.configureDesktopExchange(
                [this, &d](nestra::Value request) {
                    if (d.beforeExchange) d.beforeExchange(request);
                    return merge.handleExchange(sync.server().currentExchangePeer(), std::move(request));
                },
                [this](QByteArray body, json::Limits limits) {
                    return merge.readExchange(sync.server().currentExchangePeer(), std::move(body), limits);
                },
                [this](const nestra::Value& result) { return data.resultText(result); });
        }
        StockService stock;
        LocalNestraSyncService data;
        LocalSyncMerge merge;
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

// A paired device with its own store, whose runs do what the dashboard's automatic sync does.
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
    nestra::Value product(const std::string& id) {
        return store.box("productsBox").get(ProductModel::storageKey(uid, "c1", id));
    }
    double stockOf(const std::string& id) { return product(id)["currentStock"].asNumber(); }
    // A sale on the device: its stock and a stock event of its own.
    void sell(const std::string& id, double quantity) {
        await(stock.adjustStock(ProductModel::fromMap(product(id)), "sold", -quantity));
    }
    void putProduct(const nestra::Value& p) {
        store.put("productsBox", ProductModel::storageKey(uid, textOrEmpty(p["companyId"]), textOrEmpty(p["id"])), p);
    }

    Device store;
    std::string uid = "u1";
    StockService stock{*store.engine};
    LocalNestraSyncService data{*store.engine, [this] { return uid; }};
    LocalSyncMerge merge{*store.engine, stock, data, [this] { return uid; }};
    LocalSyncService sync;

private:
    QCoro::Task<void> _run() {
        const nestra::Value payload = co_await data.buildMobileChanges();
        const std::string queueId = co_await data.savePendingMobileChanges(payload);
        co_await merge.applyDesktopSnapshot(co_await sync.exchangeWithDesktop(payload));
        co_await data.clearPendingMobileChanges(uid, queueId);
    }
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
