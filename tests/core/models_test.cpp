/*
 * Tests the models' conversion to and from nestra Values and JSON text. It covers CompanyModel's
 * fixed key order and strict text fields, the company-list reader that skips bad entries and logs
 * them, and ProductModel's map form, defaults, clock fallbacks and copyWith. It also covers
 * InvoiceItem's GST arithmetic and lenient reading, and the applied-stock list. clock::FakeClock
 * fixes the time that models read while a test runs. The test main sets the zone to UTC+05:30, so
 * local times in the golden texts are kT shifted by that offset.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "models/applied_stock_item.h"
#include "models/company_model.h"
#include "models/invoice_item.h"
#include "models/product_model.h"
#include "util/clock.h"
#include "util/errors.h"
#include "util/json.h"
#include "util/log.h"

namespace quorvane {
namespace {

using nestra::Value;

// 2024-03-05T08:37:09Z = 14:07:09 in the tests' zone.
constexpr int64_t kT = 1709627829LL * 1'000'000;

// Sends every log line into lines for as long as the object lives. The destructor sets an empty
// sink, so later logging does not call into a destroyed capture; the object must outlive the calls
// it records.
struct LogCapture {
    LogCapture() {
        log::setSink([this](std::string_view l) { lines.emplace_back(l); });
    }
    ~LogCapture() { log::setSink({}); }
    std::vector<std::string> lines;
};

// All fifteen keys are written, empty ones included, in the fixed order shown. Reading that form
// back gives a model equal to the one written.
TEST(CompanyModel, JsonFormHasTheFifteenTextsInOrder) {
    CompanyModel c;
    c.id = "1700000000000000";
    c.name = "Shree Traders";
    c.upiId = "shree@upi";
    const Value v = c.toJson();
    EXPECT_EQ(json::stringify(v),
              R"({"id":"1700000000000000","name":"Shree Traders","address":"","phone":"","gstin":"","state":"",)"
              R"("email":"","termsAndConditions":"","bankName":"","accountName":"","accountNumber":"",)"
              R"("ifscCode":"","upiId":"shree@upi","logoPath":"","signaturePath":""})");
    EXPECT_EQ(CompanyModel::fromJson(v), c);
}

// A missing field and a JSON null both read as empty text, as the comparison with a model holding
// only id and name shows. A field of the wrong kind, or input that is not a map, throws
// FormatError, and the message quotes the field's name.
TEST(CompanyModel, MissingFieldsReadEmptyAndWrongKindsFail) {
    const CompanyModel c = CompanyModel::fromJson(json::parse(R"({"id":"7","name":"A","phone":null})"));
    EXPECT_EQ(c.id, "7");
    EXPECT_EQ(c.name, "A");
    EXPECT_EQ(c, (CompanyModel{.id = "7", .name = "A"}));
    try {
        CompanyModel::fromJson(json::parse(R"({"id":"7","phone":9876543210})"));
        FAIL() << "a number accepted as the phone";
    } catch (const FormatError& e) {
        EXPECT_NE(std::string(e.what()).find("\"phone\""), std::string::npos) << e.what();
    }
    EXPECT_THROW(CompanyModel::fromJson(json::parse(R"({"gstin":["x"]})")), FormatError);
    EXPECT_THROW(CompanyModel::fromJson(Value("not a map")), FormatError);
}

// The stored list holds a good map, the number 7, a map whose name is a number, and another good
// map. Non-maps are dropped without a log line, while a map that fails to convert is logged once
// with the reader's prefix and skipped, leaving A and C. A null or text value gives an empty list,
// and companyListValue writes a list that reads back equal.
TEST(CompanyList, SkipsWhatIsNotACompanyAndLogsFailuresWithTheReadersPrefix) {
    LogCapture log;
    const Value stored = json::parse(R"([{"id":"1","name":"A"}, 7, {"id":"2","name":5}, {"id":"3","name":"C"}])");
    const auto companies = readCompanyList(stored, "Company load error: ");
    ASSERT_EQ(companies.size(), 2u);
    EXPECT_EQ(companies[0].name, "A");
    EXPECT_EQ(companies[1].name, "C");
    ASSERT_EQ(log.lines.size(), 1u);  // the number 7 is skipped silently
    EXPECT_EQ(log.lines[0].rfind("Company load error: ", 0), 0u) << log.lines[0];

    EXPECT_TRUE(readCompanyList(Value(), "x").empty());
    EXPECT_TRUE(readCompanyList(Value("text"), "x").empty());
    EXPECT_EQ(companyListKey("u1"), "companiesList_u1");
    EXPECT_EQ(readCompanyList(companyListValue(companies), "x"), companies);
}

// updatedAt is 120450 µs after a whole second, so the golden text shows a six-digit fraction,
// while createdAt has no fraction and shows .000.
ProductModel sampleProduct() {
    ProductModel p;
    p.id = "1709627829000001";
    p.userUid = "u1";
    p.companyId = "c1";
    p.name = "Soap";
    p.hsnCode = "3401";
    p.unit = "नग";
    p.salePrice = 10;
    p.openingStock = 12;
    p.currentStock = 11.5;
    p.lowStockLimit = 2;
    p.createdAt = kT;
    p.updatedAt = kT + 120'450;
    return p;
}

// Doubles are written with .0 even when whole, and salePrice stays a double after toMap. The
// storage key joins the user, company and id with underscores.
TEST(ProductModel, MapFormGolden) {
    EXPECT_EQ(json::stringify(sampleProduct().toMap()),
              R"({"id":"1709627829000001","userUid":"u1","companyId":"c1","name":"Soap","hsnCode":"3401",)"
              R"("unit":"नग","salePrice":10.0,"gstPercent":0.0,"openingStock":12.0,"currentStock":11.5,)"
              R"("lowStockLimit":2.0,"isActive":true,"createdAt":"2024-03-05T14:07:09.000",)"
              R"("updatedAt":"2024-03-05T14:07:09.120450"})");
    EXPECT_TRUE(sampleProduct().toMap()["salePrice"].isDouble());
    EXPECT_EQ(ProductModel::fromMap(sampleProduct().toMap()), sampleProduct());
    EXPECT_EQ(sampleProduct().storageKey(), "u1_c1_1709627829000001");
}

TEST(ProductModel, DefaultsForMissingValues) {
    clock::FakeClock clock(kT);
    const ProductModel p = ProductModel::fromMap(json::parse(R"({"id":17,"name":"Oil","salePrice":10})"));
    EXPECT_EQ(p.id, "17");  // a stored number becomes its decimal text
    EXPECT_EQ(p.unit, "Piece");
    EXPECT_TRUE(p.isActive);
    EXPECT_EQ(p.lowStockLimit, 0);
    EXPECT_EQ(p.salePrice, 10.0);
    EXPECT_EQ(p.userUid, "");
    EXPECT_EQ(p.createdAt, kT);
    EXPECT_EQ(p.updatedAt, kT);
    EXPECT_EQ(ProductModel::fromMap(json::parse(R"({"unit":""})")).unit, "");  // empty stays empty
    EXPECT_EQ(ProductModel::fromMap(json::parse(R"({"id":2.0})")).id, "2.0");
}

// Text that is not a date-time and a plain number both fall back to the clock. Moving the clock by
// one second moves the result by the same amount, so the fallback is taken on each read, not kept.
TEST(ProductModel, UnreadableTimesTakeTheTimeOfReading) {
    clock::FakeClock clock(kT);
    const Value stored = json::parse(R"({"createdAt":"yesterday","updatedAt":5})");
    const ProductModel first = ProductModel::fromMap(stored);
    EXPECT_EQ(first.createdAt, kT);
    EXPECT_EQ(first.updatedAt, kT);
    clock.advance(1'000'000);
    EXPECT_EQ(ProductModel::fromMap(stored).createdAt, kT + 1'000'000);
    // A stored date-time value is taken as it is.
    Value::Map m;
    m.set("createdAt", Value(nestra::DateTime{kT - 5, false, false}));
    EXPECT_EQ(ProductModel::fromMap(Value(m)).createdAt, kT - 5);
}

// Each case must throw FormatError naming its field. Unlike InvoiceItem, ProductModel refuses
// numbers given as text, and refuses 1 or text for a boolean.
TEST(ProductModel, WrongKindsFailTheConversion) {
    const struct {
        const char* json;
        const char* field;
    } cases[] = {
        {R"({"salePrice":"10"})", "salePrice"},
        {R"({"currentStock":true})", "currentStock"},
        {R"({"openingStock":[1]})", "openingStock"},
        {R"({"isActive":"true"})", "isActive"},
        {R"({"isActive":1})", "isActive"},
    };
    for (const auto& c : cases) {
        try {
            ProductModel::fromMap(json::parse(c.json));
            ADD_FAILURE() << "accepted " << c.json;
        } catch (const FormatError& e) {
            EXPECT_NE(std::string(e.what()).find(c.field), std::string::npos) << e.what();
        }
    }
    // A number that is not finite cannot be a price or a stock.
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        Value::Map m;
        m.set("currentStock", Value(bad));
        EXPECT_THROW(ProductModel::fromMap(Value(m)), FormatError);
    }
    // Input that is not a map at all is refused.
    EXPECT_THROW(ProductModel::fromMap(Value(3)), FormatError);
}

// The clock stands 60 seconds after kT. With touchUpdatedAt false, updatedAt keeps the source's
// value. Copying the old stock back gives a product equal to the source, which shows that no other
// field changed.
TEST(ProductModel, CopyWithReplacesOnlyWhatIsGiven) {
    clock::FakeClock clock(kT + 60'000'000);
    const ProductModel p = sampleProduct();
    const ProductModel stock = p.copyWith({.currentStock = 3.0, .touchUpdatedAt = false});
    EXPECT_EQ(stock.currentStock, 3.0);
    EXPECT_EQ(stock.updatedAt, p.updatedAt);
    EXPECT_EQ(stock.copyWith({.currentStock = p.currentStock, .touchUpdatedAt = false}), p);

    const ProductModel edited = p.copyWith({.name = "Bath Soap", .isActive = false});
    EXPECT_EQ(edited.name, "Bath Soap");
    EXPECT_FALSE(edited.isActive);
    EXPECT_EQ(edited.updatedAt, kT + 60'000'000);
    EXPECT_EQ(edited.createdAt, p.createdAt);
    EXPECT_EQ(edited.openingStock, p.openingStock);
    EXPECT_EQ(edited.currentStock, p.currentStock);
    EXPECT_EQ(edited.id, p.id);
}

// GST is qty × price × percent / 100, in that order: the expected figures are the exact binary
// results of that order, worked out apart from this code. Where a different order (price ×
// percent first, or percent / 100 first) lands on a neighbouring double, the case shows it.
TEST(InvoiceItem, DerivedAmounts) {
    // Worked example: 3 × 99.5 = 298.5, times 18 = 5373, divided by 100 = 53.73. In every case
    // total equals qty × price plus the GST, such as 298.5 + 53.73 = 352.23 and 59.97 +
    // 2.9985000000000004 = 62.9685.
    const struct {
        int qty;
        double price, gstPercent;
        double gst, total;
    } cases[] = {
        {3, 99.5, 18, 53.73, 352.23},
        {2, 100, 18, 36.0, 236.0},
        {4, 7, 0, 0.0, 28.0},
        {3, 19.99, 5, 2.9985000000000004, 62.9685},  // percent / 100 first: 2.9985
        {7, 0.7, 5, 0.24499999999999997, 5.145},     // percent / 100 first: 0.245
    };
    for (const auto& c : cases) {
        const InvoiceItem item{.itemName = "A", .qty = c.qty, .price = c.price, .gstPercent = c.gstPercent};
        EXPECT_EQ(item.gstAmount(), c.gst) << c.qty << " x " << c.price << " at " << c.gstPercent << "%";
        EXPECT_EQ(item.total(), c.total) << c.qty << " x " << c.price << " at " << c.gstPercent << "%";
    }
}

// toMap writes qty as an integer, price and gstPercent with .0, and productId as null when there
// is none. Reading back gives an equal item with or without a productId.
TEST(InvoiceItem, MapFormAndReadingBack) {
    InvoiceItem typed{.itemName = "Labour", .hsnCode = "", .qty = 2, .price = 150, .gstPercent = 18};
    EXPECT_EQ(json::stringify(typed.toMap()),
              R"({"itemName":"Labour","hsnCode":"","qty":2,"price":150.0,"gstPercent":18.0,"productId":null})");
    EXPECT_EQ(InvoiceItem::fromMap(typed.toMap()), typed);
    InvoiceItem picked = typed;
    picked.productId = "p1";
    EXPECT_EQ(InvoiceItem::fromMap(picked.toMap()), picked);

    // Reading is lenient. Text numbers are parsed, and unreadable or missing values take defaults:
    // qty 1, price 0, gstPercent 18. "NaN" for gstPercent also gives 18, a numeric productId
    // becomes its text, and nulls count as missing.
    const struct {
        const char* json;
        int64_t qty;
        double price;
        double gst;
        std::optional<std::string> productId;
    } cases[] = {
        {R"({"qty":"2"})", 2, 0, 18, std::nullopt},
        {R"({"qty":"two","price":"12.5","gstPercent":"5"})", 1, 12.5, 5, std::nullopt},
        {R"({"qty":4,"price":7,"gstPercent":0})", 4, 7, 0, std::nullopt},
        {R"({"price":"abc","gstPercent":"NaN"})", 1, 0, 18, std::nullopt},
        {R"({"productId":42})", 1, 0, 18, std::string("42")},
        {R"({"qty":null,"productId":null})", 1, 0, 18, std::nullopt},
    };
    for (const auto& c : cases) {
        const InvoiceItem item = InvoiceItem::fromMap(json::parse(c.json));
        EXPECT_EQ(item.qty, c.qty) << c.json;
        EXPECT_EQ(item.price, c.price) << c.json;
        EXPECT_EQ(item.gstPercent, c.gst) << c.json;
        EXPECT_EQ(item.productId, c.productId) << c.json;
    }
}

TEST(AppliedStockItem, MapForm) {
    // Each quantity is written as a double, so the whole 5 appears as 5.0.
    EXPECT_EQ(json::stringify(appliedStockItemsValue({{"A", 5}, {"B", 1.5}})),
              R"([{"productId":"A","qty":5.0},{"productId":"B","qty":1.5}])");
}

}  // namespace
}  // namespace quorvane
