// Records received as text that a merge passes by when it has merged their text before: the
// merge must come out exactly as a merge of the same records decoded, whatever happened to either
// side in between. Each case runs twice, on two pairs of stores: once as the wire brings the
// records (the desktop's request reader, a device's pages as received), once with the records as
// values, which are never passed by; both must end with the same boxes.
#include <algorithm>
#include <functional>
#include <string>

#include "lan_sync/lan_test_support.h"
#include "models/box_names.h"
#include "models/product_model.h"
#include "models/sync_payload.h"
#include "services/lan_sync/local_desktop_exchange.h"
#include "services/lan_sync/local_nestra_sync_service.h"
#include "services/lan_sync/local_sync_merge.h"
#include "services/lan_sync/local_sync_service.h"
#include "services/stock/stock_service.h"
#include "util/clock.h"
#include "util/json.h"
#include "util/json_split.h"
#include "util/log.h"

namespace quorvane {
namespace {

using nestra::Value;
using testing::await;

const std::string kUid = "u1";
const std::string kEarly = "2026-01-01T10:00:00.000", kLate = "2026-01-02T10:00:00.000", kLater = "2026-01-03T10:00:00.000";
const json::Limits kLimits{10485760, 64};

Value product(const std::string& id, const Value& salePrice, double stock, const std::string& updatedAt) {
    return Value::Map{{"id", id},           {"userUid", kUid},         {"companyId", "c1"},  {"name", "Soap " + id},
                      {"hsnCode", ""},      {"unit", "Piece"},         {"salePrice", salePrice}, {"gstPercent", 0.0},
                      {"openingStock", 10.0}, {"currentStock", stock}, {"lowStockLimit", 0.0}, {"isActive", true},
                      {"createdAt", kEarly}, {"updatedAt", updatedAt}};
}

Value invoice(const std::string& syncId, const std::string& updatedAt, const std::string& customer = "Ravi") {
    return Value::Map{{"syncId", syncId}, {"userUid", kUid}, {"companyId", "c1"}, {"invoiceNo", "7"},
                      {"customerName", customer}, {"qty", 2}, {"updatedAt", updatedAt}};
}

Value sale(const std::string& eventId, double change) {
    return Value::Map{{"id", eventId},           {"eventId", eventId}, {"syncEligible", true}, {"userUid", kUid},
                      {"companyId", "c1"},       {"productId", "p1"},  {"type", "invoice_sale"},
                      {"change", change},        {"date", kEarly}};
}

Value history(const std::string& eventId) {
    return Value::Map{{"id", eventId}, {"eventId", eventId}, {"syncEligible", false}, {"userUid", kUid},
                      {"companyId", "c1"}, {"productId", "p1"}, {"change", 1.0}};
}

Value payload(Value::List products, Value::List invoices, Value::List ledger) {
    return Value::Map{{"version", 2}, {"uid", kUid}, {"companies", Value::List{}}, {"products", std::move(products)},
                      {"invoices", std::move(invoices)}, {"stockLedger", std::move(ledger)}};
}

// What the sending side has the first time.
Value first() {
    return payload({product("p1", 10.0, 10, kEarly), product("p2", 20.0, 4, kEarly)},
                   {invoice("i1", kEarly), invoice("i2", kEarly)}, {sale("e1", -1), history("h1")});
}

Value withList(const Value& whole, const char* name, Value::List list) {
    Value::Map m = whole.asMap();
    m.set(name, Value(std::move(list)));
    return Value(std::move(m));
}

// A stored record replaced by another path (a local save, a restore).
void putInvoice(testing::Device& device, const nestra::StoreKey& key, Value value) {
    device.put(kInvoicesBox, key, std::move(value));
}

nestra::StoreKey keyOf(testing::Device& device, const char* box, const std::string& field, const std::string& value) {
    for (const nestra::StoreKey& key : device.box(box).keys())
        if (device.box(box).get(key)[field] == Value(value)) return key;
    ADD_FAILURE() << "no record with " << field << " " << value;
    return {};
}

// The receiving side: a desktop that merges pushes, or a device that applies snapshots.
struct Side {
    testing::Device device;
    StockService stock{*device.engine};
    LocalNestraSyncService data{*device.engine, [] { return kUid; }};
    LocalSyncMerge merge{*device.engine, stock, [] { return kUid; }};
    LocalDesktopExchange exchange{*device.engine, merge, data};

    explicit Side(bool desktop) {
        // Both start with p1, as a company's products are on both before they sync.
        device.put(kProductsBox, ProductModel::storageKey(kUid, "c1", "p1"), product("p1", 10.0, desktop ? 10 : 6, kEarly));
    }

    // The desktop's merge of a push, batch by batch as the server hands it over: as the wire
    // text of each batch through the request reader, or as the batch's value.
    void push(const Value& whole, bool asText) {
        const std::vector<std::string> texts = LocalSyncService::pushBatchRequests(whole);
        for (const std::string& text : texts) {
            ExchangeRequest request{json::parse(text), {}};
            if (asText) request = await(exchange.read("device", QByteArray::fromStdString(text), kLimits));
            await(exchange.answer("device", std::move(request)));
        }
    }

    // A device's apply of the desktop's snapshot: each list as the records of one page's text,
    // as exchangeWithDesktop receives them, or as values.
    void apply(const Value& snapshot, bool asText) {
        if (!asText) {
            await(merge.applyDesktopSnapshot(snapshot));
            return;
        }
        ReceivedPayload received(makeSyncBatch({}, {}, kUid, Value(2)));
        for (std::string_view name : SyncPayload::kCollections) {
            const Value page = Value::Map{{"success", true},
                                          {"data", Value::Map{{"items", snapshot[name]}, {"nextOffset", 0}, {"done", true}}}};
            const QByteArray text = QByteArray::fromStdString(json::stringify(page));
            static constexpr std::array<std::string_view, 1> kData{"data"}, kItems{"items"};
            const auto split = json::splitLists(std::string_view(text.constData(), size_t(text.size())), kLimits, kData, kItems);
            EXPECT_TRUE(split && split->lists[0]);
            if (split && split->lists[0]) received.setList(name, receivedTexts(text, *split->lists[0], split->elementLimits));
        }
        await(merge.applyDesktopSnapshot(std::move(received)));
    }

    void receive(bool desktop, const Value& records, bool asText) {
        if (desktop) push(records, asText);
        else apply(records, asText);
    }

    // Every box as key -> value, for comparing two sides.
    std::vector<std::pair<std::string, Value>> contents() {
        std::vector<std::pair<std::string, Value>> all;
        for (const char* name : {kCompanyBox, kProductsBox, kInvoicesBox, kStockLedgerBox, kPendingSyncBox})
            for (const nestra::StoreKey& key : device.box(name).keys())
                all.emplace_back(std::string(name) + "/" + key.toString(), device.box(name).get(key));
        return all;
    }
};

TEST(UnchangedRecordsTest, AMergePassesByOnlyWhatWouldNotChangeAndEndsAsAMergeOfEveryRecord) {
    struct Case {
        const char* what;
        bool desktop;  // the desktop's merge of a push, else a device's apply of the snapshot
        // What happens on the receiving side between the two merges.
        std::function<void(Side&)> between;
        // What the sending side has the second time.
        std::function<Value()> second;
        size_t decoded;  // records decoded the second time
    };
    const auto same = [] { return first(); };
    const auto nothing = [](Side&) {};
    const Case cases[] = {
        {"desktop, nothing changed", true, nothing, same, 0},
        {"device, nothing changed", false, nothing, same, 0},
        {"desktop, one field of one bill changed", true, nothing,
         [] { return withList(first(), "invoices", {invoice("i1", kLate, "Ravi Kumar"), invoice("i2", kEarly)}); }, 1},
        {"device, one field of one product changed", false, nothing,
         [] { return withList(first(), "products", {product("p1", 11.0, 10, kLate), product("p2", 20.0, 4, kEarly)}); }, 1},
        {"desktop, a bill with its keys in another order", true, nothing,
         [] {
             Value::Map reordered;
             const Value i1 = invoice("i1", kEarly);
             for (auto it = i1.asMap().end(); it != i1.asMap().begin();) {
                 --it;
                 reordered.set(it->first, it->second);
             }
             return withList(first(), "invoices", {Value(std::move(reordered)), invoice("i2", kEarly)});
         },
         1},
        {"device, a price written as an int instead of a double", false, nothing,
         [] { return withList(first(), "products", {product("p1", 10, 10, kEarly), product("p2", 20.0, 4, kEarly)}); }, 1},
        {"desktop, a bill marked deleted on the device", true, nothing,
         [] {
             Value::Map deleted = invoice("i1", kEarly).asMap();
             deleted.set("isDeleted", true);
             return withList(first(), "invoices", {Value(std::move(deleted)), invoice("i2", kEarly)});
         },
         1},
        {"desktop, a bill marked deleted here since", true,
         [](Side& s) {
             Value::Map deleted = invoice("i1", kEarly).asMap();
             deleted.set("isDeleted", true);
             putInvoice(s.device, keyOf(s.device, kInvoicesBox, "syncId", "i1"), Value(std::move(deleted)));
         },
         same, 1},
        {"desktop, a bill saved here since (a newer local edit stands)", true,
         [](Side& s) { putInvoice(s.device, keyOf(s.device, kInvoicesBox, "syncId", "i1"), invoice("i1", kLater, "Local")); },
         same, 1},
        {"device, a bill put back older by another path since (the desktop's wins again)", false,
         [](Side& s) { putInvoice(s.device, keyOf(s.device, kInvoicesBox, "syncId", "i2"), invoice("i2", "2025-12-01T00:00:00.000", "Old")); },
         same, 1},
        {"desktop, a bill of the same sync id stored at a later key since", true,
         [](Side& s) { putInvoice(s.device, 1000, invoice("i1", "2025-12-01T00:00:00.000", "Restored")); }, same, 1},
        {"desktop, the stored copy of a sale removed since (applied again)", true,
         [](Side& s) { await(testing::task(s.device.box(kStockLedgerBox).deleteKey("remote_e1"))); }, same, 1},
        {"desktop, the same sale refused here since in another form (its refusal is forgotten again)", true,
         [](Side& s) { s.push(withList(first(), "stockLedger", {sale("e1", 0)}), false); }, same, 1},
        {"device, a history copy removed since (stored again)", false,
         [](Side& s) { await(testing::task(s.device.box(kStockLedgerBox).deleteKey("remote_h1"))); }, same, 1},
        {"device, the stock moved here since (the desktop's stock is taken again)", false,
         [](Side& s) {
             s.device.put(kProductsBox, ProductModel::storageKey(kUid, "c1", "p1"), product("p1", 10.0, 3, kEarly));
         },
         same, 1},
        {"device, a product listed twice, the later listing as before", false, nothing,
         [] {
             return withList(first(), "products",
                             {product("p1", 12.0, 9, kLate), product("p1", 10.0, 10, kEarly), product("p2", 20.0, 4, kEarly)});
         },
         2},
        {"desktop, a new sale besides unchanged ones", true, nothing,
         [] { return withList(first(), "stockLedger", {sale("e1", -1), history("h1"), sale("e2", -2)}); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const clock::FakeClock clock(1'767'225'600'000'000);
        Side text(c.desktop), values(c.desktop);
        for (const bool asText : {true, false}) {
            Side& side = asText ? text : values;
            // Twice: the desktop's first merge also moves p1's stock by the sale, after p1 was
            // merged; the second learns p1 as it then is.
            side.receive(c.desktop, first(), asText);
            side.receive(c.desktop, first(), asText);
            c.between(side);
        }
        const size_t before = text.merge.receivedCounts().decoded;
        text.receive(c.desktop, c.second(), true);
        values.receive(c.desktop, c.second(), false);
        EXPECT_EQ(text.merge.receivedCounts().decoded - before, c.decoded);
        EXPECT_EQ(text.contents(), values.contents());
    }
}

TEST(UnchangedRecordsTest, ARunOfNothingChangedWritesNothingOnEitherSide) {
    const clock::FakeClock clock(1'767'225'600'000'000);
    for (const bool desktop : {true, false}) {
        SCOPED_TRACE(desktop ? "desktop" : "device");
        Side side(desktop);
        side.receive(desktop, first(), true);
        side.receive(desktop, first(), true);
        int writes = 0;
        std::vector<nestra::Subscription> watches;
        for (const char* name : {kCompanyBox, kProductsBox, kInvoicesBox, kStockLedgerBox, kPendingSyncBox})
            watches.push_back(side.device.box(name).watch([&](const nestra::BoxEvent&) { ++writes; }));
        const LocalSyncMerge::ReceivedCounts before = side.merge.receivedCounts();
        side.receive(desktop, first(), true);
        QCoreApplication::processEvents();
        EXPECT_EQ(writes, 0);
        EXPECT_EQ(side.merge.receivedCounts().records - before.records, 6u);
        EXPECT_EQ(side.merge.receivedCounts().decoded - before.decoded, 0u);
    }
}


// A stock event for a product that the same push adopts goes to history only, whatever it holds;
// once the push is complete, the same text takes the stock path, where a malformed one is refused
// and kept aside. What was learned on the first path must not pass it by on the second.
TEST(UnchangedRecordsTest, AnEventKeptAsHistoryUnderAnAdoptionIsMergedAgainOnceThePushIsComplete) {
    const clock::FakeClock clock(1'767'225'600'000'000);
    Value zeroChange = sale("z1", 0).asMap();
    Value::Map ofP2 = zeroChange.asMap();
    ofP2.set("productId", "p2");
    Value::Map otherUser = sale("z2", -1).asMap();
    otherUser.set("productId", "p2");
    otherUser.set("userUid", "u2");
    const Value pushed = payload({product("p2", 20.0, 4, kEarly)}, {}, {Value(std::move(ofP2)), Value(std::move(otherUser))});
    Side text(true), values(true);
    for (const bool asText : {true, false}) {
        Side& side = asText ? text : values;
        side.push(pushed, asText);  // p2 adopted: both events kept as history
        side.push(pushed, asText);  // p2 on record: both refused
    }
    EXPECT_EQ(values.merge.refusedStockEvents(kUid).size(), 2u);
    EXPECT_EQ(text.contents(), values.contents());
}

// Elements too short to be records (a device may send a million of them: such a list is decoded
// whole, and a short one among records is decoded without the memo): pushed twice through the
// request reader, the desktop ends as with the same batches decoded; a malformed element is
// refused with the message that parsing the whole body gives.
TEST(UnchangedRecordsTest, ElementsTooShortToBeRecordsMergeAsTheirValuesDo) {
    const clock::FakeClock clock(1'767'225'600'000'000);
    Value::List tiny;
    for (int i = 0; i < 200; ++i) tiny.push_back(i % 3 == 0 ? Value(i) : i % 3 == 1 ? Value(Value::Map{}) : Value("x"));
    const auto with = [](Value::List list, const Value& record) {
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(list.size() / 2), record);
        return list;
    };
    struct Case {
        const char* what;
        Value payload;
    };
    const Case cases[] = {
        {"mostly tiny elements around a new product and a newer one",
         withList(first(), "products", with(with(tiny, product("p3", 30.0, 7, kEarly)), product("p1", 12.0, 99, kLate)))},
        {"a few tiny elements among records",
         withList(withList(first(), "invoices", {Value(1), invoice("i1", kEarly), Value::Map{}, invoice("i2", kEarly)}),
                  "stockLedger", {sale("e1", -1), Value("e"), history("h1"), Value::List{}})},
        // Objects too short to hold a record's ids: an eligible event without them goes to the
        // stock service as a value, which refuses it and writes nothing.
        {"tiny objects among records",
         withList(withList(first(), "products", {product("p1", 12.0, 9, kLate), Value::Map{{"id", "p9"}}}), "stockLedger",
                  {sale("e1", -1), Value::Map{{"syncEligible", true}}, history("h1"), Value::Map{{"eventId", "e7"}}})},
        {"mostly tiny eligible events around a sale",
         withList(first(), "stockLedger", with(Value::List(200, Value::Map{{"syncEligible", true}}), sale("e2", -3)))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Side byText(true), byValue(true);
        for (int push = 0; push < 2; ++push) {
            byText.push(c.payload, true);
            byValue.push(c.payload, false);
        }
        EXPECT_EQ(byText.contents(), byValue.contents());
    }
    Side side(true);
    std::vector<std::string> lines;
    log::setSink([&lines](std::string_view line) { lines.emplace_back(line); });
    side.push(cases[0].payload, true);
    log::setSink({});
    // What was left out is told, once for the whole list.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "LAN Sync: 200 elements that cannot be records left out of a merge"), 1);
    EXPECT_EQ(side.device.box(kProductsBox).get(ProductModel::storageKey(kUid, "c1", "p3"))["currentStock"], Value(7.0));
    EXPECT_EQ(side.device.box(kProductsBox).get(ProductModel::storageKey(kUid, "c1", "p1"))["salePrice"], Value(12.0));

    const std::string head = R"({"version":2,"uid":"u1","companies":[],"products":[)";
    const std::string tail = R"(],"invoices":[],"stockLedger":[],"operation":"pushBatch","batchIndex":0,"batchCount":1})";
    const std::string record = json::stringify(product("p4", 1.0, 1, kEarly));
    for (const std::string& list : {std::string("1,2,tru,4"), record + ",{},tru," + record}) {
        SCOPED_TRACE(list);
        const std::string text = head + list + tail;
        std::string expected;
        try {
            json::parse(text, kLimits);
        } catch (const FormatError& e) {
            expected = e.what();
        }
        ASSERT_FALSE(expected.empty());
        Side reader(true);
        try {
            await(reader.exchange.read("device", QByteArray::fromStdString(text), kLimits));
            ADD_FAILURE() << "a malformed element was read";
        } catch (const FormatError& e) {
            EXPECT_EQ(std::string(e.what()), expected);
        }
    }
}

}  // namespace
}  // namespace quorvane
