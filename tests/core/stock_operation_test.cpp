// StockService::apply, the one writer of stock: an operation's products, events and marks land
// together with the caller's last write, or none of them does.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "core/service_fixture.h"
#include "models/box_names.h"
#include "services/stock/stock_operation.h"
#include "util/errors.h"

namespace quorvane {
namespace {

using nestra::FaultOp;
using nestra::Value;
using testing::await;
using testing::Entries;
using testing::errorOf;
using testing::task;

// Fixture that also opens the pending-sync box and the stock-notes box, so each test can check the
// marks an operation leaves and that no note outlives it; `finished` counts the calls of an
// operation's `finish`.
class StockOperationTest : public testing::ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        pending = await(task(engine->openBox(kPendingSyncBox)));
        notes = await(task(engine->openBox(kStockNotesBox)));
    }

    // Soap from 10 to 7 with its event, and a mark of it in "pendingSyncBox"; `finish` counts
    // its calls and fails when told to.
    StockOperation soapTakenOut(bool finishFails) {
        const ProductModel soap = ProductModel::fromMap(products->get("u1_c1_A"));
        StockOperation operation;
        operation.label = "Test operation";
        // Worked number: the stored stock of 10 becomes 7, which matches the event's oldStock 10,
        // change -3 and newStock 7.
        operation.products.push_back(StockOperation::ProductWrite::stockOf("u1_c1_A", soap, 7));
        operation.events.push_back({.id = "stock_1", .eventId = "stock_1", .userUid = "u1", .companyId = "c1",
                                    .productId = "A", .productName = "Soap", .type = "manual_adjustment",
                                    .reason = "count", .oldStock = 10, .change = -3, .newStock = 7});
        // WritesEveryBoxOnceThenFinishes expects pending->get("mark_A") to equal this mark's third
        // value, the map with stock 7.
        operation.marks.push_back({"mark_A", Value(), Value(Value::Map{{"stock", 7.0}})});
        // The coroutine captures `this` so its count lands on the fixture; it runs only when apply
        // reaches the caller's write, not when the operation is built.
        operation.finish = [this, finishFails]() -> QCoro::Task<void> {
            ++finished;
            if (finishFails) throw AppError("the bill could not be written");
            co_return;
        };
        return operation;
    }

    nestra::Box* pending = nullptr;
    nestra::Box* notes = nullptr;
    int finished = 0;
};

TEST_F(StockOperationTest, WritesEveryBoxOnceThenFinishes) {
    putProduct("A", "Soap", 10);
    std::map<std::string, int> writes;
    // Counts writes by file name alone: the text after the path's last '/', so a box file under
    // any directory counts as, for example, "productsbox.nestra".
    fs->onCall = [&writes](FaultOp op, const std::string& path) {
        if (op == FaultOp::Write) ++writes[path.substr(path.find_last_of('/') + 1)];
    };
    // The operation is applied while the result of stockTurn() is held in `turn`, which stays
    // alive to the end of the test.
    auto turn = await(stockService->stockTurn());
    await(stockService->apply(soapTakenOut(false)));
    fs->onCall = {};
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(stockOf("A"), 7);
    EXPECT_EQ(ledger->get("stock_1")["newStock"], Value(7.0));
    EXPECT_EQ(pending->get("mark_A"), Value(Value::Map{{"stock", 7.0}}));
    EXPECT_EQ(notes->length(), 0u);
    // Each of the three boxes is written once. The notes box is written twice, yet it is empty
    // afterwards, which fits a note that is written first and then removed once the operation has
    // landed.
    EXPECT_EQ(writes, (std::map<std::string, int>{{"productsbox.nestra", 1},
                                                  {"stockledgerbox.nestra", 1},
                                                  {"pendingsyncbox.nestra", 1},
                                                  {"stocknotesbox.nestra", 2}}));
}

// Whatever fails, the boxes hold what they held before, and no note is left.
TEST_F(StockOperationTest, AFailureUndoesEveryWrite) {
    const struct {
        const char* name;
        const char* file;  // whose write fails; nullptr: `finish` fails
    } cases[] = {
        {"the products' write", "productsbox.nestra"},
        {"the events' write", "stockledgerbox.nestra"},
        {"the marks' write", "pendingsyncbox.nestra"},
        {"finish", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // TearDown then SetUp gives each case freshly opened boxes, so one case's writes or
        // injected fault cannot reach the next.
        TearDown();
        SetUp();
        putProduct("A", "Soap", 10);
        const Entries before = entries(products);
        // Fails the first write to the named file with EIO. When `file` is null no fault is
        // injected, and the operation's `finish` is told to throw instead.
        if (c.file) fs->inject({FaultOp::Write, 1, EIO, 0, false, c.file});
        auto turn = await(stockService->stockTurn());
        const std::string error = errorOf(stockService->apply(soapTakenOut(!c.file)));
        EXPECT_NE(error, "");
        // When a box write fails, `finish` is not reached; only the case where `finish` itself
        // throws counts one call.
        EXPECT_EQ(finished, c.file ? 0 : 1) << "the bill is written only once the stock has landed";
        EXPECT_EQ(entries(products), before);
        EXPECT_EQ(ledger->length(), 0u);
        EXPECT_EQ(pending->length(), 0u);
        EXPECT_EQ(notes->length(), 0u);
    }
}

// Nothing of the stock's own to write: only the caller's write runs, without a note.
TEST_F(StockOperationTest, AnOperationThatMovesNoStockOnlyFinishes) {
    std::map<std::string, int> writes;
    fs->onCall = [&writes](FaultOp op, const std::string& path) {
        if (op == FaultOp::Write) ++writes[path.substr(path.find_last_of('/') + 1)];
    };
    // An operation with no products, events or marks: apply only runs `finish`, and `writes`
    // staying empty shows that not even the notes box is written.
    StockOperation operation;
    operation.finish = [this]() -> QCoro::Task<void> {
        ++finished;
        co_return;
    };
    auto turn = await(stockService->stockTurn());
    await(stockService->apply(std::move(operation)));
    fs->onCall = {};
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(writes.empty());
}

}  // namespace
}  // namespace quorvane
