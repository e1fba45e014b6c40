// A serving desktop and a paired device in one process, each with its own store, talking over
// 127.0.0.1: pairing, the batched push and paged pull, change events, and runs that fail midway.
#include <QSignalSpy>
#include <set>

#include "lan_sync/lan_test_support.h"
#include "models/box_names.h"
#include "models/product_model.h"
#include "services/lan_sync/local_nestra_sync_service.h"
#include "services/lan_sync/local_sync_service.h"
#include "util/errors.h"
#include "util/value_text.h"

namespace quorvane {
namespace {

using nestra::Value;
using testing::errorOf;
using testing::waitUntil;

// A OneShotTimers that never fires: it only records each requested delay and callback, so a test
// can count how many syncs were scheduled. The caller owns the returned entry and the list keeps
// only weak pointers, so an entry counts as pending only while the caller still holds its handle.
class HandFiredTimers : public OneShotTimers {
public:
    std::shared_ptr<void> start(int delayMs, std::function<void()> fire) override {
        // The pair keeps the delay and the callback together; nothing in these tests calls the
        // callback.
        auto entry = std::make_shared<std::pair<int, std::function<void()>>>(delayMs, std::move(fire));
        _entries.push_back(entry);
        return entry;
    }
    size_t pending() const {
        size_t n = 0;
        // Each entry whose handle is still held adds 1; dropped handles add 0.
        for (const auto& e : _entries) n += !e.expired();
        return n;
    }

private:
    std::vector<std::weak_ptr<std::pair<int, std::function<void()>>>> _entries;
};

// A minimal product of user u1 and company c1 with a stock of 1.0; only the id and the name vary
// between records.
Value product(const std::string& id, const std::string& name) {
    return Value::Map{{"id", id}, {"userUid", "u1"}, {"companyId", "c1"}, {"name", name}, {"currentStock", 1.0}};
}

class TwoDevicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        LocalSyncService::Options desktopOptions;
        desktopOptions.server.bindAddress = QHostAddress::LocalHost;
        desktopOptions.server.port = testing::freePort();  // kept across a restart
        desktopOptions.server.discoveryPort = 0;
        desktopSync = std::make_unique<LocalSyncService>(desktopOptions);
        desktopSync->configureDesktopExchange(&desktopExchange);
        // Starting the server yields the pairing PIN that every connectToDesktop call below must
        // present; the dereference takes for granted that a PIN was given.
        pin = *testing::await(desktopSync->startDesktopServer()).pairingPin;

        LocalSyncService::Options deviceOptions;
        // The device dials the port the desktop server actually bound, read after the server has
        // started.
        deviceOptions.client.port = *desktopSync->server().port();
        // A short first reconnect delay keeps the restart test's wait for the refused reconnection
        // brief.
        deviceOptions.client.reconnectInitialMs = 20;
        // With the hand-fired timers the device's scheduled syncs are only counted through
        // pending(), never run.
        deviceOptions.timers = timers;
        deviceSync = std::make_unique<LocalSyncService>(deviceOptions);
        // Requested runs only bump deviceRuns; no exchange happens from this handler.
        deviceSync->registerSyncRequestHandler([this](std::shared_ptr<SyncCancellationToken>) -> QCoro::Task<void> {
            ++deviceRuns;
            co_return;
        });
    }

    // The desktop: its merge here upserts products by their key, as the merge rules do; pushes
    // and their answers as the desktop's exchange gives them.
    QCoro::Task<Value> merge(Value batch) {
        // Each batch is recorded before the failure check, so the batch that throws is still
        // counted in pushes.
        pushes.push_back(batch);
        // failPushAt is 1-based and 0 turns it off: with 2, the second batch throws before any of
        // its products are stored.
        if (failPushAt && static_cast<int>(pushes.size()) == failPushAt) throw StateError("stock would fall below zero");
        // A missing or non-list products field merges as an empty list.
        for (const Value& p : batch["products"].isAnyList() ? batch["products"].toList() : Value::List{}) {
            const std::string key = ProductModel::storageKey("u1", textOrEmpty(p["companyId"]), textOrEmpty(p["id"]));
            co_await desktop.box(kProductsBox).put(key, p);
        }
        // After the merge the reply is the desktop's whole snapshot for u1.
        co_return co_await desktopData.desktopSnapshot("u1");
    }
    QCoro::Task<Value> answer(Value request) {
        operations.push_back(textOrEmpty(request["operation"]) + ":" + textOrEmpty(request["collection"]));
        // Snapshot requests (start and pages) are answered by desktopData; any request it does not
        // answer is treated as a push.
        std::optional<Value> snapshot = co_await desktopData.answerSnapshotExchange(request);
        if (snapshot) co_return *snapshot;
        // The operation is read before the request is moved into merge.
        const bool batch = request["operation"] == Value("pushBatch");
        Value merged = co_await merge(std::move(request));
        // A pushBatch is answered only with acceptance; the device gets the data through the
        // snapshot pages that follow.
        if (batch) co_return Value::Map{{"accepted", true}};
        co_return merged;
    }

    // One client run as the dashboard makes it (without the apply, which the merge rules own).
    QCoro::Task<Value> run() {
        // The payload is saved as pending before the exchange and cleared only after the exchange
        // returns. If the exchange throws, the clear is skipped and the pending record survives,
        // which the cut-off and disconnect tests check.
        const Value payload = co_await deviceData.buildMobileChanges();
        const std::string queueId = co_await deviceData.savePendingMobileChanges(payload);
        const Value snapshot = (co_await deviceSync->exchangeWithDesktop(payload)).toValue();
        co_await deviceData.clearPendingMobileChanges("u1", queueId);
        co_return snapshot;
    }

    // Member order matters: both stores are built before the services that use their engines.
    // desktopExchange captures this and routes every request to answer().
    testing::Device desktop, device;
    LocalNestraSyncService desktopData{*desktop.engine, [] { return std::string("u1"); }};
    LocalNestraSyncService deviceData{*device.engine, [] { return std::string("u1"); }};
    // Replies are turned into response text by desktopData.resultText.
    testing::AnswerWith desktopExchange{[this](Value request) { return answer(std::move(request)); }, {},
                                        [this](const Value& result) { return desktopData.resultText(result); }};
    std::unique_ptr<LocalSyncService> desktopSync, deviceSync;
    // Built at member initialisation, so the timers exist before SetUp hands them to the device.
    std::shared_ptr<HandFiredTimers> timers = std::make_shared<HandFiredTimers>();
    std::string pin;
    std::vector<Value> pushes;
    std::vector<std::string> operations;
    int failPushAt = 0;
    int deviceRuns = 0;
};

TEST_F(TwoDevicesTest, ARunPushesInOneBatchAndPullsTheSnapshotInPages) {
    // 250 device products against one desktop product: the push fits one batch, while the
    // 251-product snapshot comes back in three product pages.
    for (int i = 0; i < 250; ++i) {
        const std::string id = "d" + std::to_string(1000 + i);
        device.put(kProductsBox, ProductModel::storageKey("u1", "c1", id), product(id, "from device"));
    }
    desktop.put(kProductsBox, ProductModel::storageKey("u1", "c1", "desk"), product("desk", "from desktop"));

    const ConnectResult connected = testing::await(deviceSync->connectToDesktop("127.0.0.1", pin));
    EXPECT_TRUE(connected.success);
    EXPECT_TRUE(connected.health["syncReady"].asBool());

    const Value snapshot = testing::await(run());
    EXPECT_EQ(operations, (std::vector<std::string>{"pushBatch:", "snapshotStart:", "snapshotPage:companies",
                                                    "snapshotPage:products", "snapshotPage:products",
                                                    "snapshotPage:products", "snapshotPage:invoices",
                                                    "snapshotPage:stockLedger"}));
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0]["products"].asList().size(), 250u);
    EXPECT_EQ(pushes[0]["batchCount"], Value(1));
    EXPECT_EQ(snapshot["products"].asList().size(), 251u);
    // Comparing the JSON text checks order and values against the desktop's own snapshot, not just
    // the count.
    EXPECT_EQ(json::stringify(snapshot["products"]), json::stringify(testing::await(desktopData.desktopSnapshot("u1"))["products"]));
    EXPECT_EQ(device.box(kPendingSyncBox).length(), 0u) << "a successful run clears its pending record";
}

TEST_F(TwoDevicesTest, RecordsChangedOnEitherSideBetweenRunsTravelWithTheirNewText) {
    device.put(kProductsBox, ProductModel::storageKey("u1", "c1", "p1"), product("p1", "device first"));
    device.put(kProductsBox, ProductModel::storageKey("u1", "c1", "p2"), product("p2", "device unchanged"));
    desktop.put(kProductsBox, ProductModel::storageKey("u1", "c1", "d1"), product("d1", "desktop first"));
    testing::await(deviceSync->connectToDesktop("127.0.0.1", pin));
    testing::await(run());
    // Both sides keep the texts of what they sent; then each changes one record.
    device.put(kProductsBox, ProductModel::storageKey("u1", "c1", "p1"), product("p1", "device second"));
    desktop.put(kProductsBox, ProductModel::storageKey("u1", "c1", "d1"), product("d1", "desktop second"));
    pushes.clear();
    const Value snapshot = testing::await(run());
    ASSERT_EQ(pushes.size(), 1u);
    // The second push must carry exactly what the device would build now, including p1's new name.
    EXPECT_EQ(json::stringify(pushes[0]["products"]),
              json::stringify(testing::await(deviceData.buildMobileChanges())["products"]));
    EXPECT_EQ(json::stringify(snapshot["products"]), json::stringify(testing::await(desktopData.desktopSnapshot("u1"))["products"]));
    // The record at index 0, d1, arrives with the desktop's second text.
    EXPECT_EQ(snapshot["products"].asList().at(0)["name"], Value("desktop second"));
}

TEST_F(TwoDevicesTest, TheDesktopsChangesAndItsRestartReachTheDevice) {
    testing::await(deviceSync->connectToDesktop("127.0.0.1", pin));
    // Waits until the device's event stream is attached, so the change event below has a listener.
    ASSERT_TRUE(waitUntil([&] { return desktopSync->server().eventClientCount() == 1; }));
    // Connecting by itself schedules no sync.
    EXPECT_EQ(timers->pending(), 0u);
    desktopSync->notifyLocalDataChanged();
    // The event travels to the device, which schedules one timer rather than running a sync.
    ASSERT_TRUE(waitUntil([&] { return timers->pending() == 1; })) << "the change event requested a sync";

    // A desktop restart ends the pairing: the stream's reconnection is refused with 401.
    testing::await(desktopSync->stopDesktopServer());
    testing::await(desktopSync->startDesktopServer());
    // The restarted server refuses the old pairing, so the client ends up disconnected.
    ASSERT_TRUE(waitUntil([&] { return !deviceSync->isClientConnected(); }));
}

TEST_F(TwoDevicesTest, ARunCutOffMidPushKeepsItsPendingRecordAndTheNextRunLosesNothing) {
    // Three batches of products, about 1.2 MiB each.
    for (int i = 0; i < 6; ++i) {
        const std::string id = "big" + std::to_string(i);
        // Each name holds 1,200,000 characters, so the six products split across several batches.
        Value::Map p = product(id, std::string(1'200'000, 'n')).asMap();
        device.put(kProductsBox, ProductModel::storageKey("u1", "c1", id), Value(std::move(p)));
    }
    testing::await(deviceSync->connectToDesktop("127.0.0.1", pin));
    failPushAt = 2;
    // The StateError text does not reach the device; errorOf returns the message asserted here
    // instead.
    EXPECT_EQ(errorOf(run()), "Desktop Sync Server में त्रुटि हुई।");
    EXPECT_TRUE(device.box(kPendingSyncBox).get("u1").isMap()) << "the payload stays pending";
    EXPECT_EQ(pushes.size(), 2u) << "the run stops at the failed batch";
    // A failed run leaves the connection up.
    EXPECT_TRUE(deviceSync->isClientConnected());

    failPushAt = 0;
    pushes.clear();
    testing::await(run());
    EXPECT_EQ(device.box(kPendingSyncBox).length(), 0u);
    // A multiset, so a record pushed twice would show up as a duplicate.
    std::multiset<std::string> pushed;
    for (const Value& batch : pushes)
        for (const Value& p : batch["products"].asList()) pushed.insert(p["id"].asString());
    EXPECT_EQ(pushed, (std::multiset<std::string>{"big0", "big1", "big2", "big3", "big4", "big5"}))
        << "every record is pushed again, each once";
    // Products from the first, partly failed run are upserted by key, so re-pushing them still
    // leaves six records.
    EXPECT_EQ(desktop.box(kProductsBox).length(), 6u);
}

TEST_F(TwoDevicesTest, AWrongPinKeepsTheDeviceUnpairedAndAFailedRepairingKeepsTheOldPairing) {
    // Picks a PIN guaranteed to differ from the real one.
    const std::string wrong = pin == "000000" ? "111111" : "000000";
    EXPECT_EQ(errorOf(deviceSync->connectToDesktop("127.0.0.1", wrong)), "Pairing PIN गलत है।");
    EXPECT_FALSE(deviceSync->isClientConnected());

    testing::await(deviceSync->connectToDesktop("127.0.0.1", pin));
    // A failed re-pairing leaves the existing pairing connected.
    EXPECT_EQ(errorOf(deviceSync->connectToDesktop("127.0.0.1", wrong)), "Pairing PIN गलत है।");
    EXPECT_TRUE(deviceSync->isClientConnected()) << "manual syncs still work";
    testing::await(run());
    // Its change events still arrive, but no longer request syncs.
    QSignalSpy events(&deviceSync->client(), &LocalNetworkClient::serverChanged);
    ASSERT_TRUE(waitUntil([&] { return desktopSync->server().eventClientCount() == 1; }));
    desktopSync->notifyLocalDataChanged();
    ASSERT_TRUE(waitUntil([&] { return events.count() == 1; }));
    // The event arrived but no timer was started: after the failed re-pairing, change events no
    // longer schedule syncs.
    EXPECT_EQ(timers->pending(), 0u);

    deviceSync->disconnectClient();
    EXPECT_FALSE(deviceSync->isClientConnected());
    // Once disconnected, run() fails at the exchange; the pending record saved just before it
    // remains (next line).
    EXPECT_EQ(errorOf(run()), "पहले Desktop से Connect करें।");
    EXPECT_TRUE(device.box(kPendingSyncBox).get("u1").isMap());
}

}  // namespace
}  // namespace quorvane
