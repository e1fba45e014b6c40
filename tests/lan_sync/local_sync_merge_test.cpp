// The merges of a push on the serving desktop and of the snapshot on a device, the box watchers'
// echo suppression, and two devices converging.
#include <functional>

#include "lan_sync/lan_test_support.h"
#include "models/box_names.h"
#include "models/company_model.h"
#include "models/product_model.h"
#include "services/lan_sync/lan_box_watchers.h"
#include "services/lan_sync/local_desktop_exchange.h"
#include "services/lan_sync/local_nestra_sync_service.h"
#include "services/lan_sync/local_sync_merge.h"
#include "services/stock/stock_service.h"
#include "util/clock.h"
#include "util/date_time.h"
#include "util/errors.h"
#include "util/value_text.h"

namespace quorvane {
namespace {

using nestra::Value;
using testing::await;
using testing::errorOf;

// Exercises the merge of records between a serving desktop and its devices, using a `Side` fixture
// that wires one store to a stock service, a data service, a merge, an exchange and box watchers.
// The builders below make products, sale events, invoices, companies, payloads and push batches,
// all owned by `kUid` and company "c1" unless a test overrides that. Each test or case starts from
// a fresh `Side`, seeds boxes directly, and then drives either the desktop path (`answer` or
// `pushed`) or the device path (`applyDesktopSnapshot`). It then checks the stored records, the
// stock, the ledger keys, the adoption marks in the pending box and the watcher notification
// count. Many tests loop over a table of cases under `SCOPED_TRACE`, so a failure names its case.
const std::string kUid = "u1";

// Fills every field a stored product carries, with opening stock 10, so the stock traces in the
// tests start from 10. `updatedAt` is a `Value` rather than text, so cases can pass an unreadable
// or null time. Overriding `companyId` or `uid` makes a product that does not belong.
Value product(const std::string& id, const std::string& name, double stock, const Value& updatedAt,
              const std::string& companyId = "c1", const std::string& uid = kUid) {
    Value::Map m;
    m.set("id", id);
    m.set("userUid", uid);
    m.set("companyId", companyId);
    m.set("name", name);
    m.set("hsnCode", "");
    m.set("unit", "Piece");
    m.set("salePrice", 10.0);
    m.set("gstPercent", 0.0);
    m.set("openingStock", 10.0);
    m.set("currentStock", stock);
    m.set("lowStockLimit", 0.0);
    m.set("isActive", true);
    m.set("createdAt", "2026-01-01T00:00:00.000");
    m.set("updatedAt", updatedAt);
    return Value(std::move(m));
}

// `id` and `eventId` are both set to `eventId`. `syncEligible` is true, which marks an event the
// desktop applies to stock; events with it false are kept only as history in other tests. `change`
// is signed, so a sale of three is -3.
Value saleEvent(const std::string& eventId, const std::string& productId, double change) {
    return Value::Map{{"id", eventId},          {"eventId", eventId},   {"syncEligible", true},
                      {"userUid", kUid},        {"companyId", "c1"},    {"productId", productId},
                      {"type", "invoice_sale"}, {"change", change},     {"date", "2026-02-01T10:00:00.000"}};
}

// `extra` is copied over the base fields, so it can add or override any of them, such as
// `isDeleted` or `billingStatus`. It must be a map because `asMap` is called on it.
Value invoice(const std::string& syncId, const std::string& updatedAt, const Value& extra = Value::Map{}) {
    Value::Map m;
    m.set("syncId", syncId);
    m.set("userUid", kUid);
    m.set("companyId", "c1");
    m.set("invoiceNo", "1");
    m.set("updatedAt", updatedAt);
    for (const auto& [k, v] : extra.asMap()) m.set(k, v);
    return Value(std::move(m));
}

// Built through `CompanyModel::toJson` so the record has the model's own shape, and list
// comparisons against stored companies match field for field.
Value company(const std::string& id, const std::string& name) {
    CompanyModel c;
    c.id = id;
    c.name = name;
    return c.toJson();
}

// `invoices` and `stockLedger` default to empty lists rather than being left out, so payloads pass
// the shape checks that want lists there.
Value payload(Value::List companies, Value::List products, Value::List invoices = {}, Value::List ledger = {}) {
    return Value::Map{{"version", 2},           {"uid", kUid},          {"companies", std::move(companies)},
                      {"products", std::move(products)}, {"invoices", std::move(invoices)},
                      {"stockLedger", std::move(ledger)}};
}

// A single batch of one (`batchCount` 1), so the batch at index 0 completes the push on its own.
// `batchOf` below changes the count to leave a push unfinished.
Value batch(Value whole, int index) {
    Value::Map m = whole.asMap();
    m.set("operation", "pushBatch");
    m.set("batchIndex", index);
    m.set("batchCount", 1);
    return Value(std::move(m));
}

// One device: its store, stock service, data side, merges and watchers.
struct Side {
    // The members are built in declaration order, and each later one is handed an earlier one
    // (`stock` uses the engine, `merge` uses `stock`, `exchange` uses `merge` and `data`).
    // Reordering them would hand out references to unbuilt members.
    testing::Device device;
    StockService stock{*device.engine};
    LocalNestraSyncService data{*device.engine, [] { return kUid; }};
    LocalSyncMerge merge{*device.engine, stock, [] { return kUid; }};
    LocalDesktopExchange exchange{*device.engine, merge, data};
    // The watchers ask the merge how deep its remote apply currently is. The tests expect writes
    // made inside a merge to raise no notification, while local writes do.
    LanBoxWatchers watchers{*device.engine, [this] { return merge.remoteApplyDepth(); }};
    // Counts calls of the callback given to `startWatching`. Tests reset it before the writes they
    // measure.
    int notifications = 0;

    // Watching starts as soon as the fixture is built, so later writes can be counted; seeding
    // puts made before a reset are not checked.
    Side() { watchers.startWatching([this] { ++notifications; }); }
    // The desktop's answer to an exchange of `peer`, and its merge of a pushed payload (of no
    // pairing in particular).
    QCoro::Task<Value> answer(LanPeer peer, Value request) {
        // The second part of `ExchangeRequest` is left empty for every request made through this
        // helper.
        return exchange.answer(std::move(peer), ExchangeRequest{std::move(request), {}});
    }
    // Merges a pushed payload with an empty peer and returns the desktop's payload after the
    // merge. One test feeds that result to a device as its snapshot.
    QCoro::Task<Value> pushed(Value payload) { return exchange.mergeDesktopChanges({}, ExchangeRequest{std::move(payload), {}}); }
    // Looks a product up only under company "c1" and `kUid`, which is where every product in these
    // tests that is expected to be kept lives.
    Value stored(const std::string& productId) {
        return device.box(kProductsBox).get(ProductModel::storageKey(kUid, "c1", productId));
    }
    double stockOf(const std::string& productId) { return stored(productId)["currentStock"].asNumber(); }
    // Processes the events raised so far.
    void settle() { QCoreApplication::processEvents(); }
};

TEST(LocalSyncMergeTest, ProductsTakeTheNewerMasterDataAndTheDesktopsStock) {
    // The two times differ only in the digits after the milliseconds, so the first case checks
    // that the comparison reads those too.
    const Value older("2026-01-01T10:00:00.000"), newer("2026-01-01T10:00:00.000001");
    // `missing` is a null `Value`, written as the `updatedAt` field itself, not a left-out field.
    const Value broken("yesterday"), missing;
    struct Case {
        const char* what;
        bool onDesktop;
        Value storedAt, incomingAt;
        const char* name;
        double stock;
    } cases[] = {
        {"desktop, incoming newer by a microsecond", true, older, newer, "incoming", 5},
        {"desktop, same time keeps the stored", true, older, older, "stored", 5},
        {"desktop, unreadable incoming time is the oldest", true, older, broken, "stored", 5},
        {"desktop, missing incoming time is the oldest", true, older, missing, "stored", 5},
        {"desktop, unreadable stored time loses", true, broken, older, "incoming", 5},
        {"device, incoming newer", false, older, newer, "incoming", 9},
        {"device, incoming older still brings the desktop's stock", false, newer, older, "stored", 9},
    };
    // The `stock` column shows the split: on the desktop the stored stock (5) stays whichever name
    // wins, while on a device the incoming desktop stock (9) is always taken, even when its master
    // data is older and loses.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Side side;
        // The stored copy is written first, under the same key the merge derives from user,
        // company and id, so the incoming record meets it.
        side.device.put(kProductsBox, ProductModel::storageKey(kUid, "c1", "p1"), product("p1", "stored", 5, c.storedAt));
        const Value incoming = payload({}, {product("p1", "incoming", 9, c.incomingAt)});
        // The desktop path merges a device's push; the device path applies the desktop's snapshot.
        // The same stored and incoming pair goes through whichever path the case names.
        if (c.onDesktop) await(side.pushed(incoming));
        else await(side.merge.applyDesktopSnapshot(incoming));
        // `textForm` turns the stored name into text for comparison with the case's C string.
        EXPECT_EQ(textForm(side.stored("p1")["name"]), c.name);
        EXPECT_EQ(side.stockOf("p1"), c.stock);
    }
}

TEST(LocalSyncMergeTest, ProductsThatDoNotBelongOrDoNotConvertAreSkippedAndTheRestMerged) {
    // `salePrice` becomes an empty list, so the record belongs to the user but cannot be converted
    // into a product.
    Value::Map badPrice = product("p4", "bad", 1, "2026-01-01T10:00:00.000").asMap();
    badPrice.set("salePrice", Value::List{});
    // Five records are rejected for different reasons: empty company id, another user's uid, empty
    // id, a price that does not convert, and an id of 300 characters that makes the storage key
    // too long. Only p5 is valid, and it must still be written despite the rejects before it.
    const Value incoming = payload({}, {product("p1", "no company", 1, "2026-01-01T10:00:00.000", ""),
                                        product("p2", "other user", 1, "2026-01-01T10:00:00.000", "c1", "u2"),
                                        product("", "no id", 1, "2026-01-01T10:00:00.000"), Value(badPrice),
                                        product(std::string(300, 'x'), "id too long for a key", 1, "2026-01-01T10:00:00.000"),
                                        product("p5", "good", 3, "2026-01-01T10:00:00.000")});
    // Both merge paths apply the same filters, so each runs on a fresh `Side` with the same
    // incoming payload.
    for (const bool onDesktop : {true, false}) {
        SCOPED_TRACE(onDesktop ? "desktop" : "device");
        Side side;
        if (onDesktop) await(side.pushed(incoming));
        else await(side.merge.applyDesktopSnapshot(incoming));
        // Exactly one product is stored, so no rejected record was written under any key.
        EXPECT_EQ(side.device.box(kProductsBox).length(), 1u);
        EXPECT_EQ(side.stockOf("p5"), 3);
    }
}

TEST(LocalSyncMergeTest, InvoiceRulesDecideWhichRecordStays) {
    // `deleted` and `cancelled` are merged into invoices through `invoice`'s `extra` argument.
    const Value deleted = Value::Map{{"isDeleted", true}};
    const Value cancelled = Value::Map{{"billingStatus", "cancelled"}};
    // The deletion flag as text rather than a boolean, which the last case expects not to count as
    // a deletion.
    const Value textTrue = Value::Map{{"isDeleted", "true"}};
    struct Case {
        const char* what;
        Value stored, incoming;
        bool replaced;
    } cases[] = {
        {"stored deleted, incoming newer", invoice("s", "2026-01-01T00:00:00.000", deleted), invoice("s", "2026-02-01T00:00:00.000"), false},
        {"stored cancelled, incoming deleted", invoice("s", "2026-02-01T00:00:00.000", cancelled), invoice("s", "2026-01-01T00:00:00.000", deleted), true},
        {"stored cancelled, incoming newer", invoice("s", "2026-01-01T00:00:00.000", cancelled), invoice("s", "2026-02-01T00:00:00.000"), false},
        {"stored active, incoming cancelled and older", invoice("s", "2026-02-01T00:00:00.000"), invoice("s", "2026-01-01T00:00:00.000", cancelled), true},
        {"incoming newer", invoice("s", "2026-01-01T00:00:00.000"), invoice("s", "2026-01-01T00:00:00.001"), true},
        {"same time", invoice("s", "2026-01-01T00:00:00.000"), invoice("s", "2026-01-01T00:00:00.000", Value::Map{{"x", 1}}), false},
        {"both unreadable", invoice("s", "?"), invoice("s", "??", Value::Map{{"x", 1}}), false},
        {"a text true is no deletion", invoice("s", "2026-02-01T00:00:00.000"), invoice("s", "2026-01-01T00:00:00.000", textTrue), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Side side;
        // Invoices live under integer keys in their box, and the stored one sits at key 0.
        side.device.put(kInvoicesBox, 0, c.stored);
        await(side.merge.applyDesktopSnapshot(payload({}, {}, {c.incoming})));
        // The whole record is compared, so a partial merge of fields would fail either branch.
        EXPECT_EQ(side.device.box(kInvoicesBox).get(0), c.replaced ? c.incoming : c.stored);
        // A sync id the box already holds is replaced in place, never added as a second record.
        EXPECT_EQ(side.device.box(kInvoicesBox).length(), 1u);
    }
}

TEST(LocalSyncMergeTest, InvoicesAreAddressedByKeyWhenAnotherIsRemovedDuringTheMerge) {
    Side side;
    side.device.put(kInvoicesBox, 0, invoice("a", "2026-01-01T00:00:00.000"));
    side.device.put(kInvoicesBox, 1, invoice("b", "2026-01-01T00:00:00.000"));
    side.device.put(kInvoicesBox, 2, invoice("c", "2026-01-01T00:00:00.000"));
    // Keys 2 and 3 share the sync id "c". The fourth record is the later one in key order, marked
    // with `dup`.
    side.device.put(kInvoicesBox, 3, invoice("c", "2026-01-01T00:00:00.000", Value::Map{{"dup", true}}));
    // While the merge awaits its first write, a restore removes the first invoice.
    nestra::Subscription remover = side.device.box(kInvoicesBox).watch([&](const nestra::BoxEvent& e) {
        // The watcher fires as the merge writes the new invoice and deletes key 0 behind its back.
        // Any merge step that still counted records by position would then land on the wrong key.
        if (textForm(e.value["syncId"]) == "new") (void)side.device.box(kInvoicesBox).deleteKey(0);
    });
    const Value newerC = invoice("c", "2026-03-01T00:00:00.000");
    await(side.merge.applyDesktopSnapshot(payload({}, {}, {invoice("new", "2026-01-01T00:00:00.000"), newerC})));
    nestra::Box& box = side.device.box(kInvoicesBox);
    // Key 0 stays deleted, so the merge did not write it back.
    EXPECT_FALSE(box.containsKey(0));
    EXPECT_EQ(textForm(box.get(1)["syncId"]), "b") << "no other invoice is overwritten";
    // The earlier record with sync id "c" is left exactly as stored.
    EXPECT_EQ(box.get(2), invoice("c", "2026-01-01T00:00:00.000"));
    // Between the records at keys 2 and 3, only key 3 was compared with the newer incoming "c" and
    // replaced.
    EXPECT_EQ(box.get(3), newerC) << "the later of two with one sync id is the one compared and written";
}

TEST(LocalSyncMergeTest, AProductCreatedOnADeviceCountsItsSalesOnce) {
    Side desktop;
    // A product the desktop does not yet have, with stock 7 after the device's own sale of three
    // from the opening 10.
    Value created = product("p1", "new on device", 7, "2026-01-01T10:00:00.000");
    const Value first = payload({}, {created}, {}, {saleEvent("e1", "p1", -3)});
    // A string literal is passed where `answer` takes a `LanPeer`.
    await(desktop.answer("device", batch(first, 0)));
    // The adopted stock already includes the sale, so e1 is not subtracted again; 7, not 4.
    EXPECT_EQ(desktop.stockOf("p1"), 7) << "opening 10, three sold on the device";
    EXPECT_TRUE(desktop.stock.hasLedgerEvent("e1")) << "kept as history";

    // The next push brings the same event again and a new sale, which counts.
    const Value second = payload({}, {created}, {}, {saleEvent("e1", "p1", -3), saleEvent("e2", "p1", -2)});
    // e1 is already in the desktop's ledger and is skipped, while e2 applies: 7 - 2 = 5.
    await(desktop.answer("device", batch(second, 0)));
    EXPECT_EQ(desktop.stockOf("p1"), 5);
}

// Like `batch` but with a chosen `batchCount`. With a count of 2, batch 0 alone leaves the push
// unfinished.
Value batchOf(Value whole, int index, int count) {
    Value::Map m = batch(std::move(whole), index).asMap();
    m.set("batchCount", count);
    return Value(std::move(m));
}

TEST(LocalSyncMergeTest, APushCutShortAfterAdoptingAProductCountsItsSalesOnceWhenSentAgain) {
    Side desktop;
    const std::string key = ProductModel::storageKey(kUid, "c1", "p1");
    // Two devices paired with one run of the desktop's server, the other one first.
    const LanPeer other("other", "run1", 1), device("device", "run1", 2);
    // Opening 10, three sold on the device: the products batch arrives, the ledger batch never does.
    await(desktop.answer(device, batchOf(payload({}, {product("p1", "new", 7, "2026-01-01T10:00:00.000")}), 0, 2)));
    ASSERT_EQ(desktop.stockOf("p1"), 7);
    // Counts the products in the snapshot the desktop would serve to any device for `kUid`.
    const auto snapshotProducts = [&desktop] { return await(desktop.data.desktopSnapshot(kUid))["products"].toList().size(); };
    EXPECT_EQ(snapshotProducts(), 0u) << "no other device may hold it while the push is cut";
    // The desktop sells two meanwhile, and the other device's sale of one comes in.
    await(desktop.stock.adjustStock(ProductModel::fromMap(desktop.stored("p1")), "sold", -2));
    // The other device's push completes in one batch, and its sale applies: 5 - 1 = 4.
    await(desktop.answer(other, batchOf(payload({}, {}, {}, {saleEvent("o1", "p1", -1)}), 0, 1)));
    EXPECT_EQ(desktop.stockOf("p1"), 4) << "another device's sale is no part of the adopted stock";
    // The mark kept under "adoptedProduct_" plus the product key survives another device's
    // completed push.
    EXPECT_TRUE(desktop.device.box(kPendingSyncBox).containsKey("adoptedProduct_" + key)) << "nor its push the device's";
    {
        // The desktop restarts (a fresh merge over the same store, a new run of its server), and
        // the device pairs again and sends its push again after one more sale (7 - 1 = 6), now
        // with both events.
        LocalNestraSyncService data(*desktop.device.engine, [] { return kUid; });
        LocalSyncMerge merge(*desktop.device.engine, desktop.stock, [] { return kUid; });
        LocalDesktopExchange restarted(*desktop.device.engine, merge, data);
        // A new run and a new place, so nothing ties this pairing to the first one except the
        // stored mark.
        const LanPeer again("device, paired again", "run2", 1);
        const Value more = payload({}, {product("p1", "new", 6, "2026-01-01T10:00:00.000")}, {},
                                   {saleEvent("e1", "p1", -3), saleEvent("e2", "p1", -1)});
        // The first batch carries only the products and the second only the ledger, as a split
        // push would.
        await(restarted.answer(again, {batchOf(payload({}, more["products"].toList()), 0, 2), {}}));
        await(restarted.answer(again, {batchOf(payload({}, {}, {}, more["stockLedger"].toList()), 1, 2), {}}));
    }
    // The resent stock 6 already includes e1 and e2, so neither is subtracted. Only the desktop's
    // own -2 and the other device's -1 are applied on top: 6 - 2 - 1 = 3.
    EXPECT_EQ(desktop.stockOf("p1"), 3) << "10 - 3 - 1 on the device, - 2 and - 1 here, each once";
    EXPECT_TRUE(desktop.stock.hasLedgerEvent("e1"));
    EXPECT_TRUE(desktop.stock.hasLedgerEvent("e2"));
    EXPECT_FALSE(desktop.device.box(kPendingSyncBox).containsKey("adoptedProduct_" + key)) << "the push completed";
    // With the mark gone the product is no longer withheld, and the snapshot lists it.
    EXPECT_EQ(snapshotProducts(), 1u);

    // A later sale on the device counts as any other event.
    await(desktop.answer("device", batchOf(payload({}, {}, {}, {saleEvent("e3", "p1", -1)}), 0, 1)));
    // e3 is new and the product is no longer marked, so it is applied like any sale: 3 - 1 = 2.
    EXPECT_EQ(desktop.stockOf("p1"), 2);
}

TEST(LocalSyncMergeTest, ARecordListedTwiceInOnePushMergesAsIfTheyCameOneAfterTheOther) {
    Side desktop;
    // Three times a day apart, with t2 the newest.
    const std::string t0 = "2026-01-01T10:00:00.000", t1 = "2026-01-02T10:00:00.000", t2 = "2026-01-03T10:00:00.000";
    // "known" exists before the push at stock 10 and receives the duplicated sale.
    desktop.device.put(kProductsBox, ProductModel::storageKey(kUid, "c1", "known"), product("known", "Known", 10, t0));
    desktop.device.put(kInvoicesBox, 0, invoice("stored", t0));
    // `newer` is the newest of the three "fresh" listings and is the one expected to stay.
    const Value newer = invoice("fresh", t2, Value::Map{{"customerName", "second"}});
    const Value push = payload(
        {},
        // New here: adopted with the first listing; the second, older, brings only its stock.
        {product("p1", "first", 7, t2), product("p1", "second", 5, t1)},
        {invoice("fresh", t1), newer, invoice("fresh", t0),  // a new sync id, newest listing wins
         invoice("stored", t2, Value::Map{{"n", 2}}), invoice("stored", t1, Value::Map{{"n", 1}})},
        {Value::Map{{"eventId", "h"}, {"userUid", kUid}}, Value::Map{{"eventId", "h"}, {"userUid", kUid}},
         saleEvent("e", "known", -1), saleEvent("e", "known", -1)});
    await(desktop.pushed(push));

    // The name comes from the first listing, which is also the newer one (t2 against t1).
    EXPECT_EQ(desktop.stored("p1")["name"], Value("first"));
    EXPECT_EQ(desktop.stockOf("p1"), 5) << "the device's stock as the later listing has it";
    // 10 - 1 = 9: the second copy of "e" is recognised as already applied.
    EXPECT_EQ(desktop.stockOf("known"), 9) << "a sale listed twice counts once";
    nestra::Box& invoices = desktop.device.box(kInvoicesBox);
    ASSERT_EQ(invoices.length(), 2u) << "one record per sync id";
    // Key 0 keeps the stored invoice's place but now holds its newest listing, the one with `n`
    // equal to 2.
    EXPECT_EQ(invoices.get(0)["n"], Value(2));
    // The new sync id is appended after the existing invoice, at key 1.
    EXPECT_EQ(invoices.get(1), newer);
    size_t historyCopies = 0;
    // The history event is stored under "remote_" followed by its event id, so counting that key
    // counts the copies.
    for (const nestra::StoreKey& key : desktop.device.box(kStockLedgerBox).keys()) historyCopies += key.toString() == "remote_h";
    EXPECT_EQ(historyCopies, 1u);
}

// What the desktop's exchange answers to each kind of request.
TEST(LocalSyncMergeTest, TheExchangeAcceptsABatchAnswersAWholePushWithItsPayloadAndServesSnapshots) {
    Side desktop;
    // A batch is answered with a bare acceptance, not with data.
    const Value accepted = await(desktop.answer("device", batch(payload({}, {product("p1", "n", 4, "2026-01-01T10:00:00.000")}), 0)));
    EXPECT_EQ(json::stringify(accepted), R"({"accepted":true})");
    // A payload without an `operation` is merged as a whole push and answered with the desktop's
    // full payload.
    const Value whole = await(desktop.answer("device", payload({}, {product("p2", "n", 6, "2026-01-01T10:00:00.000")})));
    EXPECT_EQ(whole["uid"], Value(kUid));
    // p1 from the earlier batch plus p2 from this push makes two products.
    EXPECT_EQ(whole["products"].toList().size(), 2u) << "the desktop's payload after the merge: " << json::stringify(whole);
    EXPECT_EQ(desktop.stockOf("p2"), 6);
    // Starting a snapshot hands back an id that the page requests then quote.
    const Value start = await(desktop.answer("device", Value::Map{{"operation", "snapshotStart"}, {"uid", kUid}}));
    EXPECT_TRUE(start["snapshotId"].isString()) << json::stringify(start);
    // A push batch under another uid is refused with an error, which is read as text.
    EXPECT_EQ(errorOf(desktop.answer("device", Value::Map{{"operation", "pushBatch"}, {"uid", "u2"}})),
              "Mobile और Desktop पर अलग User Account Login है।");
}

TEST(LocalSyncMergeTest, ThousandsOfRecordsAreWrittenWholeOnBothSidesAndNeverReported) {
    Side desktop, device;
    // 2500 records per collection, which the test expects to need more than one write call.
    constexpr int kCount = 2500;  // more than one write call takes
    Value::List products, invoices, ledger;
    for (int i = 0; i < kCount; ++i) {
        const std::string n = std::to_string(i);
        products.push_back(product("p" + n, "n", 1, "2026-01-01T10:00:00.000"));
        invoices.push_back(invoice("inv" + n, "2026-01-01T00:00:00.000"));
        // Ledger entries with no `syncEligible` flag, so they are stored as copies and do not
        // change stock.
        ledger.push_back(Value::Map{{"eventId", "h" + n}, {"userUid", kUid}, {"companyId", "c1"}});
    }
    // The desktop's answer after merging is used unchanged as the device's snapshot.
    const Value snapshot = await(desktop.pushed(payload({}, products, invoices, ledger)));
    await(device.merge.applyDesktopSnapshot(snapshot));
    // Queued box events are delivered before the notification counts are read. Only the desktop's
    // `settle` is called; both fixtures run on the same event loop.
    desktop.settle();
    for (Side* side : {&desktop, &device}) {
        EXPECT_EQ(side->device.box(kProductsBox).length(), size_t{kCount});
        EXPECT_EQ(side->device.box(kInvoicesBox).length(), size_t{kCount});
        // The desktop's ledger box holds one entry more than the device's, written while it built
        // its snapshot.
        EXPECT_EQ(side->device.box(kStockLedgerBox).length(), size_t{kCount} + (side == &desktop ? 1 : 0))
            << "the desktop's snapshot also stored its device id";
        // Every write of both merges happened while a merge was applying, so none reached the
        // counters.
        EXPECT_EQ(side->notifications, 0) << "echo of a merge";
    }
    // `getAt` reads by position, so the last invoice written is the last one listed in the push.
    EXPECT_EQ(desktop.device.box(kInvoicesBox).getAt(kCount - 1)["syncId"], Value("inv" + std::to_string(kCount - 1)))
        << "new invoices are added in the order they came";
}

TEST(LocalSyncMergeTest, AnInvoiceSavedHereWhileAMergeRunsIsNotOverwrittenByIt) {
    Side desktop;
    nestra::Box& box = desktop.device.box(kInvoicesBox);
    // 1500 records, which the test expects to take two write calls with a turn of the event loop
    // between them.
    constexpr int kCount = 1500;  // two write calls, a loop turn apart
    Value::List incoming;
    std::vector<std::pair<nestra::StoreKey, Value>> stored;
    for (int i = 0; i < kCount; ++i) {
        const std::string n = std::to_string(i);
        stored.emplace_back(nestra::StoreKey(i), invoice("inv" + n, "2026-01-01T00:00:00.000"));
        // Each incoming copy is a day newer than the stored one, so without the local save below
        // every one would be replaced.
        incoming.push_back(invoice("inv" + n, "2026-01-02T00:00:00.000", Value::Map{{"from", "device"}}));
    }
    // `putAll` is awaited through `testing::task`, so the seed is complete before the watcher
    // below is registered.
    await(testing::task(box.putAll(std::move(stored))));
    // The user saves the last invoice as soon as the merge's first writes land.
    const Value saved = invoice("inv" + std::to_string(kCount - 1), "2026-01-01T00:00:00.000", Value::Map{{"from", "here"}});
    bool savedOnce = false;
    // Fires on the first write of the merge and saves the last invoice locally once; `savedOnce`
    // stops its own put from triggering it again.
    auto watch = box.watch([&](const nestra::BoxEvent&) {
        if (savedOnce) return;
        savedOnce = true;
        // The local save carries the old time, so it stands only because the merge does not
        // overwrite a record changed since it read it, not because it is newer.
        box.put(kCount - 1, saved);
    });
    await(desktop.pushed(payload({}, {}, incoming)));
    desktop.settle();
    ASSERT_TRUE(savedOnce);
    EXPECT_EQ(box.get(kCount - 1), saved) << "the later local save stands";
    // A record written by the merge before the save still took the device's copy.
    EXPECT_EQ(box.get(0)["from"], Value("device"));
}

TEST(LocalSyncMergeTest, ARefusedStockEventIsKeptAsideAndTheRestOfThePushGoesOn) {
    Side desktop;
    desktop.device.put(kProductsBox, ProductModel::storageKey(kUid, "c1", "p1"), product("p1", "Soap", 2, "2026-01-01T10:00:00.000"));
    const Value push = payload({}, {}, {invoice("inv", "2026-01-01T00:00:00.000")},
                               {saleEvent("short", "p1", -5), saleEvent("unknown", "gone", -1), saleEvent("ok", "p1", -1)});
    await(desktop.pushed(push));
    // Only "ok" was applied.
    EXPECT_EQ(desktop.stockOf("p1"), 1);
    EXPECT_EQ(desktop.device.box(kInvoicesBox).length(), 1u) << "the invoices after the refusals are merged";
    const auto refused = desktop.merge.refusedStockEvents(kUid);
    // Two refusals, kept in order: the shortage first, then the unknown product.
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[0].eventId, "short");
    // Only a fixed part of the reason text is searched, and the whole reason is printed on
    // failure.
    EXPECT_NE(refused[0].reason.find("Stock पर्याप्त नहीं"), std::string::npos) << refused[0].reason;
    EXPECT_FALSE(desktop.stock.hasLedgerEvent("short")) << "still applicable later";

    // The cause is fixed on the desktop; the next push applies the event once.
    await(desktop.stock.adjustStock(ProductModel::fromMap(desktop.stored("p1")), "received", 10));
    await(desktop.pushed(push));
    // The first resend applies "short" (11 - 5 = 6) and skips "ok". The second resend finds both
    // in the ledger and changes nothing, so the result stays 6.
    await(desktop.pushed(push));
    EXPECT_EQ(desktop.stockOf("p1"), 6);
    // The refusal of "short" is cleared once it applies; the unknown product is still refused.
    ASSERT_EQ(desktop.merge.refusedStockEvents(kUid).size(), 1u);
    EXPECT_EQ(desktop.merge.refusedStockEvents(kUid)[0].eventId, "unknown");
}

TEST(LocalSyncMergeTest, ADesktopEditSurvivesAStalePushOfTheVersionItSentTheDevice) {
    Side desktop;
    // Companies are stored as one list per user under `companyListKey`.
    desktop.device.put(kCompanyBox, companyListKey(kUid), Value::List{company("c1", "Old Name"), company("c2", "Two")});
    // The device pulls the companies.
    const Value start = await(desktop.answer("device", Value::Map{{"operation", "snapshotStart"}, {"uid", kUid}}));
    // Serving this page records what the device was sent, which the later push is checked against.
    await(desktop.answer("device", Value::Map{{"operation", "snapshotPage"}, {"uid", kUid},
                                                             {"snapshotId", start["snapshotId"]}, {"collection", "companies"},
                                                             {"offset", 0}, {"limit", 100}}));
    // The desktop's user renames c1 after the device pulled it.
    desktop.device.put(kCompanyBox, companyListKey(kUid), Value::List{company("c1", "Desktop Edit"), company("c2", "Two")});

    // The device's push still carries what it was sent, and one edit of its own.
    await(desktop.answer("device", batch(payload({company("c1", "Old Name"), company("c2", "Device Edit")}, {}), 0)));
    const Value list = desktop.device.box(kCompanyBox).get(companyListKey(kUid));
    EXPECT_EQ(list, Value(Value::List{company("c1", "Desktop Edit"), company("c2", "Device Edit")}));
}

// The record with `field` set to null (asNull) or left out.
Value without(const Value& record, const char* field, bool asNull) {
    Value::Map m = record.asMap();
    // `Value()` is null, which the tests treat the same as a left-out field.
    if (asNull) m.set(field, Value());
    else m.remove(field);
    return Value(std::move(m));
}

TEST(LocalSyncMergeTest, RecordsWithoutAnIdOrWithANullOneAreDroppedOnBothSides) {
    Value::Map history = saleEvent("h1", "p1", -1).asMap();
    history.set("syncEligible", false);
    // A history event with the sale's fields but `syncEligible` false, so it is stored and never
    // applied.
    const Value historyEvent(std::move(history));
    Value::List companies{company("c1", "Kept")}, invoices{invoice("kept", "2026-01-01T00:00:00.000")},
        ledger{historyEvent};
    // Each bad record is added twice, once with the field null and once without it.
    for (const bool asNull : {false, true}) {
        companies.push_back(without(company("c9", "No Id"), "id", asNull));
        invoices.push_back(without(invoice("s-no-company", "2026-01-01T00:00:00.000"), "companyId", asNull));
        invoices.push_back(without(invoice("s-no-sync", "2026-01-01T00:00:00.000"), "syncId", asNull));
        ledger.push_back(without(historyEvent, "eventId", asNull));      // kept as history
        ledger.push_back(without(saleEvent("x", "p1", -1), "eventId", asNull));  // applied on a desktop
    }
    for (const bool onDesktop : {true, false}) {
        SCOPED_TRACE(onDesktop ? "desktop merge" : "device apply");
        Side side;
        side.device.put(kProductsBox, ProductModel::storageKey(kUid, "c1", "p1"), product("p1", "Soap", 5, "2026-01-01T10:00:00.000"));
        // A stored company without an id is dropped by the desktop's upsert too.
        side.device.put(kCompanyBox, companyListKey(kUid), Value::List{without(company("c8", "Stored"), "id", false)});
        const Value incoming = payload(companies, {}, invoices, ledger);
        if (onDesktop) await(side.pushed(incoming));
        else await(side.merge.applyDesktopSnapshot(incoming));

        // Only the incoming c1 is left: c9 without an id was dropped, and so was the stored
        // company without one.
        EXPECT_EQ(textForm(side.device.box(kCompanyBox).get(companyListKey(kUid))),
                  textForm(Value(Value::List{company("c1", "Kept")})));
        std::vector<std::string> invoiceSyncIds, ledgerKeys, pendingKeys;
        for (const Value& stored : side.device.box(kInvoicesBox).values()) invoiceSyncIds.push_back(textForm(stored["syncId"]));
        // Only "remote_" keys are gathered, so any other entry of the ledger box is ignored.
        for (const nestra::StoreKey& key : side.device.box(kStockLedgerBox).keys())
            if (key.toString().starts_with("remote_")) ledgerKeys.push_back(key.toString());
        for (const nestra::StoreKey& key : side.device.box(kPendingSyncBox).keys()) pendingKeys.push_back(key.toString());
        EXPECT_EQ(invoiceSyncIds, std::vector<std::string>{"kept"});
        // Only h1 is stored as a history copy; the same event with no id is dropped.
        EXPECT_EQ(ledgerKeys, std::vector<std::string>{"remote_h1"});
        // The pending box is expected to stay empty, so no refusal is stored for the sale without
        // an id.
        EXPECT_EQ(pendingKeys, std::vector<std::string>{}) << "no refusal is kept for an event without an id";
        EXPECT_EQ(side.stockOf("p1"), 5) << "no event without an id changes stock";
    }
}

TEST(LocalSyncMergeTest, WrongUserOrShapeFailsBeforeAnyWrite) {
    struct Case {
        const char* what;
        Value payload;
        bool onDesktop;
        std::string error;
    } cases[] = {
        {"desktop, other user", Value::Map{{"uid", "u2"}, {"companies", Value::List{}}, {"products", Value::List{}}}, true,
         "Desktop Sync User Account match नहीं हुआ।"},
        {"desktop, no companies", Value::Map{{"uid", kUid}, {"products", Value::List{}}}, true, "Sync Data सही format में नहीं है।"},
        {"desktop, invoices not a list", Value::Map{{"uid", kUid}, {"companies", Value::List{}}, {"products", Value::List{}}, {"invoices", 1}},
         true, "Sync Data सही format में नहीं है।"},
        {"device, other user", payload({company("c1", "x")}, {}), false, ""},
    };
    // The device case is filled in after the array: its payload has uid u2 and no products list,
    // and it gets its own message.
    cases[3].payload = Value::Map{{"uid", "u2"}, {"companies", Value::List{company("c1", "x")}}};
    cases[3].error = "Desktop response में User UID match नहीं हुआ।";
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        Side side;
        // `errorOf` awaits the task and returns its error message, so every case here expects one.
        const std::string error = c.onDesktop ? errorOf(side.pushed(c.payload))
                                              : errorOf(side.merge.applyDesktopSnapshot(c.payload));
        EXPECT_EQ(error, c.error);
        // No company was written, so each check failed before the merge wrote anything.
        EXPECT_EQ(side.device.box(kCompanyBox).length(), 0u);
        // The apply depth is back at zero after a failure, so later local writes are reported
        // again.
        EXPECT_EQ(side.merge.remoteApplyDepth(), 0);
    }
}

TEST(LocalSyncMergeTest, AMergesWritesAreNotReportedButLocalChangesAre) {
    Side side;
    Value::List products;
    for (int i = 0; i < 10; ++i)
        products.push_back(product("p" + std::to_string(i), "n", 1, "2026-01-01T10:00:00.000"));
    // One merge writes a company, ten products, an invoice and a history copy, with none of it
    // reported.
    await(side.pushed(payload({company("c1", "A")}, products, {invoice("i", "2026-01-01T00:00:00.000")},
                                                 {Value::Map{{"eventId", "h1"}, {"userUid", kUid}}})));
    side.settle();
    EXPECT_EQ(side.notifications, 0) << "echo of a merge";

    struct Step {
        const char* what;
        std::function<void(testing::Device&)> write;
        int notifications;
    } steps[] = {
        {"company list saved", [](auto& d) { d.put(kCompanyBox, companyListKey(kUid), Value::List{}); }, 1},
        {"other key of companyBox", [](auto& d) { d.put(kCompanyBox, "settings", 1); }, 0},
        {"product removed", [](auto& d) { await(testing::task(d.box(kProductsBox).deleteKey(ProductModel::storageKey(kUid, "c1", "p1")))); }, 1},
        {"invoice marked deleted", [](auto& d) { d.put(kInvoicesBox, 0, invoice("i", "x", Value::Map{{"isDeleted", true}})); }, 1},
        {"invoice removed", [](auto& d) { await(testing::task(d.box(kInvoicesBox).deleteKey(0))); }, 0},
        {"remote ledger copy", [](auto& d) { d.put(kStockLedgerBox, "r", Value::Map{{"syncOrigin", "remote"}}); }, 0},
        {"history copy written outside a merge", [](auto& d) { d.put(kStockLedgerBox, "h", Value::Map{{"syncOrigin", "desktop"}}); }, 1},
        {"device id entry", [](auto& d) { d.put(kStockLedgerBox, "_quorvane_sync_device_id", Value::Map{}); }, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        side.notifications = 0;
        step.write(side.device);
        side.settle();
        EXPECT_EQ(side.notifications, step.notifications);
    }

    // After `stopWatching`, neither the counting callback from the constructor nor the newly given
    // no-op one is called.
    side.watchers.startWatching([] {});
    side.watchers.stopWatching();
    side.notifications = 0;
    side.device.put(kCompanyBox, companyListKey(kUid), Value::List{company("c9", "after stop")});
    side.settle();
    EXPECT_EQ(side.notifications, 0);
}

TEST(LocalSyncMergeTest, TwoDevicesSyncingRepeatedlyConvergeAndThenStayQuiet) {
    Side desktop, device;
    desktop.device.put(kCompanyBox, companyListKey(kUid), Value::List{company("c1", "Desk")});
    // The desktop's p1 has stock 8 and the older time, the device's p1 stock 3 and the newer time,
    // and p2 exists only on the device.
    desktop.device.put(kProductsBox, ProductModel::storageKey(kUid, "c1", "p1"), product("p1", "desk", 8, "2026-01-01T10:00:00.000"));
    device.device.put(kProductsBox, ProductModel::storageKey(kUid, "c1", "p1"), product("p1", "device", 3, "2026-01-02T10:00:00.000"));
    device.device.put(kProductsBox, ProductModel::storageKey(kUid, "c1", "p2"), product("p2", "only device", 4, "2026-01-01T10:00:00.000"));
    device.device.put(kInvoicesBox, 0, invoice("i1", "2026-01-01T00:00:00.000"));
    // The device sells one of p2, 4 - 1 = 3, and that sale must reach the desktop exactly once.
    await(device.stock.adjustStock(ProductModel::fromMap(device.stored("p2")), "sold", -1));

    int runs = 0;
    // At most five rounds of push, answer and apply. The loop stops when both snapshots are equal,
    // or when a later round raised no notification on either side.
    for (; runs < 5; ++runs) {
        desktop.notifications = device.notifications = 0;
        const Value mine = await(device.data.buildMobileChanges());
        const Value answer = await(desktop.answer("device", mine));
        await(device.merge.applyDesktopSnapshot(answer));
        desktop.settle();
        if (await(desktop.data.desktopSnapshot(kUid)) == await(device.data.desktopSnapshot(kUid)) ||
            (runs > 0 && desktop.notifications + device.notifications == 0))
            break;
    }
    // Convergence is expected within the first two rounds.
    EXPECT_LE(runs, 2);
    EXPECT_EQ(desktop.stockOf("p1"), 8) << "the desktop's stock stands";
    // The device's newer master data wins the name, while the desktop keeps its own stock.
    EXPECT_EQ(textForm(desktop.stored("p1")["name"]), "device");
    // The product is adopted at the device's stock, which already includes the sale, so it is
    // counted once.
    EXPECT_EQ(desktop.stockOf("p2"), 3) << "the adjustment counted once";
    EXPECT_EQ(device.stockOf("p1"), 8);
    EXPECT_EQ(device.device.box(kCompanyBox).get(companyListKey(kUid)), desktop.device.box(kCompanyBox).get(companyListKey(kUid)));

    // A repeated sync writes nothing on either side.
    size_t desktopLedger = desktop.device.box(kStockLedgerBox).length(), deviceLedger = device.device.box(kStockLedgerBox).length();
    desktop.notifications = device.notifications = 0;
    // Extra watchers on the product boxes count every write, including writes made inside a merge
    // that the box watchers would not report.
    nestra::Subscription anyDesktop = desktop.device.box(kProductsBox).watch([&](const nestra::BoxEvent&) { ++desktop.notifications; });
    nestra::Subscription anyDevice = device.device.box(kProductsBox).watch([&](const nestra::BoxEvent&) { ++device.notifications; });
    // One more full round after convergence.
    await(device.merge.applyDesktopSnapshot(await(desktop.answer("device", await(device.data.buildMobileChanges())))));
    desktop.settle();
    EXPECT_EQ(desktop.notifications + device.notifications, 0);
    EXPECT_EQ(desktop.device.box(kStockLedgerBox).length(), desktopLedger);
    EXPECT_EQ(device.device.box(kStockLedgerBox).length(), deviceLedger);
}

// A pairing of a device whose app starts now: a new run of pairings, so its place says nothing.
const LanPeer kPairedAgain("paired again", "run9", 1);

// The marks stored in "pendingSyncBox".
std::vector<Value> marksOf(Side& side) {
    std::vector<Value> marks;
    for (const nestra::StoreKey& key : side.device.box(kPendingSyncBox).keys())
        if (key.toString().starts_with("adoptedProduct_")) marks.push_back(side.device.box(kPendingSyncBox).get(key));
    return marks;
}

// Marks written before pairings had a place: their pairing is gone, so a kept one counts for the
// next device that carries its product; one whose product moved since is removed, as the version
// that wrote it would never have used it again, and so is one whose hold ended long ago.
TEST(LocalSyncMergeTest, MarksOfAnEarlierVersionAreKeptWhileTheirProductHasNotMovedSince) {
    const std::string key = ProductModel::storageKey(kUid, "c1", "p1");
    // A mark with an adopted stock of 7 for p1 under this user. Its `peer` is taken as given.
    const Value oldMark = Value::Map{{"peer", "0123456789abcdef"}, {"userUid", kUid}, {"productKey", key},
                                     {"adoptedStock", 7.0}, {"adoptedAt", "2026-01-05T10:00:00.000"}};
    // Builds a ledger entry for p1 that is never applied, with an optional `syncOrigin`; an empty
    // origin leaves the field out.
    const auto event = [](const char* id, const char* origin, double change) {
        Value::Map e = saleEvent(id, "p1", change).asMap();
        e.set("syncEligible", false);
        if (*origin) e.set("syncOrigin", origin);
        return Value(std::move(e));
    };
    struct Case {
        const char* what;
        double stock;  // of p1 now; negative: p1 is not stored
        std::vector<std::pair<std::string, Value>> ledger;
        bool kept;
        // Each case is read an hour after the adoption unless it gives its own time.
        const char* now = "2026-01-05T11:00:00.000";  // an hour after the adoption
    };
    // A mark is kept only while p1 still holds the adopted 7 and only history copies of the
    // device's own events have been logged since. Any local event, even a sale bought back to 7,
    // another device's applied sale, a removed product, or a mark adopted a day before now removes
    // it.
    const Case cases[] = {
        {"not moved since", 7, {}, true},
        {"the device's events kept as history", 7, {{"remote_e1", event("e1", "desktop", -3)}}, true},
        {"sold here since", 5, {{"stock_1", event("stock_1", "", -2)}}, false},
        {"sold here and bought back", 7, {{"stock_1", event("stock_1", "", -2)}, {"stock_2", event("stock_2", "", 2)}}, false},
        {"another device's sale applied since", 6, {{"remote_o1", event("o1", "remote", -1)}}, false},
        {"the product removed", -1, {}, false},
        {"adopted a day ago", 7, {}, false, "2026-01-06T10:00:00.000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fake clock fixes the current time for this case, so the age of the mark is known.
        const clock::FakeClock clock(*parseIsoDateTime(c.now));
        Side desktop;
        if (c.stock >= 0) desktop.device.put(kProductsBox, key, product("p1", "new", c.stock, "2026-01-01T10:00:00.000"));
        for (const auto& [at, e] : c.ledger) desktop.device.put(kStockLedgerBox, at, e);
        desktop.device.put(kPendingSyncBox, "adoptedProduct_" + key, oldMark);
        // Read at the first exchange: here another device's push of nothing.
        await(desktop.answer(LanPeer("other", "run9", 1), batchOf(payload({}, {}), 0, 1)));
        const std::vector<Value> marks = marksOf(desktop);
        ASSERT_EQ(marks.size(), c.kept ? 1u : 0u);
        // A removed mark leaves nothing to check for the resend.
        if (!c.kept) continue;
        EXPECT_EQ(marks[0]["adoptedStock"], Value(7.0));

        // Its device sends the push again after one more sale, from a pairing of its own.
        await(desktop.answer(kPairedAgain, batchOf(payload({}, {product("p1", "new", 6, "2026-01-01T10:00:00.000")}), 0, 2)));
        await(desktop.answer(kPairedAgain, batchOf(payload({}, {}, {}, {saleEvent("e1", "p1", -3), saleEvent("e2", "p1", -1)}), 1, 2)));
        // The resent stock already includes e1 and e2, so 6 is stored with neither applied again.
        EXPECT_EQ(desktop.stockOf("p1"), 6) << "10 - 3 - 1, each once";
        EXPECT_TRUE(marksOf(desktop).empty());
    }
}

// A product whose key is too long for the plain key of its mark is marked all the same.
TEST(LocalSyncMergeTest, AProductWithALongKeyIsMarkedWithheldAndCountedOnceWhenItsPushIsSentAgain) {
    Side desktop;
    // 240 characters, which gives a storage key that is storable on its own but, per the test's
    // comment, too long once made into a mark's plain key.
    const std::string id(240, 'q');
    ASSERT_TRUE(nestra::StoreKey(ProductModel::storageKey(kUid, "c1", id)).isStorable());
    await(desktop.answer("device", batchOf(payload({}, {product(id, "long", 7, "2026-01-01T10:00:00.000")}), 0, 2)));
    // The product is marked anyway.
    ASSERT_EQ(marksOf(desktop).size(), 1u);
    // A marked product is withheld from the snapshot.
    EXPECT_TRUE(await(desktop.data.desktopSnapshot(kUid))["products"].toList().empty());
    await(desktop.answer(kPairedAgain, batchOf(payload({}, {product(id, "long", 7, "2026-01-01T10:00:00.000")}), 0, 2)));
    await(desktop.answer(kPairedAgain, batchOf(payload({}, {}, {}, {saleEvent("e1", id, -3)}), 1, 2)));
    // The resend carries 7, which already includes the sale of three, so e1 is not applied.
    EXPECT_EQ(desktop.stockOf(id), 7) << "the sale counted once";
    EXPECT_TRUE(marksOf(desktop).empty());
    // Once the mark is released the product is served again.
    EXPECT_EQ(await(desktop.data.desktopSnapshot(kUid))["products"].toList().size(), 1u);
}

// Thousands of products adopted by one push cut short: all marked, and all let go when the push
// is complete.
TEST(LocalSyncMergeTest, ThousandsOfMarksGoWithThePushThatCompletes) {
    Side desktop;
    constexpr int kCount = 2500;  // more than one write call takes
    Value::List products;
    // 2500 new products, so the marks written for them need more than one write call.
    for (int i = 0; i < kCount; ++i) products.push_back(product("p" + std::to_string(i), "n", 1, "2026-01-01T10:00:00.000"));
    // Batch 0 of 2 only, so every product is adopted and marked.
    await(desktop.answer("device", batchOf(payload({}, products), 0, 2)));
    ASSERT_EQ(marksOf(desktop).size(), size_t{kCount});
    await(desktop.answer(kPairedAgain, batchOf(payload({}, products), 0, 2)));
    // The second batch is empty but completes the push, which releases every mark.
    await(desktop.answer(kPairedAgain, batchOf(payload({}, {}, {}, {}), 1, 2)));
    EXPECT_TRUE(marksOf(desktop).empty());
    EXPECT_EQ(await(desktop.data.desktopSnapshot(kUid))["products"].toList().size(), size_t{kCount});
}

// The desktop's companies as a device pulls them.
void sendCompanies(Side& desktop, const LanPeer& to) {
    // Starting a snapshot and serving its companies page records what this peer was sent. A limit
    // of 100 covers every list these tests store.
    const Value start = await(desktop.answer(to, Value::Map{{"operation", "snapshotStart"}, {"uid", kUid}}));
    await(desktop.answer(to, Value::Map{{"operation", "snapshotPage"}, {"uid", kUid},
                                                       {"snapshotId", start["snapshotId"]}, {"collection", "companies"},
                                                       {"offset", 0}, {"limit", 100}}));
}

// Device A was sent the first version; the desktop's user changed it and device B, sent the
// second, changed it again. A's stale copy is a version the desktop sent: the latest edit stands.
TEST(LocalSyncMergeTest, AStaleCopyOfAnyVersionTheDesktopSentLeavesALaterEditStanding) {
    Side desktop;
    const LanPeer a("a", "run1", 1), b("b", "run1", 2);
    const std::string key = companyListKey(kUid);
    // Pushes one company as a complete single-batch push from the given peer.
    const auto push = [&](const LanPeer& from, const Value& company) {
        await(desktop.answer(from, batch(payload({company}, {}), 0)));
    };
    desktop.device.put(kCompanyBox, key, Value::List{company("c1", "First")});
    sendCompanies(desktop, a);
    desktop.device.put(kCompanyBox, key, Value::List{company("c1", "Second")});
    sendCompanies(desktop, b);
    // B edits the copy it was sent, so the edit stands.
    push(b, company("c1", "Third, edited on B"));
    // "First" matches a version sent to A, so it is stale and B's edit stays.
    push(a, company("c1", "First"));
    EXPECT_EQ(desktop.device.box(kCompanyBox).get(key), Value(Value::List{company("c1", "Third, edited on B")}));
    // An edit that matches no sent version counts as A's own edit and wins.
    push(a, company("c1", "Fourth, edited on A"));
    EXPECT_EQ(desktop.device.box(kCompanyBox).get(key), Value(Value::List{company("c1", "Fourth, edited on A")}));

    // What is kept stays small: the latest versions of the companies the user still has.
    for (int i = 0; i < 70; ++i) {
        desktop.device.put(kCompanyBox, key, Value::List{company("c1", "v" + std::to_string(i))});
        sendCompanies(desktop, a);
    }
    desktop.device.put(kCompanyBox, key, Value::List{company("c2", "Another")});
    sendCompanies(desktop, a);
    // The sent versions are kept per user in the pending box, grouped by company id.
    const Value versions = desktop.device.box(kPendingSyncBox).get("sentCompanies_" + kUid)["versions"];
    ASSERT_TRUE(versions.isMap());
    // Versions of c1 are dropped once the user no longer has c1, so the 70 versions of c1 do not
    // pile up.
    EXPECT_EQ(versions.asMap().size(), 1u) << "c1 is no longer kept";
    // c2 was sent once, so one version of it is kept.
    EXPECT_EQ(versions["c2"].toList().size(), 1u);
}

}  // namespace
}  // namespace quorvane
