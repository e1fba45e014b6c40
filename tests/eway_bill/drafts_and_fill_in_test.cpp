/*
 * Tests the e-way bill draft service and the invoice and company sources against a store that
 * StoreTest opens in a temporary folder. A form becomes a draft map through draftFromForm and is
 * saved per user. The draft is listed back and loaded into a fresh form with applyDraft, and that
 * form must build the same golden request. Deletion goes by the StoreKey that list hands out. The
 * source tests put raw JSON invoices and company lists into the boxes and check what
 * savedInvoices, parties, companies and applySavedInvoice make of them, including entries that
 * cannot be read. Every asynchronous call is awaited with QCoro::waitFor before anything is
 * asserted.
 */
#include <gtest/gtest.h>

#include "eway_bill/eway_fixture.h"
#include "models/company_model.h"
#include "services/eway_bill/eway_bill_draft_service.h"
#include "services/eway_bill/eway_bill_sources.h"
#include "util/date_time.h"
#include "util/json.h"
#include "util/log.h"
#include "util/value_text.h"

namespace quorvane {
namespace {

using eway::Field;
using nestra::Value;
using testing::golden;
using testing::item;

class EwayBillDraftsTest : public testing::StoreTest {
protected:
    // This can be built from *store as a member because StoreTest creates the engine in its own
    // constructor, and base construction finishes before derived members are initialised.
    eway::EwayBillDraftService drafts{*store};

    // Returns the documentNo of each draft in the order list gives them, which the tests below
    // expect to be newest first. A draft without a readable number contributes an empty string
    // rather than being skipped.
    std::vector<std::string> listedNumbers(const std::string& uid) {
        std::vector<std::string> out;
        for (const auto& d : await(drafts.list(uid))) out.push_back(textOrEmpty(d.draft.get("documentNo")));
        return out;
    }
};

TEST_F(EwayBillDraftsTest, SavedDraftLoadsBackIntoTheSameRequest) {
    eway::EwayBillForm form = testing::interStateForm();
    form[Field::supplierState] = "Karnataka";
    form[Field::partyState] = "Orissa";
    form.documentType = "Bill";
    form.transactionType = "Bill To - Ship To";
    form.vehicleType = "Regular";
    // 9 * 3600 + 30 * 60 = 34200 seconds after midnight, so the document time is 09:30, which the
    // stored text must keep to the minute.
    form.documentDate = testing::day(2024, 2, 28).addSecs(9 * 3600 + 30 * 60);
    // The savedAt moment is passed in rather than read from the clock, so the stored "savedAt"
    // text can be asserted exactly.
    await(drafts.save("u1", eway::draftFromForm(form, "u1", localDateMicros(2024, 3, 1))));

    const auto stored = await(drafts.list("u1"));
    ASSERT_EQ(stored.size(), 1u);
    const Value::Map& draft = stored.front().draft;
    // The stored record: keys in their order, with the totals of the goods (inter-state).
    std::vector<std::string> keys;
    for (const auto& [k, v] : draft) keys.push_back(k.asString());
    // The exact key order is part of what is stored. The flat entry fields (itemName to gstRate)
    // are kept next to the "items" list, and the computed totals and gstType follow the goods.
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "userUid", "savedAt", "documentType", "documentNo", "documentDate", "transactionType",
                        "supplierName", "supplierGstin", "supplierAddress", "supplierState", "supplierPin",
                        "partyName", "partyGstin", "partyAddress", "partyState", "partyPin", "itemName", "hsn",
                        "quantity", "unit", "taxableValue", "gstRate", "items", "totalTaxableValue",
                        "totalGstAmount", "cgstAmount", "sgstAmount", "igstAmount", "gstType",
                        "totalInvoiceValue", "transporterName", "transporterId", "transportDocNo", "vehicleNo",
                        "distance", "vehicleType"}));
    // Local midnight of 1 March 2024 comes back as local ISO text with milliseconds and no zone.
    EXPECT_EQ(draft.get("savedAt").asString(), "2024-03-01T00:00:00.000");
    EXPECT_EQ(draft.get("documentDate").asString(), "2024-02-28T09:30:00.000");
    // Karnataka and Orissa resolve to different state codes, so the whole tax is IGST and the CGST
    // share is zero.
    EXPECT_EQ(draft.get("gstType").asString(), "IGST");
    // Printing "0.0" rather than "0" shows the zero is stored as a floating-point number.
    EXPECT_EQ(json::stringify(draft.get("cgstAmount")), "0.0");
    // The payload uppercases the vehicle number (see the request tests), while the draft keeps the
    // typed case.
    EXPECT_EQ(draft.get("vehicleNo").asString(), "mh 12 ab 1234");  // trimmed, as typed

    eway::EwayBillForm loaded;
    // The form is first given a date far from the draft's, so the check below proves applyDraft
    // wrote the date rather than leaving a matching default.
    loaded.documentDate = testing::day(2030, 1, 1);
    eway::applyDraft(draft, loaded);
    EXPECT_EQ(loaded.items, form.items);
    // The loaded entry field equals the trimmed text of the original, so drafts hold trimmed
    // values.
    EXPECT_EQ(loaded[Field::itemName], form.trimmed(Field::itemName));
    EXPECT_EQ(loaded.documentDate, form.documentDate);
    // The round trip through the draft must give the request byte for byte.
    EXPECT_EQ(eway::payloadJson(loaded), golden("from_draft.json"));
}

TEST_F(EwayBillDraftsTest, DraftsBelongToTheirUserNewestFirst) {
    eway::EwayBillForm form = testing::intraStateForm();
    form[Field::documentNo] = "A";
    await(drafts.save("u1", eway::draftFromForm(form, "u1", localDateMicros(2025, 1, 1))));
    form[Field::documentNo] = "B";
    await(drafts.save("u1", eway::draftFromForm(form, "u1", localDateMicros(2025, 6, 1))));
    // Two saves with identical contents and savedAt both persist, so saving appends a record
    // instead of replacing one with the same number or time.
    await(drafts.save("u1", eway::draftFromForm(form, "u1", localDateMicros(2025, 6, 1))));  // saved twice: two drafts
    form[Field::documentNo] = "other";
    await(drafts.save("u2", eway::draftFromForm(form, "u2", localDateMicros(2025, 7, 1))));

    // u1's drafts come newest first by savedAt: the two June drafts precede the January one, and
    // u2's draft never appears here.
    EXPECT_EQ(listedNumbers("u1"), (std::vector<std::string>{"B", "B", "A"}));
    EXPECT_EQ(listedNumbers("u2"), (std::vector<std::string>{"other"}));
    // Each user's drafts live in a box of their own, named after the uid.
    EXPECT_EQ(store->box("ewayBillDrafts_u1").length(), 3u);
    EXPECT_EQ(store->box("ewayBillDrafts_u2").length(), 1u);
    // A user who never saved gets an empty list, not an error.
    EXPECT_TRUE(listedNumbers("u3").empty());
}

TEST_F(EwayBillDraftsTest, DeleteRemovesTheDraftByItsStoredKey) {
    eway::EwayBillForm form = testing::intraStateForm();
    for (const char* no : {"A", "B", "C"}) {
        form[Field::documentNo] = no;
        // The save day is derived from the letter: 'A' gives 1 January, 'B' 2 January and 'C' 3
        // January, so C is the newest.
        await(drafts.save("u1", eway::draftFromForm(form, "u1", localDateMicros(2025, 1, 1 + no[0] - 'A'))));
    }
    const auto shown = await(drafts.list("u1"));  // C, B, A
    ASSERT_EQ(shown.size(), 3u);
    // The key is copied before any removal, so it stays usable after the list it came from is
    // stale.
    const nestra::StoreKey keyOfB = shown[1].key;
    // Meanwhile another draft goes (the list on screen is now stale), and B is tapped twice.
    await(drafts.remove("u1", shown[0].key));
    await(drafts.remove("u1", keyOfB));
    // Removing a key that is already gone must neither fail nor take another draft; after removing
    // C and B, only A is left.
    await(drafts.remove("u1", keyOfB));
    EXPECT_EQ(listedNumbers("u1"), (std::vector<std::string>{"A"}));
}

TEST_F(EwayBillDraftsTest, LoadingKeepsTheDateWhenTheDraftsDateDoesNotRead) {
    // Each case is a date applyDraft must not take: null, unreadable text, a well-formed time
    // before the year 2000, and a number.
    for (const Value& date : {Value(), Value("not a date"), Value("1999-12-31T10:00:00.000"), Value(42)}) {
        Value::Map draft;
        draft.set("documentDate", date);
        // The goods list holds a non-map entry before a real item map; only the map should
        // survive.
        draft.set("items", Value::List{Value(7), item("Rod", "", "1", "", "2", "0").toValue()});
        eway::EwayBillForm form = testing::intraStateForm();
        const QDateTime before = form.documentDate;
        eway::applyDraft(draft, form);
        EXPECT_EQ(form.documentDate, before) << textForm(date);
        // The document and vehicle types end as Invoice and Regular, the values the fixture form
        // already had, while a text field missing from the draft is emptied.
        EXPECT_EQ(form.documentType, "Invoice");
        EXPECT_EQ(form.vehicleType, "Regular");
        EXPECT_EQ(form[Field::partyName], "");
        // The non-map entry 7 was skipped, and the one readable line replaced the fixture's two
        // goods.
        EXPECT_EQ(form.items, (std::vector{item("Rod", "", "1", "", "2", "0")}));
    }
}

// Invoices as the billing screens store them: raw maps in "invoicesBox".
class EwayBillSourcesTest : public testing::StoreTest {
protected:
    eway::EwayBillSources sources{*store};

    // Each call adds one new record to invoicesBox. Its position in the box is what savedInvoices
    // later reports, counting from 0 in the order added.
    void addInvoice(const char* json) { await(invoices().add(json::parse(json))); }
};

TEST_F(EwayBillSourcesTest, SavedInvoiceFillsNumberPartyGoodsAndDate) {
    // The lines use both key spellings (hsnCode and hsn, qty and quantity). One line has a blank
    // name and one entry is not an object; neither of those two must become goods.
    addInvoice(R"({"userUid":"u1","invoiceNo":" 42 ","date":"05/03/2025","customerName":" Mehta Agencies ",
        "items":[{"itemName":"Rice","hsnCode":"1006","qty":2,"price":150.0,"gstPercent":5.0,"productId":null},
                 {"itemName":" Oil ","hsn":"1512","quantity":3,"unit":"LTR","price":99.5,"gstPercent":18},
                 {"itemName":"  ","qty":1},
                 "not a line"]})");
    const auto saved = sources.savedInvoices("u1");
    ASSERT_EQ(saved.size(), 1u);
    // The label joins the trimmed number and trimmed customer name with " - ".
    EXPECT_EQ(saved[0].label(), "42 - Mehta Agencies");

    eway::EwayBillForm form = testing::intraStateForm();
    // "05/03/2025" reads as day then month, giving 5 March 2025, so the date is taken.
    EXPECT_EQ(eway::applySavedInvoice(saved[0], form), eway::InvoiceDate::taken);
    // Numbers keep the text of their JSON form: 150.0 stays "150.0", 18 stays "18" and 2 stays
    // "2". Names and codes are trimmed, and a missing unit becomes "".
    EXPECT_EQ(form.items, (std::vector{item("Rice", "1006", "2", "", "150.0", "5.0"),
                                       item("Oil", "1512", "3", "LTR", "99.5", "18")}));
    EXPECT_EQ(form[Field::quantity], "2");  // the entry fields show the first line
    EXPECT_EQ(eway::payloadJson(form), golden("from_invoice.json"));
}

TEST_F(EwayBillSourcesTest, InvoiceDatesRollOverAndThoseThatDoNotReadLeaveTheDate) {
    struct Case {
        const char* date;
        eway::InvoiceDate outcome;
        QDate taken;
    };
    // The expected days follow the rollover traced here. 31 February 2025 runs three days past the
    // 28 days of February, giving 3 March. In "00/13/2025", month 13 carries into January 2026 and
    // day 0 is the day before its first, 31 December 2025. Two-digit years, year-first slashes and
    // 1999 are refused, and only an empty date counts as absent.
    const Case cases[] = {{"05/03/25", eway::InvoiceDate::invalid, {}},
                          {"2025/03/05", eway::InvoiceDate::invalid, {}},
                          {"31/12/1999", eway::InvoiceDate::invalid, {}},
                          {"", eway::InvoiceDate::absent, {}},
                          {"31/02/2025", eway::InvoiceDate::taken, QDate(2025, 3, 3)},
                          {"00/13/2025", eway::InvoiceDate::taken, QDate(2025, 12, 31)},
                          {"2025-03-05", eway::InvoiceDate::taken, QDate(2025, 3, 5)}};
    for (const auto& c : cases) {
        // Position 0, number "1", name "X", the case's date text, and no goods.
        eway::SavedInvoice invoice{0, "1", "X", c.date, {}};
        eway::EwayBillForm form = testing::intraStateForm();
        const QDateTime before = form.documentDate;
        EXPECT_EQ(eway::applySavedInvoice(invoice, form), c.outcome) << c.date;
        // When the date is invalid or absent, the form keeps its earlier day.
        EXPECT_EQ(form.documentDate.date(), c.outcome == eway::InvoiceDate::taken ? c.taken : before.date()) << c.date;
        EXPECT_TRUE(form.items.empty());  // the goods list is replaced, also by none
        EXPECT_EQ(form[Field::itemName], "चीनी");  // while the entry fields keep their text
    }
}

TEST_F(EwayBillSourcesTest, ListsTheUsersInvoicesAndParties) {
    addInvoice(R"({"userUid":"u1","invoiceNo":"1","date":"15/06/2025","customerName":"ravi stores"})");
    addInvoice(R"({"userUid":"u2","invoiceNo":"2","date":"20/06/2025","customerName":"Someone Else"})");
    // With a blank number and a blank name this record (position 2) is not listed, and a record
    // that is not an object (position 3) is skipped too.
    addInvoice(R"({"userUid":"u1","invoiceNo":" ","customerName":"  "})");
    addInvoice(R"("not an invoice")");
    addInvoice(R"({"userUid":"u1","invoiceNo":"3","date":"31/01/2025","customerName":" Ravi Stores ","isDeleted":true})");
    addInvoice(R"({"userUid":"u1","customerName":"Anand"})");
    // A record without a userUid belongs to no user, so it is not listed for u1.
    addInvoice(R"({"invoiceNo":"9","customerName":"No Owner"})");

    std::vector<std::pair<size_t, std::string>> listed;
    // position is the record's index in invoicesBox, counted in the order the invoices were added
    // above.
    for (const auto& s : sources.savedInvoices("u1")) listed.emplace_back(s.position, s.label());
    // By the date text, largest first: day of the month before the month.
    EXPECT_EQ(listed, (std::vector<std::pair<size_t, std::string>>{
                          {4, "3 - Ravi Stores"}, {0, "1 - ravi stores"}, {5, "Anand"}}));
    // Parties are u1's distinct customer names, trimmed and sorted. "ravi stores" and " Ravi
    // Stores " collapse into the single entry "Ravi Stores", and the blank name is dropped.
    EXPECT_EQ(sources.parties("u1"), (std::vector<std::string>{"Anand", "Ravi Stores"}));
    EXPECT_TRUE(sources.parties("nobody").empty());
}

TEST_F(EwayBillSourcesTest, CompaniesSkipWhatCannotBeRead) {
    std::vector<std::string> lines;
    // The sink captures the log lines. It is reset before the assertions, so nothing writes into
    // the local vector once it is gone.
    log::setSink([&](std::string_view line) { lines.emplace_back(line); });
    // The company list is one JSON array under the user's key. The second entry has an array where
    // a name should be, so it cannot be read.
    await(companies().put(companyListKey("u1"), json::parse(R"([{"id":"1","name":"First","gstin":"G1","state":"Goa"},
        {"id":"2","name":["bad"]}, {"id":"3","name":"Third"}])")));
    const auto list = sources.companies("u1");
    log::setSink({});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "First");
    EXPECT_EQ(list[1].name, "Third");
    // The unreadable entry is dropped with exactly one logged error, and the entries on either
    // side of it still load.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("E-Way Bill company load error: ", 0), 0u) << lines[0];
    // A user without a stored company list gets an empty list.
    EXPECT_TRUE(sources.companies("u2").empty());
}

}  // namespace
}  // namespace quorvane
