// A page asked of a snapshot that the serving desktop no longer holds (it restarted, or the
// snapshot expired) is the device's to recover from by starting again: the desktop says so with
// 410 and the reason, and the device's run fails with that reason.
#include <string>

#include "lan_sync/lan_desktop.h"
#include "models/box_names.h"
#include "util/value_text.h"

namespace quorvane {
namespace {

using nestra::Value;
using testing::Desktop;
using testing::PairedDevice;
using testing::RawDevice;

const char kExpired[] = "Snapshot session expire हो गया है। फिर से Sync करें।";

TEST(SnapshotSessionTest, APageOfASnapshotLostInARestartIsRefusedWithItsReason) {
    Desktop desktop;
    desktop.setCompanies({Value::Map{{"id", "c1"}, {"name", "Sharma Traders"}}});
    RawDevice device(desktop);
    device.pair();
    const Value snapshotId = device.startSnapshot();
    ASSERT_EQ(device.page(snapshotId, "companies", 0).status, 200);

    desktop.restartApp();
    device.pair();
    const testing::RawResponse reply = device.page(snapshotId, "products", 0);
    EXPECT_EQ(reply.status, 410);
    EXPECT_EQ(reply.header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(json::stringify(reply.json()), json::stringify(Value::Map{{"success", false}, {"message", kExpired}}));
    // Started again, the snapshot is whole.
    EXPECT_EQ(device.pullSnapshot().size(), 1u);
}

TEST(SnapshotSessionTest, ARunWhoseSnapshotExpiresMidwayFailsWithTheReasonAndTheNextSucceeds) {
    Desktop desktop;
    PairedDevice device(desktop);
    device.pair(desktop);
    desktop.beforeExchange = [&desktop](const Value& request) {
        if (textOrEmpty(request["collection"]) == "invoices") desktop.now += int64_t{901} * 1'000'000;
    };
    EXPECT_EQ(device.run(), kExpired);
    EXPECT_TRUE(device.store.box(kPendingSyncBox).get(device.uid).isMap()) << "the run's changes stay pending";
    desktop.beforeExchange = {};
    EXPECT_EQ(device.run(), "");
}

}  // namespace
}  // namespace quorvane
