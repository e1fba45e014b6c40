// Which stored product a stock operation moves: the first in the box's key order whose "id",
// "userUid" and "companyId" name it, whatever key it is stored under, whether the operation looks
// up one product or many at once.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/service_fixture.h"

namespace quorvane {
namespace {

using nestra::Value;
using testing::await;
using testing::lines;

class StockProductLookupTest : public testing::ServiceTest {
public:
    using ServiceTest::products;
    using ServiceTest::stockService;

    // The stock held under a key.
    double stockUnder(const std::string& key) { return ProductModel::fromMap(products->get(key)).currentStock; }
};

Value remoteEvent(const std::string& id, const std::string& productId, int change) {
    return Value::Map{{"eventId", id}, {"userUid", "u1"}, {"companyId", "c1"}, {"productId", productId}, {"change", change}};
}

TEST_F(StockProductLookupTest, TheFirstMatchInKeyOrderMoves) {
    const struct {
        const char* name;
        std::function<QCoro::Task<void>(StockProductLookupTest&)> run;
        double a, b;  // the stock of the A and the B that move, from 10 each
    } cases[] = {
        {"final confirm",
         [](StockProductLookupTest& t) -> QCoro::Task<void> {
             co_await t.stockService->syncInvoiceStock("c1", "u1", "inv_1", {},
                                                       lines(R"([{"productId":"A","qty":2},{"productId":"B","qty":1}])"));
         },
         8, 9},
        {"cancellation",
         [](StockProductLookupTest& t) -> QCoro::Task<void> {
             // Named, not made in the co_await expression (see coroutine_rules_test).
             StockService::MarkCancelled marked = []() -> QCoro::Task<void> { co_return; };
             co_await t.stockService->cancelInvoiceStock(
                 "c1", "u1", "inv_1", lines(R"([{"productId":"A","qty":2.0},{"productId":"B","qty":1.0}])"),
                 std::move(marked));
         },
         12, 11},
        {"stock adjustment",
         [](StockProductLookupTest& t) -> QCoro::Task<void> {
             const ProductModel a = ProductModel::fromMap(t.products->get("u1_c1_A"));
             co_await t.stockService->adjustStock(a, "count", -2);
         },
         8, 10},
        {"a paired device's events",
         [](StockProductLookupTest& t) -> QCoro::Task<void> {
             std::vector<Value> events{remoteEvent("e1", "A", -2), remoteEvent("e2", "B", -1)};
             co_await t.stockService->applyRemoteLedgerEvents(std::move(events), "u1");
         },
         8, 9},
        {"a paired device's single event",
         [](StockProductLookupTest& t) -> QCoro::Task<void> {
             co_await t.stockService->applyRemoteLedgerEvent(remoteEvent("e1", "A", -2), "u1");
         },
         8, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        putProduct("A", "Soap", 10);
        putProduct("B", "Oil", 10);
        // Copies of A under a key before its own, and of B under one after it; and an A of
        // another company and of another user before both.
        for (const auto& [key, product] : {std::pair{"a_copy", "A"}, {"z_copy", "B"}}) {
            await(testing::task(products->put(key, products->get(std::string("u1_c1_") + product))));
        }
        putProduct("A", "Soap elsewhere", 10, "c0");
        putProduct("A", "Soap of another", 10, "c1", "u0");
        await(c.run(*this));
        EXPECT_EQ(stockUnder("a_copy"), c.a);
        EXPECT_EQ(stockUnder("u1_c1_A"), 10);
        EXPECT_EQ(stockUnder("u1_c1_B"), c.b);
        EXPECT_EQ(stockUnder("z_copy"), 10);
        EXPECT_EQ(stockUnder("u1_c0_A"), 10);
        EXPECT_EQ(stockUnder("u0_c1_A"), 10);
    }
}

}  // namespace
}  // namespace quorvane
