// What an operation that moves stock costs in syncs of the disk: a note, each box it writes once,
// the bill, the note's removal; the same for one line as for twenty.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "billing/billing_fixture.h"
#include "models/box_names.h"
#include "services/stock/product_form.h"

namespace quorvane {
namespace {

using nestra::FaultOp;
using nestra::Value;
using testing::await;
using testing::productLine;
using testing::task;

class StockSyncsTest : public testing::BillingTest {
public:
    // For the cases below.
    using BillingTest::service;
    using ServiceTest::productService;
    using ServiceTest::products;
    using ServiceTest::stockService;

    void SetUp() override {
        BillingTest::SetUp();
        // Open before counting: start-up opens it, and its first open is no part of an operation.
        await(task(engine->openBox(kStockNotesBox)));
    }

    // Products P0 … P(n-1), 100 of each.
    void putProducts(int n) {
        for (int i = 0; i < n; ++i) putProduct("P" + std::to_string(i), "Product " + std::to_string(i), 100);
    }
    // One line of `qty` for each of P0 … P(n-1).
    static std::vector<InvoiceItem> linesOf(int n, int64_t qty) {
        std::vector<InvoiceItem> items;
        for (int i = 0; i < n; ++i) items.push_back(productLine(("P" + std::to_string(i)).c_str(), qty));
        return items;
    }
    // An estimate of u1/c1 with those lines.
    InvoiceRef putEstimate(int n) {
        InvoiceForm form = testing::formWith(linesOf(n, 1));
        await(task(invoices->add(Value(buildFormRecord(form, "u1", "c1", "inv_1", "2024-03-05T10:00:00.000",
                                                       "2024-03-05T10:00:00.000")))));
        return *service->refAt(invoices->length() - 1);
    }
    InvoiceRef putConfirmedBill(int n) {
        const InvoiceRef ref = putEstimate(n);
        await(service->confirmFinal(ref, "u1", "c1"));
        return ref;
    }
    int syncs() const { return fs->calls(FaultOp::Sync); }
};

struct SyncCase {
    const char* name;
    // Runs the operation over `lines` products (set up first, uncounted) and returns its syncs.
    std::function<int(StockSyncsTest&, int lines)> run;
    int syncs;
};

// The syncs of `operation`, run after `setUp`.
template <class SetUp, class Operation>
int countSyncs(StockSyncsTest& t, SetUp setUp, Operation operation) {
    auto prepared = setUp();
    const int before = t.syncs();
    await(operation(prepared));
    return t.syncs() - before;
}

TEST_F(StockSyncsTest, AnOperationCostsTheSameSyncsForOneLineAsForTwenty) {
    const SyncCase cases[] = {
        // The note, the products, the ledger events, the bill, the note's removal.
        {"final bill confirm",
         [](StockSyncsTest& t, int n) {
             return countSyncs(t, [&] { t.putProducts(n); return t.putEstimate(n); },
                               [&](InvoiceRef ref) { return t.service->confirmFinal(ref, "u1", "c1"); });
         },
         5},
        {"a final bill saved again with other quantities",
         [](StockSyncsTest& t, int n) {
             return countSyncs(t, [&] { t.putProducts(n); return t.putConfirmedBill(n); },
                               [&](InvoiceRef ref) {
                                   InvoiceService::SaveRequest request{testing::formWith(linesOf(n, 2)), "u1", "c1",
                                                                       t.service->recordAt(ref), ref};
                                   return t.service->save(std::move(request));
                               });
         },
         5},
        {"cancel bill",
         [](StockSyncsTest& t, int n) {
             return countSyncs(t, [&] { t.putProducts(n); return t.putConfirmedBill(n); },
                               [&](InvoiceRef ref) { return t.service->cancelBill(ref, "u1", "c1"); });
         },
         5},
        // The note, the product, its event, the note's removal.
        {"stock adjustment",
         [](StockSyncsTest& t, int n) {
             return countSyncs(t, [&] { t.putProducts(n); return ProductModel::fromMap(t.products->get("u1_c1_P0")); },
                               [&](ProductModel p) { return t.stockService->adjustStock(p, "damaged", -3); });
         },
         4},
        // The master data, then the stock change as an adjustment.
        {"the product dialog's stock edit",
         [](StockSyncsTest& t, int n) {
             return countSyncs(t, [&] { t.putProducts(n); return ProductModel::fromMap(t.products->get("u1_c1_P0")); },
                               [&](ProductModel p) {
                                   ProductFormInput input{"Product 0", "", "Piece", "10", "97", "5"};
                                   return saveProductForm(*t.productService, *t.stockService, p, "u1", "c1", input,
                                                          ProductFormNumbers{10, 97, 5});
                               });
         },
         5},
        // The note, the products, the events, the note's removal.
        {"a paired device's stock events",
         [](StockSyncsTest& t, int n) {
             return countSyncs(t,
                               [&] {
                                   t.putProducts(n);
                                   std::vector<Value> events;
                                   for (int i = 0; i < n; ++i)
                                       events.push_back(Value::Map{{"eventId", "dev_" + std::to_string(i)},
                                                                   {"syncEligible", true}, {"userUid", "u1"},
                                                                   {"companyId", "c1"},
                                                                   {"productId", "P" + std::to_string(i)},
                                                                   {"change", -1}});
                                   return events;
                               },
                               [&](std::vector<Value> events) {
                                   return t.stockService->applyRemoteLedgerEvents(std::move(events), "u1");
                               });
         },
         4},
    };
    for (const SyncCase& c : cases) {
        for (const int lines : {1, 20}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(lines) + " lines");
            // A fresh store for each run.
            TearDown();
            SetUp();
            EXPECT_EQ(c.run(*this, lines), c.syncs);
        }
    }
}

}  // namespace
}  // namespace quorvane
