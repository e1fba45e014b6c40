/*
 * Drives StockService through invoice confirmation, invoice edits, cancellation, manual
 * adjustment, single and batched remote ledger events, and ledger listing, checking stock, ledger
 * events and returned values. Each test seeds products through the fixture's putProduct, runs the
 * service with await, or with errorOf when a failure is expected, and then reads the products and
 * ledger boxes through stockOf, events() and entries(). Fault injection through fs->inject fails a
 * chosen file operation, and the tests compare box contents before and after to show that every
 * write was undone. The concurrency tests start several service coroutines before awaiting any of
 * them, which shows that operations run one after another in the order they were started.
 */
#include "services/stock/stock_service.h"

#include <cctype>
#include <cmath>
#include <coroutine>
#include <limits>
#include <map>
#include <ostream>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <QTest>
#include <gtest/gtest.h>

#include "core/service_fixture.h"
#include "support/gate.h"
#include "models/box_names.h"
#include "models/invoice_item.h"
#include "services/stock/product_service.h"
#include "util/clock.h"
#include "util/date_time.h"
#include "util/errors.h"
#include "util/number_text.h"
#include "util/secure_random.h"

namespace quorvane {
namespace {

using nestra::Value;
using testing::await;
using testing::Entries;
using testing::errorOf;
using testing::lines;

// Given to clock::FakeClock so that created sync ids and event dates come out fixed; the expected
// "inv_1709627829000000_" prefix and the date strings below are written against it.
constexpr int64_t kNow = 1709627829000000;  // 2024-03-05T14:07:09 local

class StockServiceTest : public testing::ServiceTest {};

// A case's name as a test name: its letters and digits.
template <class Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    // Keeps only letters and digits, because gtest accepts only alphanumeric or underscore
    // parameter names; for example "A raised, text quantities" becomes "Araisedtextquantities".
    // The cast to unsigned char keeps std::isalnum defined for bytes above 127.
    std::string out;
    for (const char ch : std::string(info.param.name))
        if (std::isalnum(static_cast<unsigned char>(ch))) out += ch;
    return out;
}

// The fields of a ledger event that these tests compare. The defaulted == compares every member in
// order, and operator<< prints a mismatch such as {A invoice_sale 'Final Invoice stock deduction'
// ref=inv_1 10-5=5}; a change of 2 prints as "+2".
struct EventSummary {
    std::string productId, type, reason, referenceId;
    double oldStock, change, newStock;
    friend bool operator==(const EventSummary&, const EventSummary&) = default;
    friend std::ostream& operator<<(std::ostream& o, const EventSummary& e) {
        return o << "{" << e.productId << " " << e.type << " '" << e.reason << "' ref=" << e.referenceId << " "
                 << e.oldStock << (e.change >= 0 ? "+" : "") << e.change << "=" << e.newStock << "}";
    }
};

std::vector<EventSummary> summaries(const std::vector<Value>& events) {
    std::vector<EventSummary> out;
    for (const auto& e : events) {
        out.push_back({e["productId"].asString(), e["type"].asString(), e["reason"].asString(),
                       e["referenceId"].asString(), e["oldStock"].asDouble(), e["change"].asDouble(),
                       e["newStock"].asDouble()});
    }
    return out;
}

// Events sorted by product id, so that checks do not depend on the random part of their keys.
std::vector<EventSummary> byProduct(std::vector<EventSummary> s) {
    // std::sort is not stable, so events of the same product would come out in no set order;
    // callers use this only where each product has one event, and use sorted() where they do not.
    std::sort(s.begin(), s.end(), [](const auto& a, const auto& b) { return a.productId < b.productId; });
    return s;
}

// Events in a fixed order of all their fields, for comparing sets of them.
std::vector<EventSummary> sorted(std::vector<EventSummary> s) {
    // std::tie builds a tuple of references, so < compares the fields lexicographically in this
    // order; two events differing in any field get a fixed relative order.
    const auto fields = [](const EventSummary& e) {
        return std::tie(e.productId, e.type, e.reason, e.referenceId, e.oldStock, e.change, e.newStock);
    };
    std::sort(s.begin(), s.end(), [&](const auto& a, const auto& b) { return fields(a) < fields(b); });
    return s;
}

std::vector<std::string> keysOf(const Value& map) {
    std::vector<std::string> keys;
    // Keys come in the map's iteration order, which lets
    // AdjustStockWritesTheProductAndAManualEvent check the order in which an event's fields are
    // stored.
    for (const auto& [k, v] : map.asMap()) keys.push_back(k.asString());
    return keys;
}

using quorvane::testing::Gate;

TEST(CreateSyncId, PrefixMicrosAndSixteenHexDigits) {
    const std::regex form("stock_([0-9]+)_[0-9a-f]{16}");
    std::set<std::string> seen;
    // Two hundred ids made in a row must all match the form and all be distinct, so the random hex
    // part has to separate ids made within the same microsecond.
    for (int i = 0; i < 200; ++i) {
        const std::string id = StockService::createSyncId("stock");
        std::smatch m;
        ASSERT_TRUE(std::regex_match(id, m, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
    clock::FakeClock clock(kNow);
    // rfind with position 0 tests for a prefix; under the fake clock, the digits after the prefix
    // are the clock's microseconds.
    EXPECT_EQ(StockService::createSyncId("inv").rfind("inv_1709627829000000_", 0), 0u);
}

TEST_F(StockServiceTest, FinalConfirmationDeductsAggregatedLinesAndWritesOneEventPerProduct) {
    putProduct("A", "Soap", 10);
    putProduct("B", "Oil", 1);
    std::vector<AppliedStockItem> persisted;
    int persistCalls = 0;
    // Lines are grouped by their product id after trimming: "A" with qty 2 and " A " with qty 3
    // make one deduction of 5. Lines whose productId is null or blank are skipped, so the zero
    // quantity of "Note" is not refused.
    const auto items = lines(R"([
        {"itemName":"Soap","qty":2,"productId":"A"},
        {"itemName":"Soap","qty":3,"productId":" A "},
        {"itemName":"Oil","qty":1,"productId":"B"},
        {"itemName":"Labour","qty":4,"productId":null},
        {"itemName":"Note","qty":0,"productId":"  "}])");
    // The empty previous-lines list makes this a first confirmation, so every listed quantity is
    // deducted.
    const auto result = await(stockService->syncInvoiceStock(
        "c1", "u1", "inv_1", {}, items, [&](std::vector<AppliedStockItem> applied) -> QCoro::Task<void> {
            persisted = applied;
            ++persistCalls;
            co_return;
        }));
    // The returned list and the list handed to the callback match, and the callback runs once. B
    // going from 1 to 0 shows that a deduction down to exactly zero is allowed.
    const std::vector<AppliedStockItem> expected{{"A", 5.0}, {"B", 1.0}};
    EXPECT_EQ(result, expected);
    EXPECT_EQ(persisted, expected);
    EXPECT_EQ(persistCalls, 1);
    EXPECT_EQ(stockOf("A"), 5);
    EXPECT_EQ(stockOf("B"), 0);
    EXPECT_EQ(byProduct(summaries(events())),
              (std::vector<EventSummary>{
                  {"A", "invoice_sale", "Final Invoice stock deduction", "inv_1", 10, -5, 5},
                  {"B", "invoice_sale", "Final Invoice stock deduction", "inv_1", 1, -1, 0},
              }));
    // Each event is stored under its own id, which equals its eventId, starts with "stock_" and is
    // marked syncEligible; productName is copied from the stored product.
    for (const auto& e : events()) {
        EXPECT_EQ(e["id"], e["eventId"]);
        EXPECT_EQ(e["id"].asString().rfind("stock_", 0), 0u);
        EXPECT_TRUE(ledger->containsKey(e["id"].asString()));
        EXPECT_EQ(e["syncEligible"], Value(true));
        EXPECT_EQ(e["productName"].asString(), e["productId"].asString() == "A" ? "Soap" : "Oil");
    }
    // Invoice lines as the estimate form writes them work the same way.
    const InvoiceItem line{.itemName = "Soap", .qty = 1, .price = 5, .productId = "A"};
    // A line built with InvoiceItem::toMap is read like the parsed JSON lines: Soap goes from 5 to
    // 4. No callback is passed here.
    await(stockService->syncInvoiceStock("c1", "u1", "inv_2", {}, {line.toMap()}));
    EXPECT_EQ(stockOf("A"), 4);
}

TEST_F(StockServiceTest, LedgerEventKeysInOrderAndStockWritesLeaveUpdatedAt) {
    clock::FakeClock clock(kNow);
    const ProductModel before = putProduct("A", "Soap", 10);
    await(stockService->syncInvoiceStock("c1", "u1", "inv_1", {}, lines(R"([{"productId":"A","qty":2}])")));
    const auto evs = events();
    ASSERT_EQ(evs.size(), 1u);
    const std::string id = evs[0]["id"].asString();
    // Comparing the stringified event also pins the order of its keys, and the date is the fake
    // clock's local time with milliseconds.
    EXPECT_EQ(json::stringify(evs[0]),
              R"({"id":")" + id + R"(","eventId":")" + id +
                  R"(","syncEligible":true,"userUid":"u1","companyId":"c1","productId":"A","productName":"Soap",)"
                  R"("type":"invoice_sale","reason":"Final Invoice stock deduction","referenceId":"inv_1",)"
                  R"("oldStock":10.0,"change":-2.0,"newStock":8.0,"date":"2024-03-05T14:07:09.000"})");
    // The stored product must equal the seeded one with only currentStock changed, which shows
    // that a stock write leaves updatedAt and every other field as they were.
    ProductModel expected = before;
    expected.currentStock = 8;
    EXPECT_EQ(ProductModel::fromMap(products->get("u1_c1_A")), expected);  // updatedAt untouched
}

// One edit of an already confirmed invoice: the previous and next line lists, the expected events
// sorted by product, the expected applied list, and the final stock of A and B, which start at 10
// and 3.
struct InvoiceEdit {
    const char* name;
    const char* previous;
    const char* next;
    std::vector<EventSummary> events;
    std::vector<AppliedStockItem> result;
    double stockA, stockB;
};

// Lets gtest print a failing parameter by its name rather than as raw bytes.
void PrintTo(const InvoiceEdit& c, std::ostream* os) { *os << c.name; }

// Only the difference between the lists moves stock. "unchanged": 5.0 against 5 is equal, so there
// are no events, yet the result still lists A 5. "A reduced": 5 to 3 returns 2, so 10+2=12. "A
// removed": all 5 return (15) and B's new 1 is sold (3-1=2). Text quantities "5" to "7.5" deduct
// 2.5, so 10-2.5=7.5.
const InvoiceEdit kInvoiceEdits[] = {
    {"unchanged", R"([{"productId":"A","qty":5.0}])", R"([{"productId":"A","qty":5}])", {}, {{"A", 5}}, 10, 3},
    {"A reduced",
     R"([{"productId":"A","qty":5.0}])",
     R"([{"productId":"A","qty":3}])",
     {{"A", "invoice_edit_return", "Final Invoice quantity reduced", "inv_1", 10, 2, 12}},
     {{"A", 3}},
     12,
     3},
    {"A removed",
     R"([{"productId":"A","qty":5.0}])",
     R"([{"productId":"B","qty":1}])",
     {{"A", "invoice_edit_return", "Final Invoice quantity reduced", "inv_1", 10, 5, 15},
      {"B", "invoice_sale", "Final Invoice stock deduction", "inv_1", 3, -1, 2}},
     {{"B", 1}},
     15,
     2},
    {"A raised, text quantities",
     R"([{"productId":"A","qty":"5"}])",
     R"([{"productId":"A","qty":"7.5"}])",
     {{"A", "invoice_sale", "Final Invoice stock deduction", "inv_1", 10, -2.5, 7.5}},
     {{"A", 7.5}},
     7.5,
     3},
};

class InvoiceEditTest : public StockServiceTest, public ::testing::WithParamInterface<InvoiceEdit> {};

TEST_P(InvoiceEditTest, EditsOfAFinalInvoiceMoveOnlyTheDifference) {
    const InvoiceEdit& c = GetParam();
    putProduct("A", "Soap", 10);
    putProduct("B", "Oil", 3);
    std::vector<AppliedStockItem> persisted;
    const auto result = await(stockService->syncInvoiceStock(
        "c1", "u1", "inv_1", lines(c.previous), lines(c.next),
        [&](std::vector<AppliedStockItem> applied) -> QCoro::Task<void> {
            persisted = applied;
            co_return;
        }));
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(persisted, c.result);  // called even when nothing changed
    EXPECT_EQ(byProduct(summaries(events())), c.events);
    EXPECT_EQ(stockOf("A"), c.stockA);
    EXPECT_EQ(stockOf("B"), c.stockB);
}

INSTANTIATE_TEST_SUITE_P(Edits, InvoiceEditTest, ::testing::ValuesIn(kInvoiceEdits), caseName<InvoiceEdit>);

TEST_F(StockServiceTest, FailedChecksWriteNothing) {
    putProduct("A", "Soap", 4);
    putProduct("B", "Oil", 1);
    // X is stored with currentStock as the text "1", so reading it as a product fails; the last
    // case expects that error and not a stock refusal.
    Value::Map broken = putProduct("X", "Broken", 1).toMap().asMap();
    broken.set("currentStock", Value("1"));
    await(testing::task(products->put("u1_c1_X", Value(broken))));
    const struct {
        const char* name;
        std::string companyId, uid, syncId;
        const char* previous;
        const char* next;
        const char* expected;
    } cases[] = {
        {"stock short", "c1", "u1", "inv_1", "[]", R"([{"productId":"A","qty":5},{"productId":"B","qty":1}])",
         "Product \"Soap\" का Stock पर्याप्त नहीं है। Available: 4.0, Required: 5.0"},
        {"stock short after an edit", "c1", "u1", "inv_1", R"([{"productId":"A","qty":1}])",
         R"([{"productId":"A","qty":6}])", "Product \"Soap\" का Stock पर्याप्त नहीं है। Available: 4.0, Required: 5.0"},
        {"unknown product", "c1", "u1", "inv_1", "[]", R"([{"productId":"B","qty":1},{"productId":"Z","qty":1}])",
         "Product नहीं मिला (ID: Z)। Stock Update नहीं किया गया।"},
        {"other company", "c2", "u1", "inv_1", "[]", R"([{"productId":"A","qty":1}])",
         "Product नहीं मिला (ID: A)। Stock Update नहीं किया गया।"},
        {"zero quantity", "c1", "u1", "inv_1", "[]", R"([{"productId":"A","qty":0}])", "Product की Quantity सही नहीं है।"},
        {"negative quantity", "c1", "u1", "inv_1", R"([{"productId":"A","qty":-1}])", "[]",
         "Product की Quantity सही नहीं है।"},
        {"missing quantity", "c1", "u1", "inv_1", "[]", R"([{"productId":"A"}])", "Product की Quantity सही नहीं है।"},
        {"NaN quantity", "c1", "u1", "inv_1", "[]", R"([{"productId":"A","qty":"NaN"}])",
         "Product की Quantity सही नहीं है।"},
        {"infinite quantity", "c1", "u1", "inv_1", "[]", R"([{"productId":"A","qty":"1e999"}])",
         "Product की Quantity सही नहीं है।"},
        {"no invoice id", "c1", "u1", "  ", "[]", R"([{"productId":"A","qty":1}])",
         "Invoice या Company की जानकारी अधूरी है।"},
        {"no user", "c1", "", "inv_1", "[]", "[]", "Invoice या Company की जानकारी अधूरी है।"},
        {"no company", " ", "u1", "inv_1", "[]", "[]", "Invoice या Company की जानकारी अधूरी है।"},
        {"unreadable product", "c1", "u1", "inv_1", "[]", R"([{"productId":"B","qty":1},{"productId":"X","qty":1}])",
         "Product field \"currentStock\" is String, not a number"},
    };
    // Taken once before the loop: each case must leave the products exactly as seeded, the ledger
    // empty and the callback uncalled, so every case also starts from the same stock.
    const Entries productsBefore = entries(products);
    for (const auto& c : cases) {
        bool persisted = false;
        const std::string error = errorOf(stockService->syncInvoiceStock(
            c.companyId, c.uid, c.syncId, lines(c.previous), lines(c.next),
            [&](std::vector<AppliedStockItem>) -> QCoro::Task<void> {
                persisted = true;
                co_return;
            }));
        EXPECT_EQ(error, c.expected) << c.name;
        EXPECT_FALSE(persisted) << c.name;
        EXPECT_EQ(entries(products), productsBefore) << c.name;
        EXPECT_EQ(ledger->length(), 0u) << c.name;
    }
}

// Which write fails, and how the failure shows. The products and the events are written with one
// write each, issued together; either may fail on its write or on its file's sync.
struct FailurePoint {
    const char* name;
    // A null box means no store fault is injected; the caller's callback throws instead.
    const char* box;  // nullptr: the caller's callback fails
    nestra::FaultOp op;
    // The expected start of the error text: store faults surface with the "NestraError: " prefix,
    // and the callback's own message comes through as it is.
    const char* errorStart;
};

void PrintTo(const FailurePoint& point, std::ostream* os) { *os << point.name; }

// Both store boxes, each failing on either its write or its sync, plus the callback: five points,
// each run against confirmation and against cancellation.
const FailurePoint kFailurePoints[] = {
    {"products write", "productsbox", nestra::FaultOp::Write, "NestraError: "},
    {"products sync", "productsbox", nestra::FaultOp::Sync, "NestraError: "},
    {"events write", "stockledgerbox", nestra::FaultOp::Write, "NestraError: "},
    {"events sync", "stockledgerbox", nestra::FaultOp::Sync, "NestraError: "},
    {"caller's callback", nullptr, nestra::FaultOp::Write, "invoice write failed"},
};

class RollbackTest : public StockServiceTest, public ::testing::WithParamInterface<FailurePoint> {};
INSTANTIATE_TEST_SUITE_P(FailurePoints, RollbackTest, ::testing::ValuesIn(kFailurePoints), caseName<FailurePoint>);

TEST_P(RollbackTest, ConfirmationRollsBackEveryWriteWhateverFails) {
    const FailurePoint& point = GetParam();
    putProduct("A", "Soap", 10);
    putProduct("B", "Oil", 4);
    const Entries productsBefore = entries(products);
    // Fails the first operation of the chosen kind on that box's file with EIO; with no box, the
    // callback at the end throws instead.
    if (point.box) fs->inject({point.op, 1, EIO, 0, false, fileSuffix(point.box)});
    const std::string error = errorOf(stockService->syncInvoiceStock(
        "c1", "u1", "inv_1", {}, lines(R"([{"productId":"A","qty":2},{"productId":"B","qty":3}])"),
        [&](std::vector<AppliedStockItem>) -> QCoro::Task<void> {
            if (!point.box) throw AppError("invoice write failed");
            co_return;
        }));
    EXPECT_EQ(error.rfind(point.errorStart, 0), 0u) << error;
    EXPECT_EQ(entries(products), productsBefore);
    EXPECT_EQ(ledger->length(), 0u);
    // The files hold the same after a reopen.
    await(testing::task(engine->closeAll()));
    products = await(testing::task(engine->openBox(kProductsBox)));
    ledger = await(testing::task(engine->openBox(kStockLedgerBox)));
    EXPECT_EQ(entries(products), productsBefore);
    EXPECT_EQ(ledger->length(), 0u);
}

TEST_F(StockServiceTest, RollbackRestoresProductsInOrderThenDeletesEventsInOrder) {
    putProduct("A", "Soap", 10);
    putProduct("B", "Oil", 4);
    std::vector<std::string> seen;
    std::map<std::string, std::string> productOfEvent;
    // Records each change to the products box as the key and the new stock, printed through
    // formatNumber (8 prints as "8.0").
    auto productWatch = products->watch([&](const nestra::BoxEvent& e) {
        seen.push_back("product " + e.key.toString() + " " + formatNumber(e.value["currentStock"].asNumber()));
    });
    auto ledgerWatch = ledger->watch([&](const nestra::BoxEvent& e) {
        const std::string key = e.key.toString();
        // A null value marks a deletion; the product comes from the map filled when that key was
        // first put, because the deleted value no longer holds it.
        if (e.value.isNull()) {
            seen.push_back("delete event of " + productOfEvent[key]);
        } else {
            productOfEvent[key] = e.value["productId"].asString();
            seen.push_back("event of " + productOfEvent[key]);
        }
    });
    // The callback throws only after both products and both events have landed, so every forward
    // write has to be undone.
    EXPECT_EQ(errorOf(stockService->syncInvoiceStock(
                  "c1", "u1", "inv_1", {}, lines(R"([{"productId":"A","qty":2},{"productId":"B","qty":3}])"),
                  [](std::vector<AppliedStockItem>) -> QCoro::Task<void> {
                      throw AppError("invoice write failed");
                      co_return;
                  })),
              "invoice write failed");
    // A write's events reach the listeners before its caller resumes: once the operation has
    // ended, every event is in.
    EXPECT_EQ(seen, (std::vector<std::string>{"product u1_c1_A 8.0", "product u1_c1_B 1.0", "event of A", "event of B",
                                              "product u1_c1_A 10.0", "product u1_c1_B 4.0", "delete event of A",
                                              "delete event of B"}));
}

TEST_P(RollbackTest, CancellationRollsBackEveryWriteWhateverFails) {
    const FailurePoint& point = GetParam();
    putProduct("A", "Soap", 10);
    putProduct("B", "Oil", 4);
    const Entries productsBefore = entries(products);
    if (point.box) fs->inject({point.op, 1, EIO, 0, false, fileSuffix(point.box)});
    // Cancellation returns stock, so its forward writes raise A and B; whatever fails, both must
    // go back to their seeded values and the ledger must stay empty.
    const std::string error = errorOf(stockService->cancelInvoiceStock(
        "c1", "u1", "inv_1", lines(R"([{"productId":"A","qty":2.0},{"productId":"B","qty":3.0}])"),
        [&]() -> QCoro::Task<void> {
            if (!point.box) throw AppError("invoice write failed");
            co_return;
        }));
    EXPECT_EQ(error.rfind(point.errorStart, 0), 0u) << error;
    EXPECT_EQ(entries(products), productsBefore);
    EXPECT_EQ(ledger->length(), 0u);
}

TEST_F(StockServiceTest, CancellationReturnsTheAppliedStock) {
    // An inactive product still has stock returned to it on cancellation.
    putProduct("A", "Soap", 1, "c1", "u1", /*active=*/false);  // deactivated products still take stock
    int marked = 0;
    const auto markCancelled = [&]() -> QCoro::Task<void> {
        ++marked;
        co_return;
    };
    // Nothing applied: only the callback runs, and the ids are not even looked at.
    EXPECT_TRUE(await(stockService->cancelInvoiceStock("", "", "", {}, markCancelled)).empty());
    EXPECT_EQ(marked, 1);
    EXPECT_EQ(ledger->length(), 0u);

    // Two lines of A, 2 and 3, give one return of 5: 1+5=6, with a single invoice_cancel_return
    // event. The returned list is empty.
    const auto result = await(stockService->cancelInvoiceStock(
        "c1", "u1", "inv_1", lines(R"([{"productId":"A","qty":2.0},{"productId":"A","qty":3.0}])"), markCancelled));
    EXPECT_TRUE(result.empty());
    EXPECT_EQ(marked, 2);
    EXPECT_EQ(stockOf("A"), 6);
    EXPECT_EQ(summaries(events()),
              (std::vector<EventSummary>{
                  {"A", "invoice_cancel_return", "Final Invoice cancelled - stock returned", "inv_1", 1, 5, 6}}));

    // An unknown product refuses the whole cancellation, and the callback is not called, so
    // `marked` stays at 2.
    EXPECT_EQ(errorOf(stockService->cancelInvoiceStock("c1", "u1", "inv_1", lines(R"([{"productId":"Q","qty":1}])"),
                                                       markCancelled)),
              "Cancel के लिए Product नहीं मिला (ID: Q)।");
    EXPECT_EQ(marked, 2);
}

TEST_F(StockServiceTest, AdjustStockWritesTheProductAndAManualEvent) {
    clock::FakeClock clock(kNow);
    // The adjustment works from the stored product, not the caller's copy: the store holds 4 under
    // the new name, so 4-1.5=2.5, and the event names "Bath Soap".
    const ProductModel stale = putProduct("A", "Soap", 10);  // the caller's copy says 10 ...
    ProductModel current = stale;
    current.currentStock = 4;  // ... the store says 4
    current.name = "Bath Soap";
    await(testing::task(products->put(current.storageKey(), current.toMap())));

    await(stockService->adjustStock(stale, "  Damaged  ", -1.5));
    EXPECT_EQ(stockOf("A"), 2.5);
    // updatedAt is compared against the stale copy; the same value was stored with `current`, so
    // this shows the adjustment left it unchanged.
    EXPECT_EQ(ProductModel::fromMap(products->get("u1_c1_A")).updatedAt, stale.updatedAt);
    const auto evs = events();
    ASSERT_EQ(evs.size(), 1u);
    // The reason is stored trimmed ("  Damaged  " becomes "Damaged") and a manual adjustment has
    // an empty referenceId.
    EXPECT_EQ(summaries(evs), (std::vector<EventSummary>{{"A", "manual_adjustment", "Damaged", "", 4, -1.5, 2.5}}));
    EXPECT_EQ(evs[0]["productName"].asString(), "Bath Soap");
    EXPECT_EQ(keysOf(evs[0]), (std::vector<std::string>{"id", "eventId", "syncEligible", "userUid", "companyId",
                                                         "productId", "productName", "type", "reason", "referenceId",
                                                         "oldStock", "change", "newStock", "date"}));
    EXPECT_EQ(evs[0]["date"].asString(), "2024-03-05T14:07:09.000");
}

TEST_F(StockServiceTest, AdjustStockChecksInOrder) {
    const ProductModel a = putProduct("A", "Soap", 2);
    ProductModel missing = a;
    missing.id = "Z";
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* name;
        ProductModel product;
        const char* reason;
        double change;
        const char* expected;
    } cases[] = {
        {"zero change beats everything", missing, " ", 0, "Stock Quantity शून्य नहीं हो सकती।"},
        {"NaN change", a, "x", nan, "Stock Quantity शून्य नहीं हो सकती।"},
        {"infinite change", a, "x", inf, "Stock Quantity शून्य नहीं हो सकती।"},
        {"blank reason beats a missing product", missing, " \t", 5, "Stock बदलने का कारण लिखें।"},
        {"missing product", missing, "x", 5, "Product नहीं मिला।"},
        {"below zero", a, "x", -3, "Stock उपलब्ध नहीं है। Current Stock: 2.0"},
    };
    const Entries before = entries(products);
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf(stockService->adjustStock(c.product, c.reason, c.change)), c.expected) << c.name;
        EXPECT_EQ(entries(products), before) << c.name;
        EXPECT_EQ(ledger->length(), 0u) << c.name;
    }
    // 2-2 reaches exactly zero and is accepted, so only a result below zero is refused.
    await(stockService->adjustStock(a, "count", -2));  // down to exactly zero is fine
    EXPECT_EQ(stockOf("A"), 0);
}

TEST_F(StockServiceTest, AdjustStockUndoesTheProductWriteWhenTheEventCannotBeWritten) {
    const ProductModel a = putProduct("A", "Soap", 2);
    const Entries before = entries(products);
    // ENOSPC on the ledger's first write: the product is written first, so it has to be put back
    // to its seeded value.
    fs->inject({nestra::FaultOp::Write, 1, ENOSPC, 0, false, fileSuffix("stockledgerbox")});
    const std::string error = errorOf(stockService->adjustStock(a, "found", 3));
    EXPECT_EQ(error.rfind("NestraError: ", 0), 0u) << error;
    EXPECT_EQ(entries(products), before);
    EXPECT_EQ(ledger->length(), 0u);
}

// Parses an event from JSON text, so each case can be written as it would arrive.
Value remoteEvent(const char* json) { return json::parse(json); }

TEST_F(StockServiceTest, RemoteEventIsAppliedOnceOnTheLocalStock) {
    clock::FakeClock clock(kNow);
    putProduct("A", "Soap", 10, "c1", "u1", /*active=*/false);
    // The sender's oldStock 7 and newStock 4 do not drive the result: only change -3 is applied to
    // the local 10, giving 7.
    const Value event = remoteEvent(
        R"({"id":"stock_1_ab","eventId":"stock_1_ab","syncEligible":true,"userUid":"u1","companyId":"c1",)"
        R"("productId":"A","productName":"Sabun","type":"invoice_sale","reason":"Final Invoice stock deduction",)"
        R"("referenceId":"inv_9","oldStock":7.0,"change":-3,"newStock":4.0,"date":"2024-03-01T10:00:00.000"})");
    EXPECT_TRUE(await(stockService->applyRemoteLedgerEvent(event, "u1")));
    EXPECT_EQ(stockOf("A"), 7);
    const Value stored = ledger->get("remote_stock_1_ab");
    ASSERT_TRUE(stored.isMap());
    // Stored under "remote_" plus the eventId, with syncEligible false and syncOrigin "remote".
    // The product name comes from the local product ("Soap", not "Sabun"). The sender's stocks and
    // date are kept as sourceOldStock, sourceNewStock and sourceDate, and date is the local
    // fake-clock time.
    EXPECT_EQ(json::stringify(stored),
              R"({"id":"remote_stock_1_ab","eventId":"stock_1_ab","syncEligible":false,"syncOrigin":"remote",)"
              R"("userUid":"u1","companyId":"c1","productId":"A","productName":"Soap","type":"invoice_sale",)"
              R"("reason":"Final Invoice stock deduction","referenceId":"inv_9","oldStock":10.0,"change":-3.0,)"
              R"("newStock":7.0,"sourceOldStock":7.0,"sourceNewStock":4.0,"sourceDate":"2024-03-01T10:00:00.000",)"
              R"("date":"2024-03-05T14:07:09.000"})");
    EXPECT_TRUE(stockService->hasLedgerEvent("stock_1_ab"));

    // The same eventId again returns false and changes neither the stock nor the ledger.
    EXPECT_FALSE(await(stockService->applyRemoteLedgerEvent(event, "u1")));
    EXPECT_EQ(stockOf("A"), 7);
    EXPECT_EQ(ledger->length(), 1u);

    // Defaults for what the event leaves out; a change given as text.
    EXPECT_TRUE(await(stockService->applyRemoteLedgerEvent(
        remoteEvent(R"({"eventId":"e2","userUid":"u1","companyId":"c1","productId":"A","change":"2.5"})"), "u1")));
    const Value second = ledger->get("remote_e2");
    EXPECT_EQ(second["type"].asString(), "synced_stock_change");
    EXPECT_EQ(second["reason"].asString(), "Synced from paired device");
    EXPECT_EQ(second["referenceId"].asString(), "");
    EXPECT_TRUE(second["sourceOldStock"].isNull());
    EXPECT_TRUE(second["sourceDate"].isNull());
    EXPECT_EQ(stockOf("A"), 9.5);
}

// An event is applied at most once per id, whatever key holds it: an event made here (stored
// under its id), one applied before ("remote_" + id) or a copy under a key of its own.
TEST_F(StockServiceTest, RemoteEventsAlreadyInTheLedgerUnderAnyKeyAreNotApplied) {
    const ProductModel a = putProduct("A", "Soap", 10);
    // A local adjustment puts one event stored under its own id; the two puts below add one
    // remote-style key and one key of no known form.
    await(stockService->adjustStock(a, "count", -1));
    ASSERT_EQ(events().size(), 1u);
    const std::string localId = events()[0]["eventId"].asString();
    await(testing::task(ledger->put("remote_r1", json::parse(R"({"id":"remote_r1","eventId":"r1","userUid":"u1",
        "companyId":"c1","productId":"A","change":-1.0})"))));
    await(testing::task(ledger->put("history_7", json::parse(R"({"id":"history_7","eventId":"h7","userUid":"u1",
        "companyId":"c1","productId":"A","change":-1.0})"))));
    const Entries productsBefore = entries(products);
    const Entries ledgerBefore = entries(ledger);
    // Each id (the local one, "r1" and "h7") is found by its eventId whatever key holds it, so a
    // change of -4 is refused silently and nothing is written. The stock stays at 10-1=9 from the
    // adjustment alone.
    for (const std::string& id : {localId, std::string("r1"), std::string("h7")}) {
        SCOPED_TRACE(id);
        const Value event = json::parse(R"({"eventId":")" + id +
                                        R"(","userUid":"u1","companyId":"c1","productId":"A","change":-4})");
        EXPECT_FALSE(await(stockService->applyRemoteLedgerEvent(event, "u1")));
        EXPECT_EQ(entries(products), productsBefore);
        EXPECT_EQ(entries(ledger), ledgerBefore);
    }
    EXPECT_EQ(stockOf("A"), 9);
}

TEST_F(StockServiceTest, MalformedRemoteEventsFailBeforeAnyWrite) {
    putProduct("A", "Soap", 1);
    const std::string longId(249, 'x');  // "remote_" + 249 bytes = 256 bytes: too long for a key
    const std::string fits(248, 'x');
    // In order: no eventId, a blank one, a user other than the "u1" passed in, no company, no
    // product, a zero change, a non-numeric text, "NaN" as text, an infinite change, a boolean, no
    // change at all, a newline or NUL inside the id, and an id too long for its key.
    const std::string cases[] = {
        R"({"userUid":"u1","companyId":"c1","productId":"A","change":1})",
        R"({"eventId":"  ","userUid":"u1","companyId":"c1","productId":"A","change":1})",
        R"({"eventId":"e","userUid":"u2","companyId":"c1","productId":"A","change":1})",
        R"({"eventId":"e","userUid":"u1","productId":"A","change":1})",
        R"({"eventId":"e","userUid":"u1","companyId":"c1","change":1})",
        R"({"eventId":"e","userUid":"u1","companyId":"c1","productId":"A","change":0})",
        R"({"eventId":"e","userUid":"u1","companyId":"c1","productId":"A","change":"many"})",
        R"({"eventId":"e","userUid":"u1","companyId":"c1","productId":"A","change":"NaN"})",
        R"({"eventId":"e","userUid":"u1","companyId":"c1","productId":"A","change":1e999})",
        R"({"eventId":"e","userUid":"u1","companyId":"c1","productId":"A","change":true})",
        R"({"eventId":"e","userUid":"u1","companyId":"c1","productId":"A"})",
        R"({"eventId":"a\nb","userUid":"u1","companyId":"c1","productId":"A","change":1})",
        R"({"eventId":"a\u0000b","userUid":"u1","companyId":"c1","productId":"A","change":1})",
        R"({"eventId":")" + longId + R"(","userUid":"u1","companyId":"c1","productId":"A","change":1})",
    };
    const Entries before = entries(products);
    for (const auto& json : cases) {
        Value event;
        try {
            event = json::parse(json);
        } catch (const FormatError&) {
            // 1e999 does not parse: build that one by hand.
            Value::Map m = json::parse(R"({"eventId":"e","userUid":"u1","companyId":"c1","productId":"A"})").asMap();
            m.set("change", Value(std::numeric_limits<double>::infinity()));
            event = Value(m);
        }
        // Only a FormatError with this one message is accepted; any other exception type escapes
        // the catch and fails the test.
        try {
            await(stockService->applyRemoteLedgerEvent(event, "u1"));
            ADD_FAILURE() << "accepted " << json;
        } catch (const FormatError& e) {
            EXPECT_STREQ(e.what(), "Incoming Stock Event अधूरा या गलत है।") << json;
        }
        EXPECT_EQ(entries(products), before);
        EXPECT_EQ(ledger->length(), 0u);
    }
    // 248 bytes make a 255-byte key, one under the length refused above, and that event is
    // applied.
    EXPECT_TRUE(await(stockService->applyRemoteLedgerEvent(
        json::parse(R"({"eventId":")" + fits + R"(","userUid":"u1","companyId":"c1","productId":"A","change":1})"),
        "u1")));
}

TEST_F(StockServiceTest, RemoteEventsThatCannotApplyAndTheirUndo) {
    putProduct("A", "Soap", 1);
    // An unknown product and a change that would take the stock below zero are refused with their
    // own messages; the second reports Available 1.0 and the change -3.0.
    EXPECT_EQ(errorOf(stockService->applyRemoteLedgerEvent(
                  remoteEvent(R"({"eventId":"e","userUid":"u1","companyId":"c1","productId":"Q","change":1})"), "u1")),
              "Sync के लिए Product नहीं मिला (ID: Q)।");
    EXPECT_EQ(errorOf(stockService->applyRemoteLedgerEvent(
                  remoteEvent(R"({"eventId":"e","userUid":"u1","companyId":"c1","productId":"A","change":-3})"), "u1")),
              "Desktop पर \"Soap\" का Stock पर्याप्त नहीं है। Available: 1.0, बदलाव: -3.0");
    const Entries before = entries(products);
    // EIO on the ledger's write after the product has been raised: the product is restored, and
    // the id is not recorded, so the same event can be applied later.
    fs->inject({nestra::FaultOp::Write, 1, EIO, 0, false, fileSuffix("stockledgerbox")});
    const std::string error = errorOf(stockService->applyRemoteLedgerEvent(
        remoteEvent(R"({"eventId":"e","userUid":"u1","companyId":"c1","productId":"A","change":2})"), "u1"));
    EXPECT_EQ(error.rfind("NestraError: ", 0), 0u) << error;
    EXPECT_EQ(entries(products), before);
    EXPECT_EQ(ledger->length(), 0u);
    EXPECT_FALSE(stockService->hasLedgerEvent("e"));
}

// Many events as one operation: each checked as it would be alone, against the stock that the
// ones before it leave; then one note, one write of each moved product and one of the events.
TEST_F(StockServiceTest, ABatchOfRemoteEventsIsCheckedInOrderAndWrittenOncePerProduct) {
    putProduct("A", "Soap", 5);
    putProduct("B", "Oil", 1);
    // An event stored under an arbitrary key, whose eventId "known" must still count as already
    // present.
    await(testing::task(ledger->put("known_1", json::parse(R"({"eventId":"known","userUid":"u1",
        "companyId":"c1","productId":"A","change":-1.0})"))));
    struct Case {
        const char* event;
        const char* outcome;  // "applied", "stored", or the refusal's text
    };
    // Trace with A at 5 and B at 1: e1 takes A to 2; e2 is refused against B's 1; e3 takes B to 5;
    // e2 again is now applied (5-2=3), so a refused id is not recorded. " e1 " trimmed matches
    // this batch's e1 and "known" matches the ledger, so both are only reported as stored. e6 is
    // refused against the 2 that e1 left.
    const Case cases[] = {
        {R"("eventId":"e1","productId":"A","change":-3)", "applied"},
        {R"("eventId":"e2","productId":"B","change":-2)", "Desktop पर \"Oil\" का Stock पर्याप्त नहीं है। Available: 1.0, बदलाव: -2.0"},
        {R"("eventId":"e3","productId":"B","change":4)", "applied"},
        {R"("eventId":"e2","productId":"B","change":-2)", "applied"},  // the same id again, now with stock
        {R"("eventId":" e1 ","productId":"A","change":-3)", "stored"},  // taken in this batch
        {R"("eventId":"known","productId":"A","change":-1)", "stored"},
        {R"("eventId":"e4","productId":"A","change":0)", "Incoming Stock Event अधूरा या गलत है।"},
        {R"("eventId":"e5","productId":"Q","change":1)", "Sync के लिए Product नहीं मिला (ID: Q)।"},
        {R"("eventId":"e6","productId":"A","change":-3)", "Desktop पर \"Soap\" का Stock पर्याप्त नहीं है। Available: 2.0, बदलाव: -3.0"},
    };
    std::vector<Value> batch;
    for (const Case& c : cases)
        batch.push_back(json::parse(std::string(R"({"userUid":"u1","companyId":"c1",)") + c.event + "}"));
    std::map<std::string, int> writes;
    fs->onCall = [&writes](nestra::FaultOp op, const std::string& path) {
        if (op == nestra::FaultOp::Write) ++writes[path.substr(path.find_last_of('/') + 1)];
    };
    const auto outcomes = await(stockService->applyRemoteLedgerEvents(batch, "u1"));
    fs->onCall = {};
    ASSERT_EQ(outcomes.size(), std::size(cases));
    for (size_t i = 0; i < outcomes.size(); ++i) {
        SCOPED_TRACE(cases[i].event);
        // Three outcomes: applied; not applied with no refusal, meaning the event was already
        // there; and a refusal held as an exception_ptr, rethrown here only to read its message.
        std::string outcome = outcomes[i].applied ? "applied" : "stored";
        if (outcomes[i].refusal) {
            EXPECT_FALSE(outcomes[i].applied);
            try {
                std::rethrow_exception(outcomes[i].refusal);
            } catch (const std::exception& e) {
                outcome = e.what();
            }
        }
        EXPECT_EQ(outcome, cases[i].outcome);
    }
    EXPECT_EQ(stockOf("A"), 2);
    EXPECT_EQ(stockOf("B"), 3);
    std::vector<Value> applied;
    for (const Value& e : events())
        if (e["syncOrigin"] == Value("remote")) applied.push_back(e);
    EXPECT_EQ(sorted(summaries(applied)), sorted({
                                              {"A", "synced_stock_change", "Synced from paired device", "", 5, -3, 2},
                                              {"B", "synced_stock_change", "Synced from paired device", "", 1, 4, 5},
                                              {"B", "synced_stock_change", "Synced from paired device", "", 5, -2, 3},
                                          }));
    // The whole batch writes the products file once and the ledger file once; the notes box is
    // written twice and ends empty.
    EXPECT_EQ(writes, (std::map<std::string, int>{
                          {"productsbox.nestra", 1}, {"stockledgerbox.nestra", 1}, {"stocknotesbox.nestra", 2}}));
    EXPECT_EQ(engine->box(kStockNotesBox).length(), 0u);
}

// A failing write fails the whole batch: every product and event of it is undone.
TEST_F(StockServiceTest, ABatchOfRemoteEventsIsUndoneWholeWhenAWriteFails) {
    putProduct("A", "Soap", 5);
    putProduct("B", "Oil", 1);
    const Entries before = entries(products);
    std::vector<Value> batch;
    for (const char* event : {R"({"eventId":"e1","userUid":"u1","companyId":"c1","productId":"A","change":-3})",
                              R"({"eventId":"e2","userUid":"u1","companyId":"c1","productId":"B","change":4})"})
        batch.push_back(json::parse(event));
    // The ledger write fails after the products have changed: both products go back, no event or
    // note is left, and retrying the same batch applies both (5-3=2, 1+4=5), so a failed batch
    // records none of its ids.
    fs->inject({nestra::FaultOp::Write, 1, EIO, 0, false, fileSuffix("stockledgerbox")});
    const std::string error = errorOf(stockService->applyRemoteLedgerEvents(batch, "u1"));
    EXPECT_EQ(error.rfind("NestraError: ", 0), 0u) << error;
    EXPECT_EQ(entries(products), before);
    EXPECT_EQ(ledger->length(), 0u);
    EXPECT_EQ(engine->box(kStockNotesBox).length(), 0u);
    // Taken again whole once the disk works.
    const auto outcomes = await(stockService->applyRemoteLedgerEvents(batch, "u1"));
    EXPECT_TRUE(outcomes[0].applied && outcomes[1].applied);
    EXPECT_EQ(stockOf("A"), 2);
    EXPECT_EQ(stockOf("B"), 5);
}

TEST_F(StockServiceTest, LedgerListingIsTheCompanysEventsNewestFirst) {
    const auto put = [&](const char* key, const char* json) {
        await(testing::task(ledger->put(key, json::parse(json))));
    };
    // A plain string stored under this key is not an event, and the listing skips it.
    await(testing::task(ledger->put("_quorvane_sync_device_id", Value("device_1_0123456789abcdef"))));
    put("stock_1", R"({"eventId":"s1","userUid":"u1","companyId":"c1","date":"2024-01-02T10:00:00.000"})");
    put("stock_2", R"({"eventId":"s2","userUid":"u1","companyId":"c1","date":"2024-03-01T10:00:00.000"})");
    put("stock_3", R"({"eventId":"s3","userUid":"u1","companyId":"c1","date":"yesterday"})");
    put("stock_4", R"({"eventId":"s4","userUid":"u1","companyId":"c1","date":"1999-12-31T23:00:00.000"})");
    put("stock_5", R"({"eventId":"s5","userUid":"u1","companyId":"c2","date":"2025-01-01T00:00:00.000"})");
    put("stock_6", R"({"eventId":"s6","userUid":"u2","companyId":"c1","date":"2025-01-01T00:00:00.000"})");
    put("remote_x", R"({"eventId":"x","userUid":"u1","companyId":"c1","date":"2024-02-01T10:00:00.000"})");
    std::vector<std::string> order;
    // Only events of company c1 and user u1 are listed, so s5 (c2) and s6 (u2) are dropped. Events
    // stored under "remote_" keys are listed like local ones.
    for (const auto& e : stockService->getCompanyLedger("c1", "u1")) order.push_back(e["eventId"].asString());
    // An unreadable date counts as 2000-01-01: after every later date, before 1999.
    EXPECT_EQ(order, (std::vector<std::string>{"s2", "x", "s1", "s3", "s4"}));

    // hasLedgerEvent looks up the eventId field: "x" is found, but its key "remote_x" is not, and
    // neither are a blank id or the text "null".
    EXPECT_TRUE(stockService->hasLedgerEvent("x"));
    EXPECT_FALSE(stockService->hasLedgerEvent("remote_x"));  // the id, not the key
    EXPECT_FALSE(stockService->hasLedgerEvent(" "));
    EXPECT_FALSE(stockService->hasLedgerEvent("null"));
}

// Ties in date keep the key order; a date-time value, a text with its own zone and a text in
// local time are set against each other by the instant they name; the dates that fail to read
// (and a missing one) tie with a real 2000-01-01 00:00; each listed event carries the date the
// order used.
TEST_F(StockServiceTest, LedgerOrderAndTheDatesItRead) {
    // Parsed as local time; the expected dates below are computed the same way, so they hold in
    // any time zone the test runs in.
    const int64_t march2 = *parseIsoDateTime("2024-03-02T09:00:00");
    const int64_t fallback = localDateMicros(2000, 1, 1);
    const auto event = [](const char* company, Value date, const char* user = "u1") {
        Value::Map m;
        m.set("userUid", Value(user));
        m.set("companyId", Value(company));
        if (!date.isNull()) m.set("date", std::move(date));
        return Value(std::move(m));
    };
    const struct {
        const char* key;
        Value value;
    } stored[] = {
        {"stock_a", event("c1", Value("2024-03-01T10:00:00.000"))},
        {"stock_b", event("c1", Value("2024-03-01T10:00:00.000"))},
        {"stock_c", event("c1", Value(nestra::DateTime{march2}))},
        {"stock_d", event("c1", Value("2024-03-01T06:00:00Z"))},  // 11:30 here
        {"stock_e", event("c1", Value("not a date"))},
        {"stock_f", event("c1", Value())},
        {"stock_g", event("c1", Value("2000-01-01T00:00:00.000"))},
        {"stock_h", event("c1", Value(int64_t{20240301}))},
        {"stock_i", event("c1", Value("2024-03-03T00:00:00.000"), "u2")},
        {"stock_j", event("c2", Value("2024-03-03T00:00:00.000"))},
        {"remote_k", event("c1", Value("2024-02-29T23:59:59.999999"))},
        {"_quorvane_sync_device_id", Value("device_1_0123456789abcdef")},
    };
    for (const auto& e : stored) await(testing::task(ledger->put(e.key, e.value)));
    // Enough events of one date that an unstable sort would shuffle them.
    std::vector<std::pair<nestra::StoreKey, Value>> sameDate;
    for (int i = 0; i < 40; ++i) {
        // Two-digit suffixes 10 to 49 make the text order of the keys match their number order, so
        // the expected order below is simply ascending.
        sameDate.emplace_back("stock_t" + std::to_string(10 + i), event("c1", Value("2024-01-15T08:00:00.000")));
    }
    await(testing::task(ledger->putAll(std::move(sameDate))));
    // An event made for an empty company and then given the number 5 as companyId; it must appear
    // only when the ledger is asked for company "5".
    Value::Map numbered = event("", Value("2024-03-01T10:00:00.000")).asMap();
    numbered.set("companyId", Value(int64_t{5}));
    await(testing::task(ledger->put("stock_n", Value(numbered))));

    struct Expected {
        std::string key;
        std::optional<int64_t> date;
    };
    // Newest first: the DateTime value (March 2), then the Z-zoned text, which is 11:30 local,
    // then a and b, tied at 10:00 and kept in key order, then remote_k and the forty January
    // events in key order.
    std::vector<Expected> expected = {
        {"stock_c", march2},
        {"stock_d", *parseIsoDateTime("2024-03-01T11:30:00")},
        {"stock_a", *parseIsoDateTime("2024-03-01T10:00:00")},
        {"stock_b", *parseIsoDateTime("2024-03-01T10:00:00")},
        {"remote_k", *parseIsoDateTime("2024-02-29T23:59:59.999999")},
    };
    for (int i = 0; i < 40; ++i) expected.push_back({"stock_t" + std::to_string(10 + i), *parseIsoDateTime("2024-01-15T08:00:00")});
    // Unreadable and missing dates carry no date, yet they sort at 2000-01-01 and tie with
    // stock_g's real one, so key order gives e, f, g, then h, whose number value also reads as no
    // date. stock_i (u2), stock_j (c2) and stock_n are left out.
    for (const char* key : {"stock_e", "stock_f"}) expected.push_back({key, std::nullopt});
    expected.push_back({"stock_g", fallback});
    expected.push_back({"stock_h", std::nullopt});
    const std::vector<LedgerEntry> listed = stockService->companyLedger("c1", "u1");
    const std::vector<Value> events = stockService->getCompanyLedger("c1", "u1");
    ASSERT_EQ(listed.size(), expected.size());
    ASSERT_EQ(events.size(), expected.size());
    for (size_t i = 0; i < listed.size(); ++i) {
        SCOPED_TRACE(expected[i].key);
        // companyLedger and getCompanyLedger must list the same events in the same order; only
        // companyLedger carries the date that was used.
        EXPECT_EQ(listed[i].event, ledger->get(expected[i].key));
        EXPECT_EQ(listed[i].date, expected[i].date);
        EXPECT_EQ(events[i], ledger->get(expected[i].key));
    }
    // A company id stored as a number matches its text form.
    const auto five = stockService->getCompanyLedger("5", "u1");
    ASSERT_EQ(five.size(), 1u);
    EXPECT_EQ(five[0], ledger->get("stock_n"));
    // An empty user id matches no event, even one of the same company.
    EXPECT_TRUE(stockService->getCompanyLedger("c1", "").empty());
}

TEST_F(StockServiceTest, OperationsStartedTogetherKeepEachOthersChanges) {
    const ProductModel a = putProduct("A", "Soap", 10);
    const ProductModel b = putProduct("B", "Oil", 4);
    // The sale plans both products, then waits for A's writes before it writes B. Without one
    // queue the adjustment and the remote event would change B in that gap, and the sale would
    // then write B from its old plan, wiping both.
    auto sale = stockService->syncInvoiceStock("c1", "u1", "inv_1", {},
                                               lines(R"([{"productId":"A","qty":2},{"productId":"B","qty":3}])"));
    // The four operations are all started before any is awaited, so they run while the sale is
    // still in progress.
    auto adjustment = stockService->adjustStock(b, "found", 5);
    auto remote = stockService->applyRemoteLedgerEvent(
        remoteEvent(R"({"eventId":"e","userUid":"u1","companyId":"c1","productId":"B","change":-1})"), "u1");
    // A product edit started in the same gap must neither lose the sale's stock nor be lost: A
    // ends at 8 with salePrice 12.
    auto edit = productService->updateProduct(a, "Soap", "", "Piece", 12, 0);
    await(sale);
    await(adjustment);
    EXPECT_TRUE(await(remote));
    await(edit);
    // In start order: A 10-2=8; B 4-3=1, then +5=6, then -1=5. The ledger has four events: two
    // from the sale, one from the adjustment and one from the remote event.
    EXPECT_EQ(stockOf("A"), 8);
    EXPECT_EQ(stockOf("B"), 5);
    EXPECT_EQ(events().size(), 4u);
    EXPECT_EQ(ProductModel::fromMap(products->get("u1_c1_A")).salePrice, 12);
}

// The same with a cancellation among them, all on product B: the cancellation plans B before
// its own first write, so it must wait for its turn like the others.
TEST_F(StockServiceTest, ACancellationStartedAmongOtherChangesKeepsThem) {
    putProduct("A", "Soap", 10);
    const ProductModel b = putProduct("B", "Oil", 4);
    int marked = 0;
    auto sale = stockService->syncInvoiceStock("c1", "u1", "inv_1", {},
                                               lines(R"([{"productId":"A","qty":2},{"productId":"B","qty":3}])"));
    auto cancellation = stockService->cancelInvoiceStock(
        "c1", "u1", "inv_0", lines(R"([{"productId":"A","qty":5},{"productId":"B","qty":2}])"),
        [&marked]() -> QCoro::Task<void> {
            ++marked;
            co_return;
        });
    auto adjustment = stockService->adjustStock(b, "found", 5);
    auto remote = stockService->applyRemoteLedgerEvent(
        remoteEvent(R"({"eventId":"e","userUid":"u1","companyId":"c1","productId":"B","change":-1})"), "u1");
    await(sale);
    EXPECT_TRUE(await(cancellation).empty());
    await(adjustment);
    EXPECT_TRUE(await(remote));
    EXPECT_EQ(marked, 1);
    // A: 10-2=8, then +5 returned by the cancellation = 13. B: 4-3=1, +2=3, +5=8, -1=7.
    EXPECT_EQ(stockOf("A"), 13);
    EXPECT_EQ(stockOf("B"), 7);
    // One after the other, in the order they were started: each starts from the stock the one
    // before it left.
    EXPECT_EQ(sorted(summaries(events())),
              sorted({
                  {"A", "invoice_sale", "Final Invoice stock deduction", "inv_1", 10, -2, 8},
                  {"B", "invoice_sale", "Final Invoice stock deduction", "inv_1", 4, -3, 1},
                  {"A", "invoice_cancel_return", "Final Invoice cancelled - stock returned", "inv_0", 8, 5, 13},
                  {"B", "invoice_cancel_return", "Final Invoice cancelled - stock returned", "inv_0", 1, 2, 3},
                  {"B", "manual_adjustment", "found", "", 3, 5, 8},
                  {"B", "synced_stock_change", "Synced from paired device", "", 8, -1, 7},
              }));
}

TEST_F(StockServiceTest, AnUndoNeverRestoresOverALaterChange) {
    const ProductModel a = putProduct("A", "Soap", 10);
    Gate invoiceWrite;
    // Held in a shared_ptr so the flag outlives the lambda object; a coroutine lambda's captures
    // are not kept in the coroutine frame.
    auto invoicePending = std::make_shared<bool>(false);
    auto sale = stockService->syncInvoiceStock(
        "c1", "u1", "inv_1", {}, lines(R"([{"productId":"A","qty":2}])"),
        [gate = invoiceWrite, invoicePending](std::vector<AppliedStockItem>) -> QCoro::Task<void> {
            *invoicePending = true;
            // Copied into a local before the first suspension, so the gate lives in the coroutine
            // frame after the lambda that captured it may be gone. The test relies on open() on
            // its own copy releasing this one.
            Gate wait = gate;
            co_await wait;
            throw AppError("invoice write failed");
        });
    // The sale's stock is written and its invoice write is pending when the adjustment starts.
    ASSERT_TRUE(QTest::qWaitFor([&] { return *invoicePending; }, 10000)) << "the sale never reached its invoice write";
    ASSERT_EQ(stockOf("A"), 8);
    // Started while the sale still holds its turn, so it has to wait until the sale has finished
    // or been undone.
    auto adjustment = stockService->adjustStock(a, "found", 5);
    invoiceWrite.open();
    EXPECT_EQ(errorOf(std::move(sale)), "invoice write failed");
    await(adjustment);
    // The failed sale is undone back to 10 before the adjustment runs, so 10+5=15; the restore
    // does not write over the adjustment, and only the adjustment's event remains.
    EXPECT_EQ(stockOf("A"), 15);
    EXPECT_EQ(summaries(events()), (std::vector<EventSummary>{{"A", "manual_adjustment", "found", "", 10, 5, 15}}));
}

}  // namespace
}  // namespace quorvane
