// What the serving desktop must keep across a device's pairings: tokens die with every start of
// the device's app and every restart of the desktop's server, and a device then pairs again.
#include <functional>
#include <memory>
#include <string>

#include "lan_sync/lan_desktop.h"
#include "lan_sync/lan_test_support.h"
#include "models/box_names.h"
#include "models/company_model.h"
#include "models/product_model.h"
#include "services/lan_sync/local_nestra_sync_service.h"
#include "services/lan_sync/local_sync_merge.h"
#include "services/lan_sync/local_sync_service.h"
#include "services/stock/stock_service.h"
#include "support/stock_invariants.h"
#include "util/errors.h"
#include "util/json.h"
#include "util/log.h"
#include "util/value_text.h"

namespace quorvane {
namespace {

using nestra::Value;
using testing::await;
using testing::Between;
using testing::BetweenCase;
using testing::carriesStockEvents;
using testing::Desktop;
using testing::errorOf;
using testing::kBetween;
using testing::kServerError;
using testing::PairedDevice;
using testing::productOf;
using testing::runCut;

// Ends the device's pairing as `what` does, and pairs it again.
void happen(Between what, Desktop& desktop, PairedDevice& device) {
    if (testing::endPairings(what, desktop)) device.pair(desktop);
}

class PairingStateTest : public ::testing::TestWithParam<BetweenCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, PairingStateTest, ::testing::ValuesIn(kBetween),
                         [](const auto& info) { return std::string(info.param.name); });

// A product new to the desktop, whose stock of 10 on the device already counts its sale of 2: the
// push is cut after the products batch, and sent again whole later.
TEST_P(PairingStateTest, APushCutAfterAdoptingAProductCountsTheDevicesSaleOnce) {
    Desktop desktop;
    PairedDevice device(desktop);
    device.putProduct(productOf("n9", 12, 12));
    device.sell("n9", 2);
    device.pair(desktop);
    runCut(desktop, device, carriesStockEvents);
    ASSERT_EQ(desktop.stockOf("n9"), 10.0) << "adopted with the device's stock";

    happen(GetParam().what, desktop, device);
    ASSERT_EQ(device.run(), "");
    EXPECT_EQ(desktop.stockOf("n9"), 10.0) << "the sale counted once";
    EXPECT_EQ(device.stockOf("n9"), 10.0);
    EXPECT_EQ(desktop.adoptionMarks(), 0u) << "the push completed";
    EXPECT_EQ(testing::stockInvariantViolations(*desktop.store.engine, "u1"), std::vector<std::string>{});

    // A later sale on the device counts as any other.
    device.sell("n9", 1);
    ASSERT_EQ(device.run(), "");
    EXPECT_EQ(desktop.stockOf("n9"), 9.0);
}

// A product adopted by a push cut short stays with the device that pushed it until that device's
// push is complete: another device pulls the desktop's data meanwhile without it, and with it after.
TEST(AdoptedProductTest, ReachesOtherDevicesOnceThePushThatBroughtItIsComplete) {
    Desktop desktop;
    PairedDevice a(desktop), c(desktop);
    a.pair(desktop);
    c.pair(desktop);
    a.putProduct(productOf("n9", 12, 12));
    a.sell("n9", 2);
    runCut(desktop, a, carriesStockEvents);
    ASSERT_EQ(c.run(), "");
    EXPECT_TRUE(c.product("n9").isNull()) << "not C's to sell while A's push is cut";

    a.pair(desktop);
    ASSERT_EQ(a.run(), "");
    ASSERT_EQ(c.run(), "");
    EXPECT_EQ(c.stockOf("n9"), 10.0);
}

Value companyOf(const std::string& name, const std::string& address) {
    CompanyModel c;
    c.id = "c1";
    c.name = name;
    c.address = address;
    c.gstin = "27AAACR5055K1Z5";
    return c.toJson();
}

// The user's company list as JSON text.
std::string companiesOf(testing::Device& store) { return json::stringify(store.box(kCompanyBox).get(companyListKey("u1"))); }
std::string listOf(const Value& company) { return json::stringify(Value(Value::List{company})); }

// The device synced and quit; the desktop's user changed the company; the device's next push
// still carries the copy it was sent.
TEST_P(PairingStateTest, ACompanyEditOnTheDesktopSurvivesTheDevicesUnchangedCopy) {
    Desktop desktop;
    PairedDevice device(desktop);
    desktop.store.put(kCompanyBox, companyListKey("u1"), Value::List{companyOf("Old Name", "")});
    device.pair(desktop);
    ASSERT_EQ(device.run(), "");
    ASSERT_EQ(companiesOf(device.store), listOf(companyOf("Old Name", "")));

    desktop.store.put(kCompanyBox, companyListKey("u1"), Value::List{companyOf("New Name", "12 Station Road")});
    happen(GetParam().what, desktop, device);
    ASSERT_EQ(device.run(), "");
    EXPECT_EQ(companiesOf(desktop.store), listOf(companyOf("New Name", "12 Station Road")));
    EXPECT_EQ(companiesOf(device.store), listOf(companyOf("New Name", "12 Station Road")));

    // An edit made on the device is an edit: it reaches the desktop.
    device.store.put(kCompanyBox, companyListKey("u1"), Value::List{companyOf("Device Name", "12 Station Road")});
    happen(GetParam().what, desktop, device);
    ASSERT_EQ(device.run(), "");
    EXPECT_EQ(companiesOf(desktop.store), listOf(companyOf("Device Name", "12 Station Road")));
}

Value payloadOf(const std::string& uid, Value::List companies, Value::List products, Value::List invoices,
                Value::List ledger) {
    return Value::Map{{"version", 2},
                      {"uid", uid},
                      {"companies", std::move(companies)},
                      {"products", std::move(products)},
                      {"invoices", std::move(invoices)},
                      {"stockLedger", std::move(ledger)}};
}

Value withField(const Value& record, const char* field, const Value& value) {
    Value::Map m = record.asMap();
    m.set(field, value);
    return Value(std::move(m));
}

Value invoiceOf(const std::string& syncId) {
    return Value::Map{{"syncId", syncId}, {"userUid", "u1"}, {"companyId", "c1"}, {"invoiceNo", "4"},
                      {"customerName", "Ravi"}, {"updatedAt", "2026-02-01T10:00:00.000"}};
}

Value eventOf(const std::string& eventId, bool eligible) {
    return Value::Map{{"id", eventId},       {"eventId", eventId},        {"syncEligible", eligible},
                      {"userUid", "u1"},     {"companyId", "c1"},         {"productId", "p1"},
                      {"type", "invoice_sale"}, {"change", -1.0},         {"date", "2026-02-01T10:00:00.000"}};
}

// One record of a kind whose id is too long for a key, beside a valid one: the batch is merged,
// the long one refused (logged) where it would need a key, kept where it needs none.
TEST(LongIdsTest, ARecordWhoseIdMakesNoKeyIsRefusedAndTheRestOfItsBatchMerged) {
    const std::string longId(300, 'x');
    struct Case {
        const char* kind;
        Value payload;
        std::function<bool(Desktop&)> validStored, longStored;
        const char* logged;  // the start of the refusal's log line; none where the record is kept
    };
    const auto hasInvoice = [](const std::string& syncId) {
        return [syncId](Desktop& d) {
            for (const Value& v : d.box(kInvoicesBox).values())
                if (v["syncId"] == Value(syncId)) return true;
            return false;
        };
    };
    const auto hasEvent = [](const std::string& eventId) {
        return [eventId](Desktop& d) {
            for (const Value& v : d.box(kStockLedgerBox).values())
                if (v["eventId"] == Value(eventId)) return true;
            return false;
        };
    };
    const auto hasCompany = [](const std::string& id) {
        return [id](Desktop& d) { return companiesOf(d.store).find(json::stringify(Value(id))) != std::string::npos; };
    };
    const Case cases[] = {
        {"products", payloadOf("u1", {}, {productOf("p2", 5, 5), productOf(longId, 5, 5)}, {}, {}),
         [](Desktop& d) { return d.product("p2").isMap(); },
         [&](Desktop& d) {
             for (const Value& v : d.box(kProductsBox).values())
                 if (v["id"] == Value(longId)) return true;
             return false;
         },
         "LAN Sync product skipped"},
        {"invoices", payloadOf("u1", {}, {}, {invoiceOf("inv1"), invoiceOf(longId)}, {}), hasInvoice("inv1"),
         hasInvoice(longId), nullptr},
        {"stock events", payloadOf("u1", {}, {}, {}, {eventOf("e1", true), eventOf(longId, true)}), hasEvent("e1"),
         hasEvent(longId), "LAN Sync stock event refused"},
        {"history events", payloadOf("u1", {}, {}, {}, {eventOf("h1", false), eventOf(longId, false)}), hasEvent("h1"),
         hasEvent(longId), "LAN Sync ledger event skipped"},
        {"companies", payloadOf("u1", {companyOf("One", ""), withField(companyOf("Two", ""), "id", Value(longId))}, {}, {}, {}),
         hasCompany("c1"), hasCompany(longId), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        Desktop desktop;
        desktop.store.put(kProductsBox, ProductModel::storageKey("u1", "c1", "p1"), productOf("p1", 10, 10));
        PairedDevice device(desktop);
        device.pair(desktop);
        std::vector<std::string> lines;
        log::setSink([&lines](std::string_view line) { lines.emplace_back(line); });
        const std::string error = errorOf(device.sync.exchangeWithDesktop(c.payload));
        log::setSink({});
        EXPECT_EQ(error, "");
        EXPECT_TRUE(c.validStored(desktop));
        EXPECT_EQ(c.longStored(desktop), c.logged == nullptr);
        if (c.logged) {
            EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(c.logged); }), 1)
                << ::testing::PrintToString(lines);
        }
        // Sent again: the same again, without a failure.
        EXPECT_EQ(errorOf(device.sync.exchangeWithDesktop(c.payload)), "");
    }
}

// A record of another user is passed by while this user is signed in; once the desktop's user
// is that other user, the same text is that user's record and is stored.
TEST(RecordMemoTest, AfterAnAccountSwitchARecordMergedBeforeUnderTheOtherUserIsStored) {
    Desktop desktop;
    PairedDevice device(desktop);
    device.pair(desktop);
    const Value ofU2 = withField(productOf("p7", 4, 4), "userUid", Value("u2"));
    ASSERT_EQ(errorOf(device.sync.exchangeWithDesktop(payloadOf("u1", {}, {ofU2}, {}, {}))), "");
    ASSERT_EQ(errorOf(device.sync.exchangeWithDesktop(payloadOf("u1", {}, {ofU2}, {}, {}))), "");
    ASSERT_EQ(desktop.box(kProductsBox).length(), 0u) << "another user's product is not u1's";

    desktop.uid = "u2";  // the desktop's user signs out, another signs in; the device pairs again
    device.uid = "u2";
    device.pair(desktop);
    ASSERT_EQ(errorOf(device.sync.exchangeWithDesktop(payloadOf("u2", {}, {ofU2}, {}, {}))), "");
    EXPECT_TRUE(desktop.box(kProductsBox).get(ProductModel::storageKey("u2", "c1", "p7")).isMap());
}

// Device A's push is cut after adopting a product; device B, paired before it, sends the same
// text as A will send next; A sends it again with the sale that took its stock there.
TEST(RecordMemoTest, AProductPassedByForOneDeviceIsMergedForTheDeviceThatAdoptedIt) {
    Desktop desktop;
    PairedDevice a(desktop), b(desktop);
    b.pair(desktop);
    a.pair(desktop);
    a.putProduct(productOf("p5", 20, 20));
    a.store.put(kInvoicesBox, 0, invoiceOf("inv_a"));  // a second batch to cut
    runCut(desktop, a, [](const Value& request) { return !request["invoices"].toList().empty(); });
    ASSERT_EQ(desktop.stockOf("p5"), 20);

    a.sell("p5", 8);
    b.putProduct(a.product("p5"));
    ASSERT_EQ(b.run(), "");
    EXPECT_EQ(desktop.stockOf("p5"), 20) << "B's stock is not the desktop's";
    ASSERT_EQ(a.run(), "");
    EXPECT_EQ(desktop.stockOf("p5"), 12) << "A's sale of 8 counted once";
    EXPECT_EQ(testing::stockInvariantViolations(*desktop.store.engine, "u1"), std::vector<std::string>{});
}

}  // namespace
}  // namespace quorvane
