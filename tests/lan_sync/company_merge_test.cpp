// The serving desktop's merge of the companies that paired devices push, over 127.0.0.1 with the
// application's wiring: a device's edit, an undo of it included, stands; what the device did not
// change keeps the desktop's value; a device's unchanged copy, however stale, changes nothing.
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "lan_sync/lan_desktop.h"
#include "models/box_names.h"
#include "models/company_model.h"
#include "services/lan_sync/local_desktop_exchange.h"
#include "services/lan_sync/local_nestra_sync_service.h"
#include "services/lan_sync/local_sync_merge.h"
#include "services/stock/stock_service.h"
#include "util/errors.h"
#include "util/value_text.h"

namespace quorvane {
namespace {

using nestra::Value;
using testing::await;
using testing::Between;
using testing::BetweenCase;
using testing::Desktop;
using testing::kBetween;
using testing::PairedDevice;
using testing::RawDevice;

// The user's one company, as a device or the desktop holds it, with `edit` made.
Value shop(const std::function<void(CompanyModel&)>& edit = {}) {
    CompanyModel c;
    c.id = "c1";
    c.name = "Sharma Traders";
    c.gstin = "27AAACR5055K1Z5";
    if (edit) edit(c);
    return c.toJson();
}

std::string listOf(std::initializer_list<Value> companies) { return json::stringify(Value(Value::List(companies))); }

// Pairs each device (again) and syncs it at once, as the dashboard's card does once it has connected.
void pairAndSync(Desktop& desktop, std::initializer_list<PairedDevice*> devices) {
    for (PairedDevice* device : devices) {
        device->pair(desktop);
        ASSERT_EQ(device->run(), "");
    }
}

// Ends the devices' pairings as `what` does; they then pair again and sync.
void happen(Between what, Desktop& desktop, std::initializer_list<PairedDevice*> devices) {
    if (testing::endPairings(what, desktop)) pairAndSync(desktop, devices);
}

class CompanyMergeTest : public ::testing::TestWithParam<BetweenCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, CompanyMergeTest, ::testing::ValuesIn(kBetween),
                         [](const auto& info) { return std::string(info.param.name); });

// The phone's user edits a field and syncs, then sets it back and syncs again.
TEST_P(CompanyMergeTest, AnUndoOnTheDeviceStandsOnBothSides) {
    struct Case {
        const char* what;
        Value edited;
    };
    const Case cases[] = {
        {"a phone number set, then cleared", shop([](CompanyModel& c) { c.phone = "9876543210"; })},
        {"a name changed and changed back", shop([](CompanyModel& c) { c.name = "Sharma Stores"; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Desktop desktop;
        PairedDevice phone(desktop);
        desktop.setCompanies({shop()});
        pairAndSync(desktop, {&phone});
        phone.setCompanies({c.edited});
        ASSERT_EQ(phone.run(), "");
        ASSERT_EQ(desktop.companies(), listOf({c.edited}));

        happen(GetParam().what, desktop, {&phone});
        phone.setCompanies({shop()});
        ASSERT_EQ(phone.run(), "");
        EXPECT_EQ(desktop.companies(), listOf({shop()}));
        EXPECT_EQ(phone.companies(), listOf({shop()}));
    }
}

// Phone 2 renames the company; phone 1, having received the new name, sets the old one back.
TEST_P(CompanyMergeTest, ARenameSetBackOnAnotherPhoneStandsEverywhere) {
    Desktop desktop;
    PairedDevice phone1(desktop), phone2(desktop);
    desktop.setCompanies({shop()});
    pairAndSync(desktop, {&phone1, &phone2});
    const Value renamed = shop([](CompanyModel& c) { c.name = "Sharma & Sons"; });
    phone2.setCompanies({renamed});
    ASSERT_EQ(phone2.run(), "");
    ASSERT_EQ(phone1.run(), "");
    ASSERT_EQ(phone1.companies(), listOf({renamed}));

    happen(GetParam().what, desktop, {&phone1, &phone2});
    phone1.setCompanies({shop()});
    ASSERT_EQ(phone1.run(), "");
    ASSERT_EQ(phone2.run(), "");
    EXPECT_EQ(desktop.companies(), listOf({shop()}));
    EXPECT_EQ(phone1.companies(), listOf({shop()}));
    EXPECT_EQ(phone2.companies(), listOf({shop()}));
}

// Two phones edit different fields of the same copy, and the desktop's user a third: all stand.
// Where two edit the same field, the later push wins.
TEST_P(CompanyMergeTest, EditsOfDifferentFieldsOnTwoPhonesAndTheDesktopAllStand) {
    Desktop desktop;
    PairedDevice phone1(desktop), phone2(desktop);
    desktop.setCompanies({shop()});
    pairAndSync(desktop, {&phone1, &phone2});
    happen(GetParam().what, desktop, {&phone1, &phone2});
    desktop.setCompanies({shop([](CompanyModel& c) { c.address = "12 Station Road"; })});
    phone1.setCompanies({shop([](CompanyModel& c) {
        c.phone = "9876543210";
        c.upiId = "sharma@upi";
    })});
    phone2.setCompanies({shop([](CompanyModel& c) {
        c.email = "accounts@sharma.in";
        c.upiId = "sharmatraders@upi";
    })});
    ASSERT_EQ(phone1.run(), "");
    ASSERT_EQ(phone2.run(), "");
    ASSERT_EQ(phone1.run(), "");
    const std::string all = listOf({shop([](CompanyModel& c) {
        c.address = "12 Station Road";
        c.phone = "9876543210";
        c.email = "accounts@sharma.in";
        c.upiId = "sharmatraders@upi";
    })});
    EXPECT_EQ(desktop.companies(), all);
    EXPECT_EQ(phone1.companies(), all);
    EXPECT_EQ(phone2.companies(), all);
}

// A device's exchanges written by hand: a whole snapshot, a push that adds a UPI id, a whole
// snapshot, a push of the copy from before.
TEST_P(CompanyMergeTest, APushOfTheCopyBeforeAnEditUndoesIt) {
    Desktop desktop;
    desktop.setCompanies({shop()});
    RawDevice device(desktop);
    device.pair();
    const Value::List first = device.pullSnapshot();
    ASSERT_EQ(json::stringify(Value(first)), listOf({shop()}));
    const Value withUpi = shop([](CompanyModel& c) { c.upiId = "shop@upi"; });
    ASSERT_EQ(device.pushCompanies({withUpi}).status, 200);
    ASSERT_EQ(desktop.companies(), listOf({withUpi}));

    if (testing::endPairings(GetParam().what, desktop)) device.pair();
    ASSERT_EQ(json::stringify(Value(device.pullSnapshot())), listOf({withUpi}));
    ASSERT_EQ(device.pushCompanies(first).status, 200);
    EXPECT_EQ(desktop.companies(), listOf({shop()}));
}

// A pull cut short after the companies: the device never applied the desktop's edit, and pushes
// its copy again unchanged. The desktop's edit stands.
TEST(CompanyMergeCutTest, APullCutShortLeavesTheDesktopsEditStanding) {
    Desktop desktop;
    PairedDevice phone(desktop);
    desktop.setCompanies({shop()});
    pairAndSync(desktop, {&phone});
    const Value edited = shop([](CompanyModel& c) { c.address = "12 Station Road"; });
    desktop.setCompanies({edited});
    desktop.beforeExchange = [](const Value& request) {
        if (textOrEmpty(request["collection"]) == "products") throw StateError("connection lost");
    };
    ASSERT_NE(phone.run(), "");
    ASSERT_EQ(phone.companies(), listOf({shop()}));
    desktop.beforeExchange = {};
    ASSERT_EQ(phone.run(), "");
    EXPECT_EQ(desktop.companies(), listOf({edited}));
    EXPECT_EQ(phone.companies(), listOf({edited}));
}

// A device pairing for the first time with a stale copy: any of the last 64 versions this desktop
// sent is taken as unchanged, so the desktop's newest stands.
TEST(CompanyMergeGuessTest, AStaleCopyOfAnyOfTheLatestVersionsSentChangesNothing) {
    testing::Device store;
    StockService stock(*store.engine);
    LocalNestraSyncService data(*store.engine, [] { return std::string("u1"); });
    LocalSyncMerge merge(*store.engine, stock, [] { return std::string("u1"); });
    LocalDesktopExchange desktop(*store.engine, merge, data);
    const auto version = [](int n) { return shop([n](CompanyModel& c) { c.name = "Sharma v" + std::to_string(n); }); };
    const auto exchange = [&desktop](const char* pairing, Value request) {
        return await(desktop.answer(LanPeer(pairing, "run1", 1), {std::move(request), {}}));
    };
    for (int n = 1; n <= 70; ++n) {
        store.put(kCompanyBox, companyListKey("u1"), Value::List{version(n)});
        const Value start = exchange("sent", Value::Map{{"operation", "snapshotStart"}, {"uid", "u1"}});
        exchange("sent", Value::Map{{"operation", "snapshotPage"}, {"uid", "u1"}, {"snapshotId", start["snapshotId"]},
                                    {"collection", "companies"}, {"offset", 0}, {"limit", 100}});
    }
    for (const int stale : {50, 69}) {
        SCOPED_TRACE(stale);
        const std::string pairing = "new" + std::to_string(stale);
        exchange(pairing.c_str(), Value::Map{{"version", 2},
                                             {"uid", "u1"},
                                             {"companies", Value::List{version(stale)}},
                                             {"products", Value::List{}},
                                             {"operation", "pushBatch"},
                                             {"batchIndex", 0},
                                             {"batchCount", 1}});
        EXPECT_EQ(json::stringify(store.box(kCompanyBox).get(companyListKey("u1"))), listOf({version(70)}));
    }
}

}  // namespace
}  // namespace quorvane
