// A serving desktop and a paired device wired as the application wires them (merges, box
// watchers, automatic runs), over 127.0.0.1: a bill on the device, a stock adjustment on the
// desktop, and a repeated sync.
#include "lan_sync/lan_test_support.h"
#include "models/box_names.h"
#include "models/product_model.h"
#include "services/lan_sync/lan_box_watchers.h"
#include "services/lan_sync/local_desktop_exchange.h"
#include "services/lan_sync/local_nestra_sync_service.h"
#include "services/lan_sync/local_sync_merge.h"
#include "services/lan_sync/local_sync_service.h"
#include "services/stock/stock_service.h"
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

}  // namespace
}  // namespace quorvane
