// A product new to the serving desktop, adopted with a paired device's stock by a push cut short:
// how long the desktop holds it back from other devices, and what the device's later, late or
// resumed pushes count. A serving desktop and paired devices over 127.0.0.1, on a clock the tests
// move.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "io/faulty_file_system.h"
#include "lan_sync/lan_desktop.h"
#include "lan_sync/lan_test_support.h"
#include "support/stock_invariants.h"
#include "util/clock.h"
#include "util/json.h"
#include "util/number_text.h"

namespace quorvane {
namespace {

using nestra::Value;
using testing::await;
using testing::carriesStockEvents;
using testing::Desktop;
using testing::PairedDevice;
using testing::productOf;
using testing::runCut;

constexpr int64_t kStart = 1'767'225'600'000'000;  // 2026-01-01T00:00:00Z
constexpr int64_t kMinute = 60'000'000;
constexpr int64_t kHour = 60 * kMinute;

std::vector<std::string> stockViolations(Desktop& desktop) {
    return testing::stockInvariantViolations(*desktop.store.engine, "u1");
}

// Device A makes n9 (12 in stock), sells 2 of them, and its push is cut after the products batch:
// the desktop holds n9 with A's stock of 10, without A's sale, which the 10 already counts.
void adoptN9(Desktop& desktop, PairedDevice& a) {
    a.putProduct(productOf("n9", 12, 12));
    a.sell("n9", 2);
    a.pair(desktop);
    runCut(desktop, a, carriesStockEvents);
    ASSERT_EQ(desktop.stockOf("n9"), 10.0);
}

// What device A does after the push that adopted n9 was cut.
struct AfterTheCut {
    const char* name;
    std::function<void(Desktop&, PairedDevice& a, clock::FakeClock&)> act;
    bool completed;  // A's sale is then on the desktop's record: stock, ledger and opening agree
};

void PrintTo(const AfterTheCut& c, std::ostream* os) { *os << c.name; }

const AfterTheCut kAfterTheCut[] = {
    {"Gone", [](Desktop&, PairedDevice&, clock::FakeClock&) {}, false},
    {"InstalledAfresh",
     [](Desktop& desktop, PairedDevice&, clock::FakeClock& clock) {
         clock.set(kStart + 3 * kHour);
         PairedDevice fresh(desktop);
         fresh.pair(desktop);
         ASSERT_EQ(fresh.run(), "");
         EXPECT_TRUE(fresh.product("n9").isNull()) << "held back from a device that may not be A";
     },
     false},
    {"BackWithinTheHoldWithAPushCutAgain",
     [](Desktop& desktop, PairedDevice& a, clock::FakeClock& clock) {
         clock.set(kStart + 6 * kHour);
         a.pair(desktop);
         runCut(desktop, a, carriesStockEvents);
     },
     false},
    {"BackWithinTheHold",
     [](Desktop& desktop, PairedDevice& a, clock::FakeClock& clock) {
         clock.set(kStart + 11 * kHour);
         a.pair(desktop);
         ASSERT_EQ(a.run(), "");
     },
     true},
    {"BackRightBeforeTheHoldEndsItsPushFinishingAfterIt",
     [](Desktop& desktop, PairedDevice& a, clock::FakeClock& clock) {
         clock.set(kStart + 12 * kHour - kMinute);
         a.pair(desktop);
         desktop.beforeExchange = [&clock](const Value& request) {
             if (carriesStockEvents(request)) clock.set(kStart + 12 * kHour + kMinute);
         };
         ASSERT_EQ(a.run(), "");
         desktop.beforeExchange = {};
     },
     true},
};

class AdoptedProductHoldTest : public ::testing::TestWithParam<AfterTheCut> {};

INSTANTIATE_TEST_SUITE_P(Cases, AdoptedProductHoldTest, ::testing::ValuesIn(kAfterTheCut),
                         [](const auto& info) { return std::string(info.param.name); });

// Whatever A does, every device that syncs has n9 at the latest when the hold of 12 hours from
// the adoption ends, and A's sale counts once. The desktop's program restarts on the way.
TEST_P(AdoptedProductHoldTest, EveryDeviceHasTheProductAtTheLatestWhenTheHoldEnds) {
    clock::FakeClock clock(kStart);
    Desktop desktop;
    PairedDevice a(desktop), b(desktop);
    b.pair(desktop);
    adoptN9(desktop, a);
    ASSERT_EQ(b.run(), "");
    EXPECT_TRUE(b.product("n9").isNull()) << "not B's to sell while A's push is cut";

    clock.set(kStart + 2 * kHour);
    desktop.restartApp();
    GetParam().act(desktop, a, clock);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(desktop.stockOf("n9"), 10.0) << "A's sale of 2 counted once";

    if (clock.now() < kStart + 12 * kHour) {
        clock.set(kStart + 12 * kHour - 1);
        b.pair(desktop);
        ASSERT_EQ(b.run(), "");
        EXPECT_EQ(b.product("n9").isMap(), GetParam().completed) << "within the hold only once A's push is complete";
    }
    clock.set(kStart + 12 * kHour);
    b.pair(desktop);  // its pairing may have ended with the desktop's restart
    ASSERT_EQ(b.run(), "");
    ASSERT_TRUE(b.product("n9").isMap()) << "the hold has ended";
    EXPECT_EQ(b.stockOf("n9"), 10.0);
    PairedDevice c(desktop);
    c.pair(desktop);
    ASSERT_EQ(c.run(), "");
    EXPECT_EQ(c.stockOf("n9"), 10.0) << "a device paired for the first time";

    // B's sale after the desktop's own: B's copy counts the desktop's sale, so no mark may count
    // for B (its stock taken against the adopted 10 would count the desktop's sale again).
    desktop.sell("n9", 3);
    ASSERT_EQ(b.run(), "");
    b.sell("n9", 1);
    ASSERT_EQ(b.run(), "");
    EXPECT_EQ(desktop.stockOf("n9"), 6.0) << "10 - 3 here - 1 on B";
    EXPECT_EQ(b.stockOf("n9"), 6.0);
    if (GetParam().completed) {
        EXPECT_EQ(stockViolations(desktop), std::vector<std::string>{});
    }

    // A day after the adoption no mark is left, whatever A did.
    clock.set(kStart + 24 * kHour);
    b.pair(desktop);
    ASSERT_EQ(b.run(), "");
    EXPECT_EQ(desktop.adoptionMarks(), 0u);
}

// A pushes again after the hold has ended, having sold 1 more since (9 in stock). The pairing that
// carried n9 last finishes its push under the mark: the stock difference counts the sale of 1,
// A's earlier sale counts once. A new pairing is not told from a device that received n9 from the
// desktop since: its push is merged as any device's, and A's sale of 2, already counted in the
// stock it brought, counts again.
TEST(AdoptedProductAfterTheHoldTest, OnlyThePairingThatCarriedTheProductLastFinishesItsPushUnderTheMark) {
    struct Case {
        const char* name;
        bool pairsAgain;
        double stock;
    };
    for (const Case& c : {Case{"the pairing that carried n9 last", false, 9.0}, Case{"a new pairing", true, 7.0}}) {
        SCOPED_TRACE(c.name);
        clock::FakeClock clock(kStart);
        Desktop desktop;
        PairedDevice a(desktop);
        adoptN9(desktop, a);
        // A back within the hold: its push is cut again, under a pairing that lasts until 11 + 12 h.
        clock.set(kStart + 11 * kHour);
        a.pair(desktop);
        runCut(desktop, a, carriesStockEvents);

        clock.set(kStart + 13 * kHour);
        a.sell("n9", 1);
        if (c.pairsAgain) a.pair(desktop);
        ASSERT_EQ(a.run(), "");
        EXPECT_EQ(desktop.stockOf("n9"), c.stock);
        EXPECT_EQ(a.stockOf("n9"), c.stock);
        EXPECT_EQ(desktop.adoptionMarks(), c.pairsAgain ? 1u : 0u) << "a mark goes with the push of its pairing";
    }
}

// ---- a late batch of an older pairing ----

// The device's requests on the wire, each on a connection of its own, under a token it was given.
struct RawPairing {
    explicit RawPairing(const Desktop& desktop) : port(desktop.port()) {
        const QByteArray pin = QByteArray::fromStdString(json::stringify(Value::Map{{"pin", desktop.pin()}}));
        const testing::RawResponse paired = testing::roundTrip(port, testing::httpRequest("POST", "/pair", pin));
        token = paired.json()["token"].asString();
    }
    // One batch of a push of two; the reply's status.
    int push(int index, Value::List products, Value::List events) const {
        const Value request = Value::Map{{"version", 2},         {"uid", "u1"},
                                         {"companies", Value::List{}}, {"products", std::move(products)},
                                         {"invoices", Value::List{}},  {"stockLedger", std::move(events)},
                                         {"operation", "pushBatch"},   {"batchIndex", index},
                                         {"batchCount", 2}};
        return testing::roundTrip(port, testing::httpRequest("POST", "/sync/exchange",
                                                             QByteArray::fromStdString(json::stringify(request)),
                                                             {{"X-Quorvane-Token", QByteArray::fromStdString(token)}}))
            .status;
    }
    quint16 port;
    std::string token;
};

Value saleOf(const std::string& eventId, double oldStock, double change) {
    return Value::Map{{"id", eventId},         {"eventId", eventId},      {"syncEligible", true},
                      {"userUid", "u1"},       {"companyId", "c1"},       {"productId", "n9"},
                      {"productName", "Soap n9"}, {"type", "invoice_sale"}, {"reason", "Final Invoice stock deduction"},
                      {"referenceId", ""},     {"oldStock", oldStock},    {"change", change},
                      {"newStock", oldStock + change}, {"date", "2026-01-01T09:00:00.000"}};
}

// Pairing T1 sends n9 (12 made, 2 sold: 10) and the device pairs again before T1's batch of
// stock events arrives; T2 sends n9 again, T1's batch comes late, then T2's. Each sale counts once.
TEST(LateBatchTest, AnOlderPairingsBatchOfStockEventsArrivingAfterTheDevicePairedAgainCountsNoSaleTwice) {
    struct Case {
        const char* name;
        double stockSentAgain;
        Value::List eventsSentAgain;
    };
    const Value e9 = saleOf("e9", 12, -2), e10 = saleOf("e10", 10, -1);
    const Case cases[] = {
        {"nothing sold since", 10, {e9}},
        {"one more sold since", 9, {e9, e10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Desktop desktop;
        const RawPairing t1(desktop);
        ASSERT_EQ(t1.push(0, {productOf("n9", 12, 10)}, {}), 200);
        const RawPairing t2(desktop);
        ASSERT_EQ(t2.push(0, {productOf("n9", 12, c.stockSentAgain)}, {}), 200);
        ASSERT_EQ(t1.push(1, {}, {e9}), 200);
        ASSERT_EQ(t2.push(1, {}, c.eventsSentAgain), 200);
        EXPECT_EQ(desktop.stockOf("n9"), c.stockSentAgain);
        EXPECT_EQ(desktop.adoptionMarks(), 0u) << "T2's push is complete";
        EXPECT_EQ(stockViolations(desktop), std::vector<std::string>{});
    }
}

// ---- a power cut in the middle of the adopting batch ----

// The desktop's power goes at each sync point of its merge of the batch that adopts n9 (20 made
// on the device, 3 sold there). After the restart the device pushes everything again: the desktop
// holds n9 with the device's 17 and the sale once, whatever the cut left on disk.
TEST(AdoptingBatchPowerCutTest, APowerCutAtAnySyncPointOfTheAdoptingBatchCountsTheDevicesSaleOnce) {
    const auto isProductsBatch = [](const Value& request) { return !request["products"].toList().empty(); };
    const auto setUp = [](Desktop& desktop, PairedDevice& device) {
        device.putProduct(productOf("n9", 20, 20));
        device.sell("n9", 3);
        device.pair(desktop);
    };
    // Files whose power goes at the sync numbered by `cutAt` once it is set (syncs run on the
    // store's worker: the hook is set before the store starts, and armed from the loop).
    const auto cuttingFiles = [](std::shared_ptr<std::atomic<int>> cutAt, double kept) {
        auto files = std::make_shared<nestra::FaultyFileSystem>();
        files->modelPowerCuts = true;
        nestra::FaultyFileSystem* raw = files.get();
        files->onCall = [raw, cutAt, kept](nestra::FaultOp op, const std::string&) {
            if (op == nestra::FaultOp::Sync && raw->calls(op) == *cutAt) raw->powerCut(kept);
        };
        return files;
    };
    // The syncs of that merge, counted in a run without a cut.
    int syncs = 0;
    {
        Desktop desktop(cuttingFiles(std::make_shared<std::atomic<int>>(0), 0));
        PairedDevice device(desktop);
        setUp(desktop, device);
        int startedAt = -1;
        desktop.beforeExchange = [&](const Value& request) {
            const int now = desktop.store.files->calls(nestra::FaultOp::Sync);
            if (isProductsBatch(request)) startedAt = now;
            else if (startedAt >= 0 && syncs == 0) syncs = now - startedAt;
        };
        ASSERT_EQ(device.run(), "");
        desktop.beforeExchange = {};
        ASSERT_EQ(desktop.stockOf("n9"), 17.0);
    }
    ASSERT_GE(syncs, 2) << "the marks, then the products";

    std::set<std::string> outcomes;
    for (int at = 1; at <= syncs; ++at) {
        for (const double kept : {0.0, 0.5, 1.0}) {
            SCOPED_TRACE("power cut at sync " + std::to_string(at) + " of " + std::to_string(syncs) + ", keeping " +
                         formatNumber(kept));
            auto cutAt = std::make_shared<std::atomic<int>>(0);
            Desktop desktop(cuttingFiles(cutAt, kept));
            PairedDevice device(desktop);
            setUp(desktop, device);
            desktop.beforeExchange = [&](const Value& request) {
                if (isProductsBatch(request)) *cutAt = desktop.store.files->calls(nestra::FaultOp::Sync) + at;
            };
            device.run();  // cut short by the desktop's power cut
            desktop.beforeExchange = {};
            *cutAt = 0;
            desktop.restartAfterPowerCut();
            outcomes.insert(desktop.product("n9").isMap() ? "adopted" : "not adopted");

            device.pair(desktop);
            ASSERT_EQ(device.run(), "");
            EXPECT_EQ(desktop.stockOf("n9"), 17.0) << "the sale of 3 counted once";
            EXPECT_EQ(desktop.adoptionMarks(), 0u);
            EXPECT_EQ(stockViolations(desktop), std::vector<std::string>{});
        }
    }
    EXPECT_EQ(outcomes, (std::set<std::string>{"adopted", "not adopted"})) << "cuts before and after the writes";
}

}  // namespace
}  // namespace quorvane
