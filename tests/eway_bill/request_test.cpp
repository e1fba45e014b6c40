/*
 * Tests how an e-way bill form becomes the request and what is refused before generating one. The
 * request tests compare payloadJson output with golden files byte for byte and check how typed
 * text becomes request numbers. The table tests cover the state, unit, document type and
 * transaction type lookups. The validation tests cover the messages of checkField, itemFromEntry
 * and problemForGeneration. The date tests trace how parseDocumentDate rolls out-of-range days and
 * months over and where it refuses a date.
 */
#include <gtest/gtest.h>

#include <limits>

#include "eway_bill/eway_fixture.h"
#include "services/eway_bill/eway_bill_request.h"
#include "services/eway_bill/eway_bill_tables.h"
#include "services/eway_bill/eway_bill_validation.h"
#include "util/json.h"

namespace quorvane {
namespace {

using eway::Field;
using testing::golden;
using testing::item;

TEST(EwayBillRequest, GoldenPayloadsByteForByte) {
    EXPECT_EQ(eway::payloadJson(testing::intraStateForm()), golden("intra_state.json"));
    EXPECT_EQ(eway::payloadJson(testing::interStateForm()), golden("inter_state.json"));
}

TEST(EwayBillRequest, NumbersInPlainNotationAndLoneSurrogatesEscaped) {
    EXPECT_EQ(eway::payloadJson(testing::extremesForm()), golden("extremes.json"));
}

// With no goods lines, every total is still sent as a floating-point zero rather than left out.
TEST(EwayBillRequest, EmptyGoodsListGivesZeroTotals) {
    eway::EwayBillForm form = testing::interStateForm();
    form.items.clear();
    const auto payload = eway::buildPayload(form);
    EXPECT_EQ(json::stringify(payload.get("itemList")), "[]");
    for (const char* key : {"totalValue", "cgstValue", "sgstValue", "igstValue", "totInvValue"})
        EXPECT_EQ(json::stringify(payload.get(key)), "0.0") << key;
}

TEST(EwayBillRequest, TypedNumbersAndTextsTakeTheRequestForms) {
    struct Case {
        Field field;
        std::string typed;
        const char* key;
        std::string sent;
    };
    // "400 001" gives 0 because the blank inside stops it from being read as an integer.
    // Surrounding blanks are trimmed, an empty or unreadable distance becomes 0.0, and the vehicle
    // number is trimmed and uppercased.
    const Case cases[] = {
        {Field::supplierPin, "400 001", "fromPincode", "0"},  // a blank inside: no integer
        {Field::partyPin, " 395002 ", "toPincode", "395002"},
        {Field::distance, "", "transDistance", "0.0"},
        {Field::distance, "abc", "transDistance", "0.0"},
        {Field::distance, " 120.5 ", "transDistance", "120.5"},
        {Field::vehicleNo, "mh 12 ab 1234 ", "vehicleNo", "\"MH 12 AB 1234\""},
    };
    for (const auto& c : cases) {
        eway::EwayBillForm form = testing::intraStateForm();
        form[c.field] = c.typed;
        EXPECT_EQ(json::stringify(eway::buildPayload(form).get(c.key)), c.sent) << c.key << " from '" << c.typed << "'";
    }
}

TEST(EwayBillTables, StatesResolveByNameAliasOrCode) {
    struct Case {
        const char* state;
        std::optional<int> code;
    };
    // Names match after case, blanks and hyphens are folded away, with "&" matching "and" and old
    // names as aliases. Codes match with or without a leading zero. Code 25 and 99 match nothing,
    // nor does text in another script or an empty string.
    const Case cases[] = {
        {"Tamil Nadu", 33},
        {" tamil-nadu ", 33},
        {"TAMILNADU", 33},
        {"Orissa", 21},
        {"odisha", 21},
        {"Jammu & Kashmir", 1},
        {"jammu and kashmir", 1},
        {"Dadra & Nagar Haveli and Daman & Diu", 26},
        {"Pondicherry", 34},
        {"Uttaranchal", 5},
        {"27", 27},
        {"07", 7},
        {"7", 7},
        {"25", std::nullopt},   // not in use
        {"99", std::nullopt},
        {"महाराष्ट्र", std::nullopt},  // another script folds to nothing
        {"", std::nullopt},
        {"Atlantis", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(eway::resolveStateCode(c.state), c.code) << c.state;
}

TEST(EwayBillTables, SplitGoesByStateCodes) {
    struct Case {
        const char* supplier;
        const char* party;
        bool interState;
    };
    const Case cases[] = {
        {"Orissa", "Odisha", false},
        {"Jammu & Kashmir", "Jammu and Kashmir", false},
        {"Maharashtra", "27", false},
        {"Maharashtra", "Gujarat", true},
        {"27", "24", true},
        {"Maharashtra", "", false},  // unresolved: no split here, generation refuses it
        {"महाराष्ट्र", "Gujarat", false},
    };
    for (const auto& c : cases) {
        eway::EwayBillForm form = testing::intraStateForm();
        form[Field::supplierState] = c.supplier;
        form[Field::partyState] = c.party;
        EXPECT_EQ(eway::stateSplit(form).interState, c.interState) << c.supplier << " / " << c.party;
        const auto payload = eway::buildPayload(form);
        // The gstType in quorvaneMeta follows the same split: IGST across states, otherwise
        // CGST_SGST.
        EXPECT_EQ(payload.get("quorvaneMeta").asMap().get("gstType").asString(), c.interState ? "IGST" : "CGST_SGST");
    }
}

TEST(EwayBillTables, UnitsDocumentAndTransactionTypes) {
    // Known units map to their codes. An unknown unit such as "Nos." is only uppercased, and an
    // empty unit stays empty.
    const std::pair<const char*, const char*> units[] = {
        {" pcs ", "NOS"}, {"Piece", "PIECE"}, {"Nos.", "NOS."}, {"kilogram", "KGS"}, {"l", "LTR"},
        {"Bottles", "BTL"}, {"quintal", "QTL"}, {"doz", "DOZ"}, {"", ""}, {"m", "MTR"}, {"tons", "TON"},
    };
    for (const auto& [unit, code] : units) EXPECT_EQ(eway::nicUnit(unit), code) << unit;
    EXPECT_EQ(eway::nicDocumentType(" delivery challan "), "CHL");
    EXPECT_EQ(eway::nicDocumentType("Bill"), "BIL");
    // An unknown document type gives an empty code, and an unknown transaction type gives 0.
    EXPECT_EQ(eway::nicDocumentType("Receipt"), "");
    EXPECT_EQ(eway::nicTransactionType("Bill From - Dispatch From"), 3);
    EXPECT_EQ(eway::nicTransactionType("other"), 0);
}

TEST(EwayBillValidation, FieldChecks) {
    struct Case {
        Field field;
        const char* value;
        std::optional<std::string> message;
    };
    // A quantity must be a finite number above zero: "1e400" overflows to infinity and is refused.
    // A taxable value may be zero but not negative, and the GST rate may be 0 to 100 inclusive.
    // The distance must be above 0 and at most 9999, a PIN must have 6 digits after trimming, and
    // the supplier GSTIN may be empty.
    const Case cases[] = {
        {Field::documentNo, "  ", "Document No. required hai"},
        {Field::supplierAddress, "", "Supplier Address required hai"},
        {Field::partyState, "", "Party State required hai"},
        {Field::supplierGstin, "", std::nullopt},
        {Field::supplierPin, "40001", "Supplier PIN Code 6 digit ka hona chahiye"},
        {Field::partyPin, "", "Party PIN Code required hai"},
        {Field::partyPin, " 400001 ", std::nullopt},
        {Field::quantity, "0", "Quantity valid number hona chahiye"},
        {Field::quantity, "NaN", "Quantity valid number hona chahiye"},
        {Field::quantity, "1e400", "Quantity valid number hona chahiye"},
        {Field::quantity, "0.5", std::nullopt},
        {Field::taxableValue, "0", std::nullopt},
        {Field::taxableValue, "-1", "Taxable Value valid amount hona chahiye"},
        {Field::taxableValue, "inf", "Taxable Value valid amount hona chahiye"},
        {Field::gstRate, "100", std::nullopt},
        {Field::gstRate, "100.5", "GST Rate 0 se 100 ke beech hona chahiye"},
        {Field::gstRate, "", "GST Rate % required hai"},
        {Field::distance, "0", "Distance 0 se greater hona chahiye"},
        {Field::distance, "abc", "Distance 0 se greater hona chahiye"},
        {Field::distance, "10000", "Distance 9999 KM se zyada nahi ho sakta"},
        {Field::distance, "9999", std::nullopt},
        {Field::distance, "", "Approx. Distance (KM) required hai"},
        {Field::vehicleNo, "MH 12 AB 1234", std::nullopt},
        {Field::vehicleNo, "dl1c1234", std::nullopt},
        {Field::vehicleNo, "MH12ABCD1234", "Vehicle No. valid format me enter karein"},
        {Field::vehicleNo, "", "Vehicle No. required hai"},
        {Field::unit, "", "Unit required hai"},
    };
    for (const auto& c : cases) EXPECT_EQ(eway::checkField(c.field, c.value), c.message) << c.value;
}

TEST(EwayBillValidation, AddingAnItemChecksAndWritesNumbersBack) {
    struct Case {
        const char *name, *qty, *price, *rate;
        std::string problem;
    };
    // Refused items get shorter messages than checkField gives, such as "Quantity valid hona
    // chahiye".
    const Case refused[] = {
        {" ", "1", "1", "1", "Item Name required hai"},
        {"Rod", "0", "1", "1", "Quantity valid hona chahiye"},
        {"Rod", "1", "-0.5", "1", "Taxable Value valid hona chahiye"},
        {"Rod", "1", "1", "101", "GST Rate 0 se 100 ke beech hona chahiye"},
    };
    for (const auto& c : refused) {
        eway::EwayBillForm form;
        form[Field::itemName] = c.name;
        form[Field::quantity] = c.qty;
        form[Field::taxableValue] = c.price;
        form[Field::gstRate] = c.rate;
        const auto added = eway::itemFromEntry(form);
        EXPECT_FALSE(added.item);
        EXPECT_EQ(added.problem, c.problem);
    }
    eway::EwayBillForm form;
    form[Field::itemName] = " Rod ";
    form[Field::quantity] = "2";
    form[Field::taxableValue] = " 1e2 ";
    form[Field::gstRate] = "18";
    form[Field::hsn] = " 7214 ";
    const auto added = eway::itemFromEntry(form);
    ASSERT_TRUE(added.item);
    // Name and HSN are trimmed, and numbers are rewritten in decimal with a fraction: "2" becomes
    // "2.0", " 1e2 " becomes "100.0", and "18" becomes "18.0".
    EXPECT_EQ(*added.item, item("Rod", "7214", "2.0", "", "100.0", "18.0"));
}

TEST(EwayBillValidation, GenerationRefusesWhatCouldNotBeSent) {
    const double huge = std::numeric_limits<double>::max();
    struct Case {
        const char* what;
        std::function<void(eway::EwayBillForm&)> change;
        std::optional<std::string> problem;
    };
    // A state message quotes the trimmed input: " Jammu-Kashmir " is shown as "Jammu-Kashmir" and
    // does not resolve, although "jammu and kashmir" does. Item messages carry the 1-based line
    // number and the item's name.
    const Case cases[] = {
        {"complete form", [](auto&) {}, std::nullopt},
        {"state in another script",
         [](auto& f) { f[Field::supplierState] = "तमिलनाडु"; },
         "Supplier State \"तमिलनाडु\" kisi GST state code se match nahi hua. State ka poora naam (jaise "
         "Maharashtra) ya 2-digit state code (jaise 27) likhein."},
        {"unknown party state",
         [](auto& f) { f[Field::partyState] = " Jammu-Kashmir "; },
         "Party State \"Jammu-Kashmir\" kisi GST state code se match nahi hua. State ka poora naam (jaise "
         "Maharashtra) ya 2-digit state code (jaise 27) likhein."},
        {"quantity text from an invoice",
         [](auto& f) { f.items[1].qty = "abc"; },
         "Item 2 (चीनी): Quantity valid hona chahiye"},
        {"negative quantity", [](auto& f) { f.items[0].qty = "-2"; }, "Item 1 (Steel Rod): Quantity valid hona chahiye"},
        {"negative value", [](auto& f) { f.items[0].price = "-1"; }, "Item 1 (Steel Rod): Taxable Value valid hona chahiye"},
        {"rate beyond 100", [](auto& f) { f.items[0].gstPercent = "180"; },
         "Item 1 (Steel Rod): GST Rate 0 se 100 ke beech hona chahiye"},
        {"line overflowing", [&](auto& f) { f.items[0].qty = "1e300"; f.items[0].price = "1e300"; },
         "Item 1 (Steel Rod): amount bahut bada hai"},
        {"total overflowing",
         [&](auto& f) {
             f.items[0].qty = "1";
             // std::to_string prints the largest double in fixed notation. Each line stays finite,
             // with no GST added, but the sum of the two overflows, so only the total is refused.
             f.items[0].price = std::to_string(huge);
             f.items[1].qty = "1";
             f.items[1].price = std::to_string(huge);
             f.items[0].gstPercent = f.items[1].gstPercent = "0";
         },
         "E-Way Bill ka total amount bahut bada hai"},
    };
    for (const auto& c : cases) {
        eway::EwayBillForm form = testing::intraStateForm();
        c.change(form);
        EXPECT_EQ(eway::problemForGeneration(form), c.problem) << c.what;
    }
}

// Rolled-over dates computed with Python's datetime: the month carried into the year, then the
// days counted from the first of that month.
TEST(EwayBillRequest, DocumentDatesRollOverAndStayInThePickersRange) {
    // Months carry into the year first, then the day counts from the first of that month.
    // "05/13/2025" gives 5 January 2026. "-1/03/2024" gives two days before 1 March 2024, which is
    // 28 February. "1/-11/2025" gives January 2024. "400/1/2024" adds 399 days to 1 January 2024,
    // reaching 3 February 2025. The result must fall between 1 January 2000 and 1 January 2100:
    // "33/12/2099" reaches 2 January 2100 and "0/0/2000" reaches 30 November 1999, so both are
    // refused. Dashes are read only in year-first ISO form.
    struct Case {
        const char* text;
        std::optional<QDate> date;
    };
    const Case cases[] = {
        {"05/03/2025", QDate(2025, 3, 5)},
        {" 5/3/2025 ", QDate(2025, 3, 5)},
        {"2025-03-05", QDate(2025, 3, 5)},
        {"2025-03-05T14:07:09.120", QDate(2025, 3, 5)},
        {"01/01/2100", QDate(2100, 1, 1)},
        {"31/02/2025", QDate(2025, 3, 3)},
        {"29/02/2024", QDate(2024, 2, 29)},
        {"30/02/2024", QDate(2024, 3, 1)},
        {"05/13/2025", QDate(2026, 1, 5)},
        {"00/03/2025", QDate(2025, 2, 28)},
        {"00/01/2025", QDate(2024, 12, 31)},
        {"01/00/2025", QDate(2024, 12, 1)},
        {"-1/03/2024", QDate(2024, 2, 28)},
        {"1/-11/2025", QDate(2024, 1, 1)},
        {"400/1/2024", QDate(2025, 2, 3)},
        {"32/12/2099", QDate(2100, 1, 1)},  // rolled into the range's last day
        {"32/12/1999", QDate(2000, 1, 1)},  // and into its first
        {"33/12/2099", std::nullopt},
        {"31/12/1999", std::nullopt},
        {"0/0/2000", std::nullopt},
        {"02/01/2100", std::nullopt},
        {"05/03/25", std::nullopt},    // year 25
        {"2025/03/05", std::nullopt},  // day 2025 of month 3 of year 5
        {"5-3-2025", std::nullopt},
        {"5/3/2025/1", std::nullopt},
        {"5/3.0/2025", std::nullopt},
        {"99999999999999/1/2025", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = eway::parseDocumentDate(c.text);
        EXPECT_EQ(parsed ? std::optional<QDate>(parsed->date()) : std::nullopt, c.date) << c.text;
    }
    // The request date is written day/month/year with slashes, and the display date uses dashes.
    EXPECT_EQ(eway::formatNicDate(QDate(2026, 1, 7)), "07/01/2026");
    EXPECT_EQ(eway::formatDisplayDate(QDate(2026, 1, 7)), "07-01-2026");
}

}  // namespace
}  // namespace quorvane
