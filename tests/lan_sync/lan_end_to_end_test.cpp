// A serving desktop and a paired device wired as the application wires them (merges, box
// watchers, automatic runs), over 127.0.0.1: a bill on the device, a stock adjustment on the
// desktop, and a repeated sync.
#include <functional>

#include "lan_sync/lan_desktop.h"
#include "lan_sync/lan_test_support.h"
#include "models/box_names.h"
#include "models/product_model.h"
#include "services/lan_sync/lan_box_watchers.h"
#include "services/lan_sync/local_desktop_exchange.h"
#include "services/lan_sync/local_nestra_sync_service.h"
#include "services/lan_sync/local_sync_merge.h"
#include "services/lan_sync/local_sync_service.h"
#include "services/stock/stock_service.h"
#include "util/json.h"
#include "util/value_text.h"

namespace quorvane {
namespace {

using nestra::Value;
using testing::await;
using testing::waitUntil;

const std::string kUid = "u1";

struct Peer {
    explicit Peer(LocalSyncService::Options options) : sync(std::move(options)) { watchers.startWatching(sync); }
    ~Peer() { watchers.stopWatching(); }
    double stockOf(const std::string& id) {
        return device.box(kProductsBox).get(ProductModel::storageKey(kUid, "c1", id))["currentStock"].asNumber();
    }

    testing::Device device;
    StockService stock{*device.engine};
    LocalNestraSyncService data{*device.engine, [] { return kUid; }};
    LocalSyncMerge merge{*device.engine, stock, [] { return kUid; }};
    LocalDesktopExchange exchange{*device.engine, merge, data};
    LocalSyncService sync;
    LanBoxWatchers watchers{*device.engine, [this] { return merge.remoteApplyDepth(); }};
};

LocalSyncService::Options fastOptions() {
    LocalSyncService::Options options;
    options.server.bindAddress = QHostAddress::LocalHost;
    options.server.port = 0;
    options.server.discoveryPort = 0;
    options.debounceMs = 5;
    options.followUpMs = 5;
    return options;
}

Value product(double stock) {
    ProductModel p;
    p.id = "p1";
    p.userUid = kUid;
    p.companyId = "c1";
    p.name = "Soap";
    p.openingStock = 10;
    p.currentStock = stock;
    p.createdAt = p.updatedAt = 1'767'225'600'000'000;
    return p.toMap();
}

TEST(LanEndToEndTest, ABillOnTheDeviceAndAnAdjustmentOnTheDesktopEachCountOnce) {
    Peer desktop(fastOptions());
    desktop.sync.configureDesktopExchange(&desktop.exchange);
    const std::string pin = *await(desktop.sync.startDesktopServer()).pairingPin;

    LocalSyncService::Options deviceOptions = fastOptions();
    deviceOptions.client.port = *desktop.sync.server().port();
    Peer device(deviceOptions);
    int runs = 0;
    std::string lastError;
    device.sync.registerSyncRequestHandler([&](std::shared_ptr<SyncCancellationToken>) -> QCoro::Task<void> {
        try {
            const Value payload = co_await device.data.buildMobileChanges();
            const std::string queueId = co_await device.data.savePendingMobileChanges(payload);
            co_await device.merge.applyDesktopSnapshot(co_await device.sync.exchangeWithDesktop(payload));
            co_await device.data.clearPendingMobileChanges(kUid, queueId);
        } catch (const std::exception& e) {
            lastError = e.what();
        }
        ++runs;
    });
    desktop.device.put(kProductsBox, ProductModel::storageKey(kUid, "c1", "p1"), product(10));
    device.device.put(kProductsBox, ProductModel::storageKey(kUid, "c1", "p1"), product(10));
    // Device B pairs with the desktop's PIN.
    ASSERT_TRUE(await(device.sync.connectToDesktop("127.0.0.1", pin)).success);
    ASSERT_TRUE(waitUntil([&] { return desktop.sync.server().eventClientCount() == 1; }));

    // A bill confirmed on the device: three sold.
    const Value::List lines{Value::Map{{"productId", "p1"}, {"qty", 3.0}}};
    const Value bill = Value::Map{{"syncId", "inv1"}, {"userUid", kUid}, {"companyId", "c1"}, {"updatedAt", "2026-02-01T10:00:00.000"}};
    await(device.stock.syncInvoiceStock("c1", kUid, "inv1", {}, lines, [&](std::vector<AppliedStockItem>) -> QCoro::Task<void> {
        co_await device.device.box(kInvoicesBox).add(bill);
    }));
    device.sync.requestSync();
    // The watchers may start a run on the stock writes, before the bill itself is stored; the
    // bill then goes with the follow-up run.
    ASSERT_TRUE(waitUntil([&] {
        return desktop.device.box(kInvoicesBox).length() == 1 && !device.sync.isSyncRunning() && runs > 0;
    })) << lastError;
    EXPECT_EQ(lastError, "");
    EXPECT_EQ(desktop.stockOf("p1"), 7);

    // The desktop receives five: its watchers tell the device, which syncs and shows 12.
    await(desktop.stock.adjustStock(ProductModel::fromMap(desktop.device.box(kProductsBox).get(
                                        ProductModel::storageKey(kUid, "c1", "p1"))),
                                    "received", 5));
    ASSERT_TRUE(waitUntil([&] { return device.stockOf("p1") == 12; })) << lastError;
    ASSERT_TRUE(waitUntil([&] { return !device.sync.isSyncRunning(); }));
    EXPECT_EQ(desktop.stockOf("p1"), 12) << "the sale counted once";

    // A repeated sync changes nothing on either side.
    int writes = 0;
    auto countDesktop = desktop.device.box(kProductsBox).watch([&](const nestra::BoxEvent&) { ++writes; });
    auto countDevice = device.device.box(kProductsBox).watch([&](const nestra::BoxEvent&) { ++writes; });
    auto countLedger = desktop.device.box(kStockLedgerBox).watch([&](const nestra::BoxEvent&) { ++writes; });
    const int before = runs;
    device.sync.requestSync();
    ASSERT_TRUE(waitUntil([&] { return runs > before && !device.sync.isSyncRunning(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(desktop.stockOf("p1"), 12);
    EXPECT_EQ(device.stockOf("p1"), 12);
    EXPECT_EQ(lastError, "");
}

// A device's first run brings back, in the desktop's snapshot, the very texts it pushed. Its apply
// passes those by undecoded while their keys still hold the records that went, and must end
// exactly as an apply that decodes and merges every record; whatever changed on the device during
// the run is merged.
TEST(LanEndToEndTest, TheDevicePassesByWhatComesBackAsItWentAndEndsAsAFullMerge) {
    const std::string early = "2026-01-01T10:00:00.000", late = "2026-01-02T10:00:00.000";
    const auto invoice = [&](const std::string& syncId, const std::string& customer, const std::string& updatedAt) {
        return Value::Map{{"syncId", syncId}, {"userUid", kUid}, {"companyId", "c1"},
                          {"customerName", customer}, {"updatedAt", updatedAt}};
    };
    const auto productKey = [](const std::string& id) { return ProductModel::storageKey(kUid, "c1", id); };
    const auto productOf = [&](const std::string& id, double stock) {
        Value::Map p = product(stock).asMap();
        p.set("id", id);
        return Value(std::move(p));
    };
    struct Case {
        const char* what;
        // Done on the device while the desktop starts its snapshot: after the push, before the apply.
        std::function<void(testing::Device&)> meanwhile;
        size_t decoded;  // of the 4 products and invoices that come back
    };
    const auto put = [](testing::Device& d, const char* box, const nestra::StoreKey& key, Value value) {
        (void)d.box(box).put(key, std::move(value));  // in memory at the call; not awaited inside the exchange
    };
    const Case cases[] = {
        {"nothing", [](testing::Device&) {}, 0},
        {"a product's stock moved",
         [&](testing::Device& d) { put(d, kProductsBox, productKey("p1"), productOf("p1", 3)); }, 1},
        {"a bill edited", [&](testing::Device& d) { put(d, kInvoicesBox, 0, invoice("i1", "Ravi Kumar", late)); }, 1},
        {"a bill edited, older than the one sent",
         [&](testing::Device& d) { put(d, kInvoicesBox, 0, invoice("i1", "Old", "2025-01-01T00:00:00.000")); }, 1},
        {"a bill of the same sync id stored at a later key",
         [&](testing::Device& d) { put(d, kInvoicesBox, 1000, invoice("i2", "Restored", "2025-01-01T00:00:00.000")); }, 1},
        {"a product removed", [&](testing::Device& d) { (void)d.box(kProductsBox).deleteKey(productKey("p2")); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // After the run, and after a second run with nothing changed.
        std::vector<std::pair<std::string, std::string>> ended[2][2];
        size_t decoded[2] = {};
        for (const bool passBy : {true, false}) {
            testing::Desktop desktop;
            testing::PairedDevice device(desktop);
            device.putProduct(productOf("p1", 10));
            device.putProduct(productOf("p2", 4));
            device.store.put(kInvoicesBox, 0, invoice("i1", "Ravi", early));
            device.store.put(kInvoicesBox, 1, invoice("i2", "Asha", early));
            device.pair(desktop);
            desktop.beforeExchange = [&](const Value& request) {
                if (request["operation"] == Value("snapshotStart")) c.meanwhile(device.store);
            };
            const auto run = [&](size_t n) {
                const Value payload = await(device.data.buildMobileChanges());
                ReceivedPayload snapshot = await(device.sync.exchangeWithDesktop(payload));
                if (!passBy) {
                    snapshot.setSent("products", {});
                    snapshot.setSent("invoices", {});
                }
                await(device.merge.applyDesktopSnapshot(std::move(snapshot)));
                // Every record but the device's own sync id (made afresh for each device).
                for (const char* name : {kCompanyBox, kProductsBox, kInvoicesBox, kStockLedgerBox})
                    for (const nestra::StoreKey& key : device.store.box(name).keys())
                        if (key.toString() != "_quorvane_sync_device_id")
                            ended[n][passBy].emplace_back(std::string(name) + "/" + key.toString(),
                                                          json::stringify(device.store.box(name).get(key)));
            };
            run(0);
            decoded[passBy] = device.merge.receivedCounts().decoded;
            desktop.beforeExchange = {};
            run(1);
        }
        EXPECT_EQ(decoded[true], c.decoded);
        EXPECT_EQ(decoded[false], 4u);
        EXPECT_EQ(ended[0][true], ended[0][false]);
        EXPECT_EQ(ended[1][true], ended[1][false]);
    }
}

}  // namespace
}  // namespace quorvane
