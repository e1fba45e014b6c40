/*
 * Tests the invoice service against a billing fixture that provides products, stock ledger and
 * invoices boxes, a fake filesystem that can inject faults, and a stock service. Each test seeds
 * records and products, runs a service call through await or errorOf, and then checks the box
 * entries, stock levels and ledger length. Table-driven tests call TearDown and SetUp for every
 * row, so each case starts from fresh boxes with no faults left over. Failure tests take snapshots
 * of all three boxes and compare them again after a close and reopen. The race test uses a gate
 * coroutine that holds the stock service's write queue, so a peer write can land in the middle of
 * a confirm.
 */
#include "services/billing/invoice_service.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "billing/billing_fixture.h"
#include "models/box_names.h"
#include "services/billing/party_summary.h"
#include "support/gate.h"
#include "util/clock.h"
#include "util/errors.h"
#include "util/json.h"

namespace quorvane {
namespace {

using nestra::Value;
using testing::await;
using testing::Entries;
using testing::errorOf;
using testing::formWith;
using testing::keysOf;
using testing::productLine;

// Starting value for the fake clock. New syncIds embed this number verbatim (see the rfind prefix
// check), and the formatted timestamps come out with millisecond precision.
constexpr int64_t kNow = 1709627829000000;  // 2024-03-05T14:07:09 local

// Holds the stock service's turn until the gate opens.
QCoro::Task<void> holdStockQueue(StockService* stock, testing::Gate gate) {
    // The acquired turn lives until this coroutine returns. While it waits on the gate, every
    // other writer that needs the stock queue, such as a racing confirm, is blocked.
    auto turn = co_await stock->writeQueue().acquire();
    co_await gate;
}

class InvoiceServiceTest : public testing::BillingTest {
protected:
    // Stock changes and ledger types, for after-the-fact checks.
    std::vector<std::string> ledgerTypes() const {
        std::vector<std::string> out;
        // Each event becomes "productId type change", with change stringified, so a whole quantity
        // prints as "2.0" or "-5.0".
        for (const auto& e : events()) out.push_back(e["productId"].asString() + " " + e["type"].asString() + " " + json::stringify(e["change"]));
        // Sorting makes the comparison independent of the order in which the service appended
        // events for different products.
        std::sort(out.begin(), out.end());
        return out;
    }
    InvoiceService::SaveRequest editOf(const InvoiceRef& ref, std::vector<InvoiceItem> items) {
        // The edit passes the record's current value as the original, together with its ref, so
        // the service writes back under that record's key as user u1 and company c1.
        return {formWith(std::move(items)), "u1", "c1", recordAt(ref.position), ref};
    }
};

TEST_F(InvoiceServiceTest, NextNumberIsOneAboveTheUsersLargestWholeNumber) {
    EXPECT_EQ(service->nextInvoiceNo("u1"), "1");
    addRecord(R"({"userUid":"u1","invoiceNo":"7"})");
    addRecord(R"({"userUid":"u1","invoiceNo":"INV-9"})");
    addRecord(R"({"userUid":"u1","invoiceNo":" 12"})");
    addRecord(R"({"userUid":"u2","invoiceNo":"50"})");
    addRecord(R"({"invoiceNo":"60"})");
    addRecord(R"("not a record")");
    // Thirteen shows that " 12" is read as 12 despite the leading space. The value 50 belongs to
    // u2, 60 has no userUid and the string is not a map, so none of them raise u1's maximum.
    EXPECT_EQ(service->nextInvoiceNo("u1"), "13");
    addRecord(R"({"userUid":"u1","companyId":"other","invoiceNo":"40","isDeleted":true,"billingStatus":"cancelled"})");
    // The 40 still counts, even though that record is deleted, cancelled and under another
    // company: only the user filters.
    EXPECT_EQ(service->nextInvoiceNo("u1"), "41");
    EXPECT_EQ(service->nextInvoiceNo("u2"), "51");
    // An empty uid matches no record, so numbering starts at "1".
    EXPECT_EQ(service->nextInvoiceNo(""), "1");
    addRecord(R"({"userUid":"u3","invoiceNo":"9223372036854775807"})");
    // Adding one to the int64 maximum would overflow, so the service falls back to "1" instead.
    EXPECT_EQ(service->nextInvoiceNo("u3"), "1");  // no successor: logged, not wrapped to a negative
}

TEST_F(InvoiceServiceTest, SavingANewRecordAddsItWithoutTouchingStock) {
    clock::FakeClock clock(kNow);
    putProduct("A", "Soap", 10);
    const Entries productsBefore = entries(products);
    // An empty original and no ref mark this as a brand-new record.
    await(service->save({formWith({productLine("A", 2)}), "u1", "c1", Value(), std::nullopt}));
    ASSERT_EQ(invoices->length(), 1u);
    const Value r = recordAt(0);
    // A new record holds exactly 32 keys and no billing-status keys.
    EXPECT_EQ(keysOf(r).size(), 32u);
    // rfind with position 0 is a starts-with test: the syncId is "inv_", then the clock value,
    // then "_" and a suffix.
    EXPECT_EQ(r["syncId"].asString().rfind("inv_1709627829000000_", 0), 0u);
    EXPECT_EQ(r["createdAt"], Value("2024-03-05T14:07:09.000"));
    EXPECT_EQ(r["updatedAt"], r["createdAt"]);
    EXPECT_EQ(r["type"], Value("EST : OPEN"));
    // The new record is not final, so product stock is byte-for-byte unchanged and no ledger event
    // exists.
    EXPECT_EQ(entries(products), productsBefore);
    EXPECT_EQ(ledger->length(), 0u);

    // A duplicate's map has no syncId or createdAt: it is saved as a new record.
    const Value::Map copy = service->duplicate(r, "u1");
    // The copy becomes the original, so only the missing syncId and createdAt make this a second
    // record rather than an overwrite.
    await(service->save({formWith({productLine("A", 1)}), "u1", "c1", Value(copy), std::nullopt}));
    ASSERT_EQ(invoices->length(), 2u);
    EXPECT_NE(recordAt(1)["syncId"], r["syncId"]);
    // The source record must be untouched by duplicating and saving its copy.
    EXPECT_EQ(recordAt(0), r);
}

TEST_F(InvoiceServiceTest, SaveRefusesBeforeWritingAnything) {
    const InvoiceRef cancelled =
        addRecord(R"({"userUid":"u1","syncId":"inv_c","billingStatus":"cancelled","stockApplied":false,"items":[]})");
    const Entries before = entries(invoices);
    // Each refusal is checked in turn: no item lines, then an empty user, then an edit of a
    // cancelled bill.
    EXPECT_EQ(errorOf(service->save({formWith({}), "u1", "c1", Value(), std::nullopt})), kNoItemsMessage);
    EXPECT_EQ(errorOf(service->save({formWith({productLine("A", 1)}), "", "c1", Value(), std::nullopt})), kNoUserMessage);
    EXPECT_EQ(errorOf(service->save(editOf(cancelled, {productLine("A", 1)}))), kCancelledEditMessage);
    // None of the three refusals may have written to the invoices box.
    EXPECT_EQ(entries(invoices), before);
}

TEST_F(InvoiceServiceTest, EditingARecordThatIsNotFinalRewritesKeysOneToThirtyTwo) {
    const InvoiceRef ref = addRecord(R"({"userUid":"u1","syncId":"inv_keep","createdAt":"2024-01-01T00:00:00.000",
        "type":"TAX INVOICE","billingStatus":"estimate","stockApplied":false,"stockAppliedItems":[],"peerKey":1,"items":[]})");
    InvoiceService::SaveRequest edit = editOf(ref, {productLine("A", 2)});
    // opensAsTaxInvoice reads the stored type, so the rewritten record keeps "TAX INVOICE" instead
    // of reverting to an estimate type.
    edit.form.taxInvoice = opensAsTaxInvoice(recordAt(0));
    await(service->save(edit));
    const Value r = recordAt(0);
    EXPECT_EQ(keysOf(r).size(), 32u);  // status keys and unknown keys are gone
    EXPECT_EQ(r["syncId"], Value("inv_keep"));
    EXPECT_EQ(r["createdAt"], Value("2024-01-01T00:00:00.000"));
    EXPECT_EQ(r["type"], Value("TAX INVOICE"));
    // The record was not final, so an edit moves no stock and writes no ledger events.
    EXPECT_EQ(ledger->length(), 0u);
}

TEST_F(InvoiceServiceTest, EditingAFinalBillMovesStockByTheDifferenceAndStaysFinal) {
    putProduct("A", "Soap", 10);
    putProduct("B", "Oil", 5);
    clock::FakeClock clock(kNow);
    // confirmedBill leaves a final record with 5 of A deducted, taking stock from 10 to 5.
    const InvoiceRef ref = confirmedBill(R"([{"productId":"A","qty":5}])");
    const Value confirmed = recordAt(ref.position);
    EXPECT_EQ(stockOf("A"), 5);
    // Moving the clock forward shows that the edit keeps the original stockAppliedAt instead of
    // restamping it.
    clock.advance(60'000'000);
    await(service->save(editOf(ref, {productLine("A", 3), productLine("B", 2)})));
    const Value r = recordAt(ref.position);
    // Only the difference moves: A goes from 5 to 3, returning 2 (5 to 7), and B goes from 0 to 2,
    // deducting 2 (5 to 3).
    EXPECT_EQ(stockOf("A"), 7);
    EXPECT_EQ(stockOf("B"), 3);
    EXPECT_EQ(r["billingStatus"], Value("final"));
    EXPECT_EQ(r["stockApplied"], Value(true));
    EXPECT_EQ(json::stringify(r["stockAppliedItems"]), R"([{"productId":"A","qty":3.0},{"productId":"B","qty":2.0}])");
    EXPECT_EQ(r["stockAppliedAt"], confirmed["stockAppliedAt"]);
    EXPECT_EQ(r["syncId"], confirmed["syncId"]);
    // The count is the 32 form keys plus the four status keys checked above.
    EXPECT_EQ(keysOf(r).size(), 36u);
    // The ledger keeps the confirm's -5 sale and adds a +2 edit return for A and a -2 sale for B.
    EXPECT_EQ(ledgerTypes(), (std::vector<std::string>{"A invoice_edit_return 2.0", "A invoice_sale -5.0",
                                                       "B invoice_sale -2.0"}));
    // Saving it again unchanged (a second press of SAVE) moves nothing.
    await(service->save(editOf(ref, {productLine("A", 3), productLine("B", 2)})));
    EXPECT_EQ(stockOf("A"), 7);
    // The ledger still holds three events, so an unchanged resave appends nothing.
    EXPECT_EQ(ledger->length(), 3u);
    // Removing every product line returns all of it and leaves the bill final with nothing applied.
    await(service->save(editOf(ref, {InvoiceItem{.itemName = "Labour", .qty = 1, .price = 5}})));
    // The Labour line has no productId, so the applied set becomes empty and both products get
    // back their full deduction.
    EXPECT_EQ(stockOf("A"), 10);
    EXPECT_EQ(stockOf("B"), 5);
    EXPECT_EQ(recordAt(ref.position)["billingStatus"], Value("final"));
    EXPECT_EQ(json::stringify(recordAt(ref.position)["stockAppliedItems"]), "[]");
}

// Where the save of an edited final bill fails; nothing may be left changed.
struct SaveFailure {
    const char* name;
    // The base name of the box, which is turned into a file suffix for fault injection.
    const char* box;  // the box whose first write or sync fails; nullptr: the stock service refuses
    nestra::FaultOp op;
    // The expected prefix of the error text; only the start is compared.
    const char* errorStart;
};

TEST_F(InvoiceServiceTest, AFailedSaveOfAFinalBillLeavesStockLedgerAndRecordAsTheyWere) {
    const SaveFailure points[] = {
        {"stock would fall below zero", nullptr, nestra::FaultOp::Write,
         "Product \"Oil\" का Stock पर्याप्त नहीं है। Available: 1.0"},
        {"the products' write", "productsbox", nestra::FaultOp::Write, "NestraError: "},
        {"the products' sync", "productsbox", nestra::FaultOp::Sync, "NestraError: "},
        {"the events' write", "stockledgerbox", nestra::FaultOp::Write, "NestraError: "},
        {"the events' sync", "stockledgerbox", nestra::FaultOp::Sync, "NestraError: "},
        {"the record write after the stock moved", "invoicesbox", nestra::FaultOp::Write, "NestraError: "},
    };
    for (const auto& point : points) {
        SCOPED_TRACE(point.name);
        // Resetting the fixture gives each failure point fresh boxes, fresh stock and no leftover
        // fault.
        TearDown();
        SetUp();
        putProduct("A", "Soap", 10);
        // Without a fault, B has only 1, so the stock service refuses the 2 the edit needs. With a
        // fault, 5 is enough, and only the injected error can make the save fail.
        putProduct("B", "Oil", point.box ? 5 : 1);
        const InvoiceRef ref = confirmedBill(R"([{"productId":"A","qty":5}])");
        const Entries productsBefore = entries(products);
        const Entries ledgerBefore = entries(ledger);
        const Entries invoicesBefore = entries(invoices);
        // Arms an EIO for the chosen operation on that box's file only.
        if (point.box) fs->inject({point.op, 1, EIO, 0, false, fileSuffix(point.box)});
        const std::string error = errorOf(service->save(editOf(ref, {productLine("A", 3), productLine("B", 2)})));
        // The failure message streams the full error text, so a mismatch shows what the service
        // actually returned.
        EXPECT_EQ(error.rfind(point.errorStart, 0), 0u) << error;
        EXPECT_EQ(entries(products), productsBefore);
        EXPECT_EQ(entries(ledger), ledgerBefore);
        EXPECT_EQ(entries(invoices), invoicesBefore);
        // The files say the same after a reopen.
        await(testing::task(engine->closeAll()));
        products = await(testing::task(engine->openBox(kProductsBox)));
        ledger = await(testing::task(engine->openBox(kStockLedgerBox)));
        invoices = await(testing::task(engine->openBox(kInvoicesBox)));
        EXPECT_EQ(entries(products), productsBefore);
        EXPECT_EQ(entries(ledger), ledgerBefore);
        EXPECT_EQ(entries(invoices), invoicesBefore);
    }
}

TEST_F(InvoiceServiceTest, WritesFollowTheRecordsKeyAndRefuseWhenItIsGoneOrReplaced) {
    putProduct("A", "Soap", 10);
    addRecord(R"({"userUid":"u1","syncId":"inv_first","invoiceNo":"1","items":[]})");
    const InvoiceRef second = addRecord(R"({"userUid":"u1","syncId":"inv_second","invoiceNo":"2","items":[{"productId":"A","qty":2}]})");
    addRecord(R"({"userUid":"u1","syncId":"inv_third","invoiceNo":"3","items":[{"productId":"A","qty":4}]})");
    // A restore-like removal between opening the record and writing it shifts every later
    // position: the writes still land on the record they were opened on, never on the third.
    await(testing::task(invoices->deleteAt(0)));
    const Value third = recordAt(1);
    // recordAt(0) is now the second record, which is passed as the original for the ref taken
    // before the shift.
    await(service->save({formWith({productLine("A", 1)}), "u1", "c1", recordAt(0), second}));
    await(service->convertToTaxInvoice(second, "c1"));
    await(service->confirmFinal(second, "u1", "c1"));
    EXPECT_EQ(recordAt(0)["invoiceNo"], Value("7"));
    EXPECT_EQ(recordAt(0)["type"], Value("TAX INVOICE"));
    EXPECT_EQ(recordAt(0)["billingStatus"], Value("final"));
    EXPECT_EQ(recordAt(1), third);
    // The confirm deducts the form's single unit of A: 10 becomes 9.
    EXPECT_EQ(stockOf("A"), 9);
    EXPECT_EQ(invoices->length(), 2u);

    // The same key holding another record (another syncId) is refused, and so is a key that is
    // gone; neither writes anything.
    const InvoiceRef replaced = *service->refAt(0);
    await(testing::task(invoices->putAt(0, json::parse(R"({"userUid":"u1","syncId":"inv_other","items":[]})"))));
    // Position 1 is now the third record; its ref is taken and the record is then deleted.
    const InvoiceRef gone = *service->refAt(1);
    await(testing::task(invoices->deleteAt(1)));
    const Entries before = entries(invoices);
    const auto ledgerBefore = ledger->length();
    // Every mutating action must give the same refusal for a replaced key and for a missing key.
    for (const auto& [ref, expected] : {std::pair{replaced, kInvoiceReplacedMessage}, std::pair{gone, kInvoiceGoneMessage}}) {
        SCOPED_TRACE(expected);
        EXPECT_EQ(errorOf(service->save({formWith({productLine("A", 1)}), "u1", "c1", Value(), ref})), expected);
        EXPECT_EQ(errorOf(service->confirmFinal(ref, "u1", "c1")), expected);
        EXPECT_EQ(errorOf(service->cancelBill(ref, "u1", "c1")), expected);
        EXPECT_EQ(errorOf(service->convertToTaxInvoice(ref, "c1")), expected);
        EXPECT_EQ(errorOf(service->markDeleted(ref, "u1", "c1")), expected);
    }
    EXPECT_EQ(entries(invoices), before);
    EXPECT_EQ(stockOf("A"), 9);
    EXPECT_EQ(ledger->length(), ledgerBefore);
    EXPECT_EQ(service->refAt(5), std::nullopt);  // out of range: no ref, never a crash
}

// What each action does in each state of a record.
TEST_F(InvoiceServiceTest, EachActionInEachStateOfARecord) {
    enum Action { Convert, Confirm, Cancel, Delete };
    const char* const states[] = {
        R"({"type":"EST : OPEN"})",
        R"({"type":"TAX INVOICE"})",
        R"({"type":"EST : OPEN","billingStatus":"final","stockApplied":true,"stockAppliedItems":[{"productId":"A","qty":2.0}]})",
        R"({"type":"TAX INVOICE","billingStatus":"cancelled","stockApplied":false,"stockAppliedItems":[]})",
        R"({"type":"EST : OPEN","billingStatus":"cancelled","stockApplied":false,"stockAppliedItems":[]})",
        // Marked deleted (by a peer) while a question about it was open.
        R"({"type":"EST : OPEN","billingStatus":"final","stockApplied":true,"stockAppliedItems":[{"productId":"A","qty":2.0}],"isDeleted":true})",
    };
    // stockAfter starts from 10 of A. Confirm deducts the 2 in items (to 8), and cancelling state
    // 2 returns its applied 2 (to 12).
    const struct {
        int state;
        Action action;
        const char* error;       // "" when it does not refuse
        const char* statusAfter;  // billingStatus after ("-" absent)
        const char* typeAfter;
        double stockAfter;
        size_t events;
    } cases[] = {
        {0, Convert, "", "-", "TAX INVOICE", 10, 0},
        {0, Confirm, "", "final", "EST : OPEN", 8, 1},
        {0, Cancel, kNotCancellableMessage, "-", "EST : OPEN", 10, 0},
        {0, Delete, "", "-", "EST : OPEN", 10, 0},
        {1, Convert, "", "-", "TAX INVOICE", 10, 0},  // already a tax invoice: nothing written
        {1, Confirm, "", "final", "TAX INVOICE", 8, 1},
        {1, Cancel, kNotCancellableMessage, "-", "TAX INVOICE", 10, 0},
        {2, Convert, "", "final", "TAX INVOICE", 10, 0},
        {2, Confirm, kAlreadyFinalMessage, "final", "EST : OPEN", 10, 0},
        {2, Cancel, "", "cancelled", "EST : OPEN", 12, 1},
        {2, Delete, "", "final", "EST : OPEN", 10, 0},  // the deduction stays in force
        {3, Confirm, kAlreadyFinalMessage, "cancelled", "TAX INVOICE", 10, 0},
        {3, Cancel, kNotCancellableMessage, "cancelled", "TAX INVOICE", 10, 0},
        {3, Delete, "", "cancelled", "TAX INVOICE", 10, 0},
        {4, Convert, kCancelledConvertMessage, "cancelled", "EST : OPEN", 10, 0},
        {5, Convert, kInvoiceGoneMessage, "final", "EST : OPEN", 10, 0},
        {5, Confirm, kInvoiceGoneMessage, "final", "EST : OPEN", 10, 0},
        {5, Cancel, kInvoiceGoneMessage, "final", "EST : OPEN", 10, 0},
        {5, Delete, kInvoiceGoneMessage, "final", "EST : OPEN", 10, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(states[c.state]) + " action " + std::to_string(c.action));
        TearDown();
        SetUp();
        clock::FakeClock clock(kNow);
        putProduct("A", "Soap", 10);
        // The state's keys are merged with a user, a number and two lines. Only the Soap line has
        // a productId, so a confirm moves 2 of A and the Labour line moves nothing.
        Value::Map m = json::parse(states[c.state]).asMap();
        m.set("userUid", Value("u1"));
        m.set("invoiceNo", Value("5"));
        m.set("items", json::parse(R"([{"itemName":"Soap","qty":2,"productId":"A"},{"itemName":"Labour","qty":1}])"));
        await(testing::task(invoices->add(Value(m))));
        // Each row starts from fresh boxes, so the only record sits at position 0.
        const InvoiceRef ref = *service->refAt(0);
        std::string error;
        switch (c.action) {
        case Convert: error = errorOf(service->convertToTaxInvoice(ref, "c1")); break;
        case Confirm: error = errorOf(service->confirmFinal(ref, "u1", "c1")); break;
        case Cancel: error = errorOf(service->cancelBill(ref, "u1", "c1")); break;
        case Delete: error = errorOf(service->markDeleted(ref, "u1", "c1")); break;
        }
        EXPECT_EQ(error, c.error);
        const Value r = recordAt(0);
        EXPECT_EQ(r["billingStatus"].isNull() ? std::string("-") : r["billingStatus"].asString(), c.statusAfter);
        EXPECT_EQ(r["type"].asString(), c.typeAfter);
        EXPECT_EQ(stockOf("A"), c.stockAfter);
        EXPECT_EQ(ledger->length(), c.events);
        // A refusal, or converting a record that is already a tax invoice, must leave the stored
        // map exactly as seeded, with no syncId or updatedAt added.
        if (*c.error || (c.action == Convert && c.state == 1)) {
            EXPECT_EQ(r, Value(m));  // a refusal writes nothing
            continue;
        }
        // A successful action fills in the syncId missing from the seed, stamps the company and
        // sets updatedAt from the fake clock.
        EXPECT_FALSE(r["syncId"].isNull());
        EXPECT_EQ(r["companyId"], Value("c1"));
        EXPECT_EQ(r["updatedAt"], Value("2024-03-05T14:07:09.000"));
        if (c.action == Delete) {
            EXPECT_EQ(r["isDeleted"], Value(true));
            EXPECT_EQ(r["deletedAt"], r["updatedAt"]);
        }
        if (c.action == Confirm) {
            EXPECT_EQ(json::stringify(r["stockAppliedItems"]), R"([{"productId":"A","qty":2.0}])");
            EXPECT_EQ(r["stockAppliedAt"], r["updatedAt"]);
            // The sale event references the record's syncId, which is generated during this same
            // confirm.
            EXPECT_EQ(events()[0]["referenceId"], r["syncId"]);
        }
        if (c.action == Cancel) {
            EXPECT_EQ(r["stockApplied"], Value(false));
            EXPECT_EQ(json::stringify(r["stockAppliedItems"]), "[]");
            EXPECT_EQ(r["cancelledAt"], r["updatedAt"]);
            EXPECT_EQ(events()[0]["type"], Value("invoice_cancel_return"));
        }
    }
}

TEST_F(InvoiceServiceTest, ConfirmAndCancelEdgeCases) {
    putProduct("A", "Soap", 10);
    // No user or no company: refused before any stock moves.
    const InvoiceRef estimate = addRecord(R"({"userUid":"u1","items":[{"productId":"A","qty":1}]})");
    // Either id missing is refused with the same message.
    EXPECT_EQ(errorOf(service->confirmFinal(estimate, "", "c1")), kMissingIdsMessage);
    EXPECT_EQ(errorOf(service->confirmFinal(estimate, "u1", "")), kMissingIdsMessage);
    // A stock refusal leaves the record as it was; the message is the stock service's.
    const InvoiceRef big = addRecord(R"({"userUid":"u1","syncId":"inv_big","items":[{"productId":"A","qty":11}]})");
    EXPECT_EQ(errorOf(service->confirmFinal(big, "u1", "c1")),
              "Product \"Soap\" का Stock पर्याप्त नहीं है। Available: 10.0, Required: 11.0");
    // billingStatus stays absent, so the record was never marked final.
    EXPECT_TRUE(recordAt(big.position)["billingStatus"].isNull());
    // items that is not a list is refused, not taken as no lines.
    const InvoiceRef odd = addRecord(R"({"userUid":"u1","items":"Soap x 2"})");
    EXPECT_EQ(errorOf(service->confirmFinal(odd, "u1", "c1")), "Invoice का \"items\" पढ़ा नहीं जा सकता।");
    // A final bill with nothing applied is still cancelled (only the marking step runs).
    const InvoiceRef empty = addRecord(R"({"userUid":"u1","billingStatus":"final","stockApplied":true})");
    await(service->cancelBill(empty, "u1", "c1"));
    EXPECT_EQ(recordAt(empty.position)["billingStatus"], Value("cancelled"));
    EXPECT_EQ(stockOf("A"), 10);
    EXPECT_EQ(ledger->length(), 0u);
    // A failing record write during a confirm gives the stock back.
    fs->inject({nestra::FaultOp::Write, 1, EIO, 0, false, fileSuffix("invoicesbox")});
    EXPECT_EQ(errorOf(service->confirmFinal(estimate, "u1", "c1")).rfind("NestraError: ", 0), 0u);
    EXPECT_EQ(stockOf("A"), 10);
    EXPECT_EQ(ledger->length(), 0u);
}

TEST_F(InvoiceServiceTest, TwoConfirmsRacingDeductOnce) {
    putProduct("A", "Soap", 10);
    const InvoiceRef ref = addRecord(R"({"userUid":"u1","syncId":"inv_1","items":[{"productId":"A","qty":3}]})");
    // Both start before either has written (a double click, or the same bill confirmed twice).
    auto first = service->confirmFinal(ref, "u1", "c1");
    auto second = service->confirmFinal(ref, "u1", "c1");
    // The first confirm succeeds; the second finds the record already final and is refused.
    EXPECT_EQ(errorOf(std::move(first)), "");
    EXPECT_EQ(errorOf(std::move(second)), kAlreadyFinalMessage);
    // Only one deduction of 3 lands: 10 becomes 7, with a single ledger event.
    EXPECT_EQ(stockOf("A"), 7);
    EXPECT_EQ(ledger->length(), 1u);

    // A confirm that reaches the stock service's turn after the record became final elsewhere
    // (a merge writing the peer's final bill) takes its deduction back.
    const InvoiceRef other = addRecord(R"({"userUid":"u1","syncId":"inv_2","items":[{"productId":"A","qty":2}]})");
    testing::Gate gate;
    // The holder takes the stock queue before the confirm starts, so the confirm cannot reach the
    // stock service until the gate opens.
    auto holder = holdStockQueue(stockService.get(), gate);
    auto racing = service->confirmFinal(other, "u1", "c1");
    Value::Map merged = recordAt(other.position).asMap();
    merged.set("billingStatus", Value("final"));
    merged.set("stockApplied", Value(true));
    // The merged write marks the record final while the confirm is still waiting in the queue.
    await(testing::task(invoices->putAt(other.position, Value(merged))));
    gate.open();
    EXPECT_EQ(errorOf(std::move(racing)), kAlreadyFinalMessage);
    // Awaiting the holder lets its task release the queue turn and finish before the fixture is
    // torn down.
    await(std::move(holder));
    // There is no net change and no extra event, so the reversed deduction leaves no trace in the
    // ledger.
    EXPECT_EQ(stockOf("A"), 7);
    EXPECT_EQ(ledger->length(), 1u);
}

TEST_F(InvoiceServiceTest, DuplicateNumbersAfterTheUsersLargest) {
    addRecord(R"({"userUid":"u1","invoiceNo":"INV-1"})");
    // "INV-1" is not a whole number, so the user has no largest number and the copy gets "1".
    EXPECT_EQ(service->duplicate(recordAt(0), "u1").get("invoiceNo"), Value("1"));
    addRecord(R"({"userUid":"u1","invoiceNo":"9","isDeleted":true})");
    // The deleted record's 9 still counts, so the copy is numbered 10.
    EXPECT_EQ(service->duplicate(recordAt(0), "u1").get("invoiceNo"), Value("10"));
    EXPECT_EQ(invoices->length(), 2u);  // nothing is written
}

TEST_F(InvoiceServiceTest, PartySummaryGroupsCountsAndOrders) {
    // The three Alpha spellings differ only in case and surrounding spaces, so they group as one
    // party. The cancelled beta still counts, the blank name is skipped, and so are u2's record
    // and the array.
    const char* records[] = {
        R"({"userUid":"u1","companyName":"Acme","customerName":"Alpha","grandTotal":"100.50"})",
        R"({"userUid":"u1","companyName":"Acme","customerName":"alpha ","grandTotal":"abc","isDeleted":true})",
        R"({"userUid":"u1","companyName":"","customerName":" ALPHA","grandTotal":"10"})",
        R"({"userUid":"u1","customerName":"beta","grandTotal":"1","billingStatus":"cancelled"})",
        R"({"userUid":"u1","companyName":"Acme","customerName":"Morpheus"})",
        R"({"userUid":"u1","companyName":"Acme","customerName":"   ","grandTotal":"5"})",
        R"({"userUid":"u1","companyName":"Other","customerName":"Gamma","grandTotal":"5"})",
        R"({"userUid":"u2","companyName":"Acme","customerName":"Delta","grandTotal":"5"})",
        R"({"userUid":"u1","companyName":"Acme","customerName":"Zed","grandTotal":7})",
        R"([1,2])",
    };
    for (const char* r : records) addRecord(r);
    // For Acme, records with an empty or absent companyName are included and Other's Gamma is not;
    // an empty company filter includes every company. Alpha's total is 100.5 + 10, with "abc"
    // adding 0.
    const struct {
        const char* uid;
        const char* company;
        const char* query;
        std::vector<PartyEntry> expected;
    } cases[] = {
        {"u1", "Acme", "", {{"Alpha", 3, 110.5}, {"beta", 1, 1}, {"Morpheus", 1, 0}, {"Zed", 1, 7}}},
        {"u1", "Acme", " PH ", {{"Alpha", 3, 110.5}, {"Morpheus", 1, 0}}},
        {"u1", "", "", {{"Alpha", 3, 110.5}, {"beta", 1, 1}, {"Gamma", 1, 5}, {"Morpheus", 1, 0}, {"Zed", 1, 7}}},
        {"u1", "Acme", "110", {}},
        {"", "Acme", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.uid) + "/" + c.company + "/" + c.query);
        // The query is trimmed and matched case-insensitively against names only: " PH " finds
        // Alpha and Morpheus, "110" matches no total, and an empty uid returns nothing. Results
        // come back ordered by name, ignoring case.
        EXPECT_EQ(partySummary(*invoices, c.uid, c.company, c.query), c.expected);
    }
}

}  // namespace
}  // namespace quorvane
