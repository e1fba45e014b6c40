/*
 * Checks how invoice data is read, checked, computed and built, without any widgets. Stored maps
 * are parsed from JSON or built with map() and passed to the line and record readers. The results
 * are compared field by field or as serialized JSON. Totals, UPI links, form records, company
 * snapshots, image texts and duplicates are checked the same way. Table-driven tests wrap each
 * case in SCOPED_TRACE so that a failure names its case.
 */
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "billing/billing_fixture.h"
#include "models/company_model.h"
#include "models/invoice_images.h"
#include "models/invoice_record.h"
#include "util/errors.h"
#include "util/json.h"
#include "util/number_text.h"

namespace quorvane {
namespace {

using nestra::Value;
using testing::keysOf;

// Builds a map Value from pairs in the order given. This is needed for values JSON text cannot
// hold, such as NaN and infinity.
Value map(std::initializer_list<std::pair<const char*, Value>> entries) {
    Value::Map m;
    for (const auto& [k, v] : entries) m.set(k, v);
    return Value(std::move(m));
}

// Each unreadable or missing field falls back on its own: quantity to 1, price to 0, rate to 18,
// product id to none. A fractional 2.5 quantity becomes 1, while " 2 " and 2.0 read as 2. A price
// of 1e14 is dropped to 0. A 1e7 × 1e7 line drops its price but keeps the quantity. A 1e14
// quantity drops to 1 but keeps price 1.
TEST(InvoiceLineReader, StoredLinesOfEveryShapeReadWithTheirFallbacks) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* name;
        Value stored;
        InvoiceItem expected;
    } cases[] = {
        {"as the form writes it", json::parse(R"({"itemName":"Soap","hsnCode":"3401","qty":3,"price":99.5,"gstPercent":18.0,"productId":"A"})"),
         {"Soap", "3401", 3, 99.5, 18, "A"}},
        {"missing keys", json::parse(R"({})"), {"", "", 1, 0, 18, std::nullopt}},
        {"null product id is a typed-in line", json::parse(R"({"qty":2,"productId":null})"), {"", "", 2, 0, 18, std::nullopt}},
        {"a peer's whole-valued double quantity", json::parse(R"({"qty":2.0})"), {"", "", 2, 0, 18, std::nullopt}},
        {"a fractional quantity", json::parse(R"({"qty":2.5})"), {"", "", 1, 0, 18, std::nullopt}},
        {"quantity as digits", json::parse(R"({"qty":" 2 "})"), {"", "", 2, 0, 18, std::nullopt}},
        {"quantity as a word", json::parse(R"({"qty":"two"})"), {"", "", 1, 0, 18, std::nullopt}},
        {"numbers as texts", json::parse(R"({"price":"12.5","gstPercent":"5"})"), {"", "", 1, 12.5, 5, std::nullopt}},
        {"an int price", json::parse(R"({"price":10})"), {"", "", 1, 10, 18, std::nullopt}},
        {"ids and names of other kinds", json::parse(R"({"itemName":5,"productId":7})"), {"5", "", 1, 0, 18, "7"}},
        {"NaN price and infinite rate", map({{"price", Value(nan)}, {"gstPercent", Value(inf)}}), {"", "", 1, 0, 18, std::nullopt}},
        {"infinite quantity", map({{"qty", Value(-inf)}, {"price", Value(4.0)}}), {"", "", 1, 4, 18, std::nullopt}},
        {"a price past the limit", json::parse(R"({"qty":1,"price":1e14})"), {"", "", 1, 0, 18, std::nullopt}},
        {"a line total past the limit", json::parse(R"({"qty":10000000,"price":10000000.0,"gstPercent":0})"),
         {"", "", 10000000, 0, 0, std::nullopt}},
        {"a quantity past the limit", json::parse(R"({"qty":100000000000000,"price":1.0})"), {"", "", 1, 1, 18, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // fromMap must never throw on these shapes; a throw fails the whole loop, not just one
        // case.
        const InvoiceItem got = InvoiceItem::fromMap(c.stored);
        // On a mismatch, the item's own map is printed so the read values can be seen.
        EXPECT_EQ(got, c.expected) << json::stringify(got.toMap());
        // Every case, including the NaN and infinite ones, must give a finite line total.
        EXPECT_TRUE(std::isfinite(got.total()));
    }
}

// amountProblem returns no message for acceptable input; negative quantities are allowed. The
// limit falls between the two worked totals with tax: 1e6 × 1e7 × 1.18 is refused and 1e6 × 8e6 ×
// 1.18 is accepted.
TEST(InvoiceLineReader, TypedAmountsBeyondTheLimitsAreRefusedWithAMessage) {
    EXPECT_EQ(InvoiceItem::amountProblem(3, 99.5, 18), std::nullopt);
    EXPECT_EQ(InvoiceItem::amountProblem(-3, 0, 0), std::nullopt);
    EXPECT_NE(InvoiceItem::amountProblem(1, std::numeric_limits<double>::quiet_NaN(), 18), std::nullopt);
    EXPECT_NE(InvoiceItem::amountProblem(1, 1, std::numeric_limits<double>::infinity()), std::nullopt);
    EXPECT_NE(InvoiceItem::amountProblem(1000000, 1e7, 18), std::nullopt);       // 1.18e13
    EXPECT_EQ(InvoiceItem::amountProblem(1000000, 8e6, 18), std::nullopt);       // 9.44e12
}

TEST(InvoiceRecordReaders, ItemsAndStatusKeysOfOddRecords) {
    // The items list mixes maps with a number and a text; only the two maps are kept, in order.
    const Value record = json::parse(R"({"items":[{"itemName":"A","qty":2},7,"x",{"itemName":"B"}],
        "billingStatus":"final","stockApplied":"true","isDeleted":true})");
    const auto items = invoiceItemsOf(record);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].itemName, "A");
    EXPECT_EQ(items[1].itemName, "B");
    EXPECT_TRUE(isFinalBill(record));
    EXPECT_FALSE(hasStockApplied(record));  // only the boolean true counts
    EXPECT_TRUE(isDeletedRecord(record));
    EXPECT_FALSE(isCancelledBill(record));

    // A list key that is text, a map, a number or missing gives no items here rather than an
    // error.
    for (const char* odd : {R"({"items":"Soap x 2"})", R"({"items":{"0":{}}})", R"({"items":5})", R"({})"}) {
        SCOPED_TRACE(odd);
        EXPECT_TRUE(invoiceItemsOf(json::parse(odd)).empty());
    }
    // The actions that move stock refuse a list key that is not a list instead of guessing.
    EXPECT_THROW(mapEntriesOf(json::parse(R"({"items":"Soap"})"), "items"), FormatError);
    // Unlike a wrong type, a null list counts as empty. Non-map entries are skipped, so [{…},3]
    // gives one entry.
    EXPECT_TRUE(mapEntriesOf(json::parse(R"({"stockAppliedItems":null})"), "stockAppliedItems").empty());
    EXPECT_EQ(mapEntriesOf(json::parse(R"({"stockAppliedItems":[{"productId":"A","qty":2.0},3]})"), "stockAppliedItems").size(), 1u);
}

// Number texts may carry spaces and a sign, and a stored integer is taken as is. "INV-9" and
// "12.5" give no number. By these cases, any type containing "tax" in any case opens as a tax
// invoice, even "surtax"; a missing type does not.
TEST(InvoiceRecordReaders, NumberAndType) {
    const struct {
        const char* json;
        std::optional<int64_t> number;
        bool tax;
    } cases[] = {
        {R"({"invoiceNo":"12","type":"TAX INVOICE"})", 12, true},
        {R"({"invoiceNo":" +7 ","type":"Tax invoice"})", 7, true},
        {R"({"invoiceNo":"-3","type":"EST : OPEN"})", -3, false},
        {R"({"invoiceNo":"INV-9","type":"surtax"})", std::nullopt, true},
        {R"({"invoiceNo":"12.5"})", std::nullopt, false},
        {R"({"invoiceNo":41})", 41, false},
        {R"({})", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const Value r = json::parse(c.json);
        EXPECT_EQ(invoiceNumberOf(r), c.number);
        EXPECT_EQ(opensAsTaxInvoice(r), c.tax);
    }
}

// First case traced: A gives 200 + 36 GST and B gives 50 + 2.50. Subtotal 250 plus GST 38.50, less
// discount 10, is 278.50. Received 500 would leave −221.50, held at 0. Discount "ten" counts as 0
// and " 20 " received as 20. A 1000 discount holds the grand total at 0. In the zero-and-negative
// case, B's −1 × 10 subtracts from C's 2 × 10, giving 10.
TEST(InvoiceTotals, MatchTheFormsArithmeticAndRounding) {
    const struct {
        const char* name;
        std::vector<InvoiceItem> items;
        const char* discount;
        const char* received;
        const char* subTotal;
        const char* gst;
        const char* grand;
        const char* balance;
    } cases[] = {
        {"mixed rates, balance not below 0", {{"A", "", 2, 100, 18}, {"B", "", 1, 50, 5}}, "10", "500", "250.00", "38.50", "278.50", "0.00"},
        {"discount that is not a number", {{"A", "", 1, 100, 0}}, "ten", " 20 ", "100.00", "0.00", "100.00", "80.00"},
        {"discount above the total", {{"A", "", 1, 100, 18}}, "1000", "0", "100.00", "18.00", "0.00", "0.00"},
        {"a tie on an exact binary value rounds away from zero", {{"A", "", 1, 0.125, 0}}, "0", "0", "0.13", "0.00", "0.13", "0.13"},
        {"1.005 is below the tie in binary", {{"A", "", 1, 1.005, 0}}, "0.00", "0.00", "1.00", "0.00", "1.00", "1.00"},
        {"99.5 × 3 at 18 %", {{"A", "", 3, 99.5, 18}}, "0", "0", "298.50", "53.73", "352.23", "352.23"},
        {"zero and negative lines", {{"A", "", 0, 10, 18}, {"B", "", -1, 10, 0}, {"C", "", 2, 10, 0}}, "0", "0", "10.00", "0.00", "10.00", "10.00"},
        {"no lines", {}, "0.00", "0.00", "0.00", "0.00", "0.00", "0.00"},
        {"negative discount adds", {{"A", "", 1, 10, 0}}, "-5", "0", "10.00", "0.00", "15.00", "15.00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Discount and received are passed as the text the form holds; the results are compared
        // through formatMoney at two decimals.
        const InvoiceTotals t = computeTotals(c.items, c.discount, c.received);
        EXPECT_EQ(formatMoney(t.subTotal), c.subTotal);
        EXPECT_EQ(formatMoney(t.totalGst), c.gst);
        EXPECT_EQ(formatMoney(t.grandTotal), c.grand);
        EXPECT_EQ(formatMoney(t.balanceDue), c.balance);
    }
}

// "@" becomes %40 and spaces %20. The amount always shows two decimals. In the second call,
// -_.!~*'() stay as they are, while "/" and the UTF-8 bytes of é are percent-encoded.
TEST(UpiLink, EncodesPayeeAndNameAsUriComponents) {
    EXPECT_EQ(upiPaymentUrl("shop@upi", "A & B Traders", 278.5),
              "upi://pay?pa=shop%40upi&pn=A%20%26%20B%20Traders&am=278.50&cu=INR");
    EXPECT_EQ(upiPaymentUrl("", "x-_.!~*'()y/é", 0), "upi://pay?pa=&pn=x-_.!~*'()y%2F%C3%A9&am=0.00&cu=INR");
}

// The record holds exactly these 32 keys in this order. Invoice number 7 and customer Alpha come
// from testing::formWith. Texts are trimmed, so " 10 " is stored as "10". Grand total: 2 × 100 at
// 18 % is 236, plus 50 at 5 % is 52.50, less 10, giving 278.50. Received 500 covers it, so the
// balance is 0.00.
TEST(FormRecord, HoldsTheThirtyTwoKeysInOrderWithTrimmedTexts) {
    InvoiceForm form = testing::formWith({{" Soap ", " 3401 ", 2, 100, 18, "A"}, {"Labour", "", 1, 50, 5, std::nullopt}});
    form.discount = " 10 ";
    form.receivedAmt = "500";
    form.company.upiId = "shop@upi";
    form.company.companyLogoBytes = Value::Bytes{1, 2, 3};
    const Value record(buildFormRecord(form, "u1", "c1", "inv_1", "2024-03-05T14:07:09.000", "2024-03-06T10:00:00.000"));
    EXPECT_EQ(keysOf(record),
              (std::vector<std::string>{"userUid", "companyId", "syncId", "createdAt", "updatedAt", "invoiceNo", "date",
                                        "customerName", "discount", "receivedAmt", "subTotal", "totalGst", "grandTotal",
                                        "balanceDue", "type", "companyName", "companyAddress", "companyPhone",
                                        "companyEmail", "companyGstin", "companyState", "termsAndConditions",
                                        "bankName", "accountName", "accountNumber", "ifscCode", "upiId", "companyLogo",
                                        "companySignature", "companyLogoBytes", "companySignatureBytes", "items"}));
    EXPECT_EQ(record["invoiceNo"], Value("7"));
    EXPECT_EQ(record["customerName"], Value("Alpha"));
    EXPECT_EQ(record["discount"], Value("10"));
    EXPECT_EQ(record["grandTotal"], Value("278.50"));
    EXPECT_EQ(record["balanceDue"], Value("0.00"));
    EXPECT_EQ(record["type"], Value("EST : OPEN"));
    EXPECT_EQ(record["companyLogoBytes"], Value(Value::Bytes{1, 2, 3}));
    EXPECT_TRUE(record["companySignatureBytes"].isNull());
    // Price and rate are written as doubles (100.0) and quantity as an integer; a typed-in line
    // stores a null product id.
    EXPECT_EQ(json::stringify(record["items"]),
              R"([{"itemName":"Soap","hsnCode":"3401","qty":2,"price":100.0,"gstPercent":18.0,"productId":"A"},)"
              R"({"itemName":"Labour","hsnCode":"","qty":1,"price":50.0,"gstPercent":5.0,"productId":null}])");
    // Only the taxInvoice flag switches the type from "EST : OPEN" to "TAX INVOICE".
    form.taxInvoice = true;
    EXPECT_EQ(buildFormRecord(form, "u1", "c1", "s", "c", "u").get("type"), Value("TAX INVOICE"));
}

// of() copies the company's details. applySaved then overlays a saved record's keys, each by the
// rule noted beside its check. A non-text value such as 5 is stored as its text, and the logo text
// is trimmed.
TEST(CompanySnapshotOfRecord, SavedKeysReplaceTheCompanysDetailsByTheirRules) {
    CompanyModel company;
    company.name = "Acme";
    company.address = "Old Street";
    company.phone = "111";
    company.logoPath = "TE9HTw==";
    CompanySnapshot s = CompanySnapshot::of(company);
    EXPECT_EQ(s.companyLogo, "TE9HTw==");
    s.applySaved(json::parse(R"({"companyName":"  ","companyAddress":"","companyPhone":null,"companyEmail":5,
        "companyLogo":" data:image/png;base64,AAAA ","companySignature":"",
        "companyLogoBytes":[1,2,255],"companySignatureBytes":[1,256]})"));
    EXPECT_EQ(s.companyName, "Acme");         // blank name does not replace
    EXPECT_EQ(s.companyAddress, "");          // an empty text does replace the other keys
    EXPECT_EQ(s.companyPhone, "111");         // null leaves it
    EXPECT_EQ(s.companyEmail, "5");
    EXPECT_EQ(s.companyLogo, "data:image/png;base64,AAAA");
    EXPECT_EQ(s.companyLogoBytes, (Value::Bytes{1, 2, 255}));
    EXPECT_EQ(s.companySignatureBytes, std::nullopt);  // 256 is not a byte: logged, left as it was
}

TEST(ImageTexts, EveryAcceptedFormGivesTheSameBytes) {
    // The bytes 0x47 0xfb 0xff encode as "R/v/", so the plain base64 holds "/" characters for the
    // URL-safe form to replace.
    const Value::Bytes png{0x89, 'P', 'N', 'G', 0xfb, 0xff, 0x01};
    const std::string b64 = QByteArray(reinterpret_cast<const char*>(png.data()), png.size()).toBase64().toStdString();
    std::string urlSafe = b64;
    // Makes the URL-safe form: "+" becomes "-", "/" becomes "_", and the "=" padding is dropped.
    for (char& c : urlSafe) c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (!urlSafe.empty() && urlSafe.back() == '=') urlSafe.pop_back();
    QTemporaryDir dir;
    const QString path = dir.filePath("logo.png");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(png.data()), png.size());
    f.close();
    // Accepted forms: plain base64, a data URL with its prefix in any case, base64 broken by CRLF,
    // the URL-safe form, padding spaces, the path and the file URL.
    for (const std::string& text : {b64, "data:image/png;base64," + b64, "DATA:IMAGE/png;base64," + b64,
                                    b64.substr(0, 4) + "\r\n" + b64.substr(4), urlSafe, "  " + b64 + "  ",
                                    path.toStdString(), "file://" + path.toStdString()}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(readImageBytes(text), png);
    }
    // Refused forms: empty or blank text, non-base64 text, a data URL with a bad payload, a
    // missing file, and "A", which is too short to make a byte.
    for (const std::string& text : {std::string(), std::string("   "), std::string("not an image!"),
                                    std::string("data:image/png;base64,%%%"), std::string("/no/such/file.png"),
                                    std::string("A")}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(readImageBytes(text), std::nullopt);
    }
}

// Stored bytes, a JSON list of 0–255 integers and an IntList all read as bytes, and null reads as
// none. A negative or fractional entry, or a text, throws FormatError.
TEST(ImageTexts, StoredBytesFromPeersAndBackups) {
    EXPECT_EQ(storedImageBytes(Value(Value::Bytes{1, 2})), (Value::Bytes{1, 2}));
    EXPECT_EQ(storedImageBytes(json::parse("[0,128,255]")), (Value::Bytes{0, 128, 255}));
    EXPECT_EQ(storedImageBytes(Value(Value::IntList{7})), (Value::Bytes{7}));
    EXPECT_EQ(storedImageBytes(Value()), std::nullopt);
    EXPECT_THROW(storedImageBytes(json::parse("[1,-1]")), FormatError);
    EXPECT_THROW(storedImageBytes(json::parse("[1.5]")), FormatError);
    EXPECT_THROW(storedImageBytes(Value("AAAA")), FormatError);
}

// The copy drops syncId, all timestamps, stockAppliedAt and cancelledAt. It takes the new number,
// resets type and status to a new estimate, and keeps the other keys in their stored order.
TEST(DuplicateRecord, BecomesANewEstimateWithoutIdentityOrTimes) {
    const Value cancelled = json::parse(R"({"userUid":"u1","syncId":"inv_1","createdAt":"a","updatedAt":"b",
        "invoiceNo":"4","customerName":"Alpha","type":"TAX INVOICE","billingStatus":"cancelled","stockApplied":false,
        "stockAppliedItems":[],"stockAppliedAt":"c","cancelledAt":"d","isDeleted":true,"items":[{"qty":1}]})");
    const Value copy(duplicateRecord(cancelled, "13"));
    EXPECT_EQ(json::stringify(copy),
              R"({"userUid":"u1","invoiceNo":"13","customerName":"Alpha","type":"EST : OPEN",)"
              R"("billingStatus":"estimate","stockApplied":false,"stockAppliedItems":[],"isDeleted":true,"items":[{"qty":1}]})");
}

}  // namespace
}  // namespace quorvane
