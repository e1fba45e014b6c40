// A product or stock change asks the application's LAN sync for a run through the context as the
// application makes it.
#include "products_fixture.h"

#include "screens/product_screen.h"
#include "screens/stock_adjustment_screen.h"

namespace quorvane::testing {
namespace {

TEST_F(ProductScreensTest, ProductAndStockChangesReachTheLanSyncHandler) {
    context->requestLocalSync = contextsOwnSyncRequest;
    // Shared with the handler, which the context may still call while the test ends.
    const auto runs = std::make_shared<int>(0);
    context->localSync().registerSyncRequestHandler(
        [runs](std::shared_ptr<SyncCancellationToken>) -> QCoro::Task<void> {
            ++*runs;
            co_return;
        });
    putProduct("1", "Sugar", 10);

    auto* adjustment = show(new screens::StockAdjustmentScreen(*context, company));
    adjustment->selectProduct(0);
    adjustment->quantityField()->setText("2");
    adjustment->reasonField()->setText("Received");
    adjustment->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return *runs == 1; })) << "the stock adjustment asked for no run";
    EXPECT_EQ(stored("1").currentStock, 12);

    auto* products = show(new screens::ProductScreen(*context, company));
    products->deactivateProduct(stored("1"));
    press("Delete");
    ASSERT_TRUE(waitUntil([&] { return *runs == 2; })) << "the product removal asked for no run";
    EXPECT_FALSE(stored("1").isActive);
}

}  // namespace
}  // namespace quorvane::testing
