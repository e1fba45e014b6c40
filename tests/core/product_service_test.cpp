/*
 * Tests ProductService on a fresh store from ServiceTest. Adding trims the inputs and checks them
 * in order (blank name, bad number, duplicate active name) before writing one product map and no
 * ledger event. Listing keeps the active, readable products of one user and company, sorted by
 * lower-cased UTF-16 name. Update and deactivate rewrite the stored product and keep its current
 * stock. FakeClock fixes ids and timestamps, errorOf gives a failed task's message, and entries
 * snapshots a box so a test can show that a failed call wrote nothing.
 */
#include "services/stock/product_service.h"

#include <cmath>
#include <limits>
#include <gtest/gtest.h>

#include "core/service_fixture.h"
#include "util/clock.h"
#include "util/date_time.h"

namespace quorvane {
namespace {

using nestra::Value;
using testing::await;
using testing::errorOf;

class ProductServiceTest : public testing::ServiceTest {};

constexpr int64_t kNow = 1709627829000000;  // 2024-03-05T14:07:09 local

std::vector<std::string> namesOf(const std::vector<ProductModel>& ps) {
    std::vector<std::string> out;
    for (const auto& p : ps) out.push_back(p.name);
    return out;
}

// The arguments after the company and user are name, HSN code, unit, price, opening stock and
// low-stock limit. The id is the clock's microseconds as text, the opening stock also becomes the
// current stock, and the name and HSN code are stored trimmed.
TEST_F(ProductServiceTest, AddStoresTheProductUnderItsKeyWithoutALedgerEvent) {
    clock::FakeClock clock(kNow);
    await(productService->addProduct("c1", "u1", "  Soap ", " 3401 ", "नग", 12.5, 12, 3));
    const Value stored = products->get("u1_c1_1709627829000000");
    ASSERT_TRUE(stored.isMap());
    EXPECT_EQ(json::stringify(stored),
              R"({"id":"1709627829000000","userUid":"u1","companyId":"c1","name":"Soap","hsnCode":"3401",)"
              R"("unit":"नग","salePrice":12.5,"gstPercent":0.0,"openingStock":12.0,"currentStock":12.0,)"
              R"("lowStockLimit":3.0,"isActive":true,"createdAt":"2024-03-05T14:07:09.000",)"
              R"("updatedAt":"2024-03-05T14:07:09.000"})");
    EXPECT_EQ(ledger->length(), 0u);
}

// Even with the clock standing still, the second product gets a different id and its own entry
// rather than overwriting the first.
TEST_F(ProductServiceTest, ProductsAddedInTheSameMicrosecondGetTheirOwnIds) {
    clock::FakeClock clock(kNow);  // the clock does not move
    await(productService->addProduct("c1", "u1", "A", "", "Piece", 1, 1, 0));
    await(productService->addProduct("c1", "u1", "B", "", "Piece", 1, 1, 0));
    const auto list = productService->getProducts("c1", "u1");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_NE(list[0].id, list[1].id);
    EXPECT_EQ(products->length(), 2u);
}

// The first case has all three numbers negative and still gives the blank-name message, so the
// name is checked first. A negative, NaN or infinite value in any numeric field gives the number
// message. The duplicate check ignores case and surrounding spaces.
TEST_F(ProductServiceTest, AddChecksInOrderAndWritesNothingOnFailure) {
    putProduct("p1", "Soap", 5);
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* name;
        double price, opening, limit;
        const char* expected;
    } cases[] = {
        {"   ", -1, -1, -1, "Product Name जरूरी है।"},
        {"\xc2\xa0\t", 1, 1, 1, "Product Name जरूरी है।"},         // no-break space counts as blank
        {" soap ", 1, 1, -1, "कृपया सही मूल्य दर्ज करें।"},   // the number check comes before the duplicate check
        {"New", -0.5, 1, 1, "कृपया सही मूल्य दर्ज करें।"},
        {"New", 1, -2, 1, "कृपया सही मूल्य दर्ज करें।"},
        {"New", nan, 1, 1, "कृपया सही मूल्य दर्ज करें।"},
        {"New", 1, inf, 1, "कृपया सही मूल्य दर्ज करें।"},
        {"New", 1, 1, -inf, "कृपया सही मूल्य दर्ज करें।"},
        {"  SOAP ", 1, 1, 1, "यह Product पहले से मौजूद है।"},
    };
    const auto before = entries(products);
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf(productService->addProduct("c1", "u1", c.name, "", "Piece", c.price, c.opening, c.limit)),
                  c.expected)
            << "'" << c.name << "'";
    }
    EXPECT_EQ(entries(products), before);
}

// The inactive Soap, the Oil of company c2 and the Rice of user u2 do not block the new names.
// Names are stored trimmed in the case given, and the list orders them ignoring case.
TEST_F(ProductServiceTest, OnlyActiveProductsOfTheSameUserAndCompanyBlockAName) {
    putProduct("p1", "Soap", 5, "c1", "u1", /*active=*/false);
    putProduct("p2", "Oil", 5, "c2", "u1");
    putProduct("p3", "Rice", 5, "c1", "u2");
    await(productService->addProduct("c1", "u1", " soap", "", "Piece", 1, 1, 0));
    await(productService->addProduct("c1", "u1", "OIL ", "", "Piece", 1, 1, 0));
    await(productService->addProduct("c1", "u1", "rice", "", "Piece", 1, 1, 0));
    // The listing orders names ignoring case: OIL, rice, soap.
    EXPECT_EQ(namesOf(productService->getProducts("c1", "u1")), (std::vector<std::string>{"OIL", "rice", "soap"}));
}

// The listing leaves out the inactive, other-company and other-user products, the non-map junk
// entry, and fig, whose text price fails conversion. In UTF-16, U+1F600 begins with the surrogate
// 0xD83D, which is below 0xFF21, so the emoji sorts first.
TEST_F(ProductServiceTest, ListFiltersSkipsUnreadableMapsAndSortsByLowerCasedUtf16) {
    putProduct("1", "banana", 1);
    putProduct("2", "Apple", 1);
    putProduct("3", "\xef\xbc\xa1", 1);      // U+FF21 FULLWIDTH A
    putProduct("4", "\xf0\x9f\x98\x80", 1);  // U+1F600, before U+FF21 in UTF-16 order
    putProduct("5", "cherry", 1, "c1", "u1", /*active=*/false);
    putProduct("6", "date", 1, "c2");
    putProduct("7", "elder", 1, "c1", "u2");
    await(testing::task(products->put("junk", Value("not a product"))));
    Value::Map textPrice = putProduct("8", "fig", 1).toMap().asMap();
    textPrice.set("salePrice", Value("10"));
    await(testing::task(products->put("u1_c1_8", Value(textPrice))));
    EXPECT_EQ(namesOf(productService->getProducts("c1", "u1")),
              (std::vector<std::string>{"Apple", "banana", "\xf0\x9f\x98\x80", "\xef\xbc\xa1"}));
    // The unreadable "fig" does not block its name.
    await(productService->addProduct("c1", "u1", "Fig", "", "Piece", 1, 1, 0));
    EXPECT_EQ(namesOf(productService->getProducts("c1", "u1")),
              (std::vector<std::string>{"Apple", "banana", "Fig", "\xf0\x9f\x98\x80", "\xef\xbc\xa1"}));
    EXPECT_EQ(products->length(), 10u);  // eight products, "junk" and the new one
}

// The update reads the product stored now, not the dialog's copy. It keeps current stock 8,
// opening stock 5 and createdAt, and sets updatedAt to the clock after the one-second advance. The
// duplicate check skips the product itself, so a change of case is allowed.
TEST_F(ProductServiceTest, UpdateChangesMasterDataOfTheStoredProduct) {
    clock::FakeClock clock(kNow);
    const ProductModel dialogCopy = putProduct("p1", "Soap", 5);
    putProduct("p2", "Oil", 5);
    // Meanwhile the stock changed in the store (a sale, a paired device).
    ProductModel current = dialogCopy;
    current.currentStock = 8;
    await(testing::task(products->put(current.storageKey(), current.toMap())));

    clock.advance(1'000'000);
    await(productService->updateProduct(dialogCopy, " SOAP ", " 34 ", "Packet", 11, 2));
    const ProductModel stored = ProductModel::fromMap(products->get("u1_c1_p1"));
    EXPECT_EQ(stored.name, "SOAP");  // re-casing its own name is allowed
    EXPECT_EQ(stored.hsnCode, "34");
    EXPECT_EQ(stored.unit, "Packet");
    EXPECT_EQ(stored.salePrice, 11);
    EXPECT_EQ(stored.lowStockLimit, 2);
    EXPECT_EQ(stored.currentStock, 8);  // not the dialog's stale 5
    EXPECT_EQ(stored.openingStock, 5);
    EXPECT_EQ(stored.createdAt, dialogCopy.createdAt);
    EXPECT_EQ(stored.updatedAt, kNow + 1'000'000);

    // A name held by another active product, a blank name (checked before the negative price) and
    // a NaN limit each fail and leave the box unchanged.
    const auto before = entries(products);
    EXPECT_EQ(errorOf(productService->updateProduct(dialogCopy, "oil", "", "Piece", 1, 0)),
              "यह Product पहले से मौजूद है।");
    EXPECT_EQ(errorOf(productService->updateProduct(dialogCopy, " ", "", "Piece", -1, 0)), "Product Name जरूरी है।");
    EXPECT_EQ(errorOf(productService->updateProduct(dialogCopy, "X", "", "Piece", 1, std::nan(""))),
              "कृपया सही मूल्य दर्ज करें।");
    EXPECT_EQ(entries(products), before);
}

// Deactivation writes the stored product with isActive false, keeping its stored stock of 2 rather
// than the copy's 5, and stamps updatedAt with the clock. The product then drops out of the
// listing.
TEST_F(ProductServiceTest, DeactivateKeepsTheProductAndItsStoredStock) {
    clock::FakeClock clock(kNow);
    const ProductModel copy = putProduct("p1", "Soap", 5);
    ProductModel current = copy;
    current.currentStock = 2;
    await(testing::task(products->put(current.storageKey(), current.toMap())));
    await(productService->deactivateProduct(copy));
    EXPECT_TRUE(productService->getProducts("c1", "u1").empty());
    const ProductModel stored = ProductModel::fromMap(products->get("u1_c1_p1"));
    EXPECT_FALSE(stored.isActive);
    EXPECT_EQ(stored.currentStock, 2);
    EXPECT_EQ(stored.updatedAt, kNow);
    await(productService->deactivateProduct(copy));  // no check: written again
    EXPECT_FALSE(ProductModel::fromMap(products->get("u1_c1_p1")).isActive);
}

// A write fault with ENOSPC on the products box file makes addProduct fail with a message starting
// "NestraError: ", and the box stays empty.
TEST_F(ProductServiceTest, AStoreFailureReachesTheCallerAndLeavesNothing) {
    fs->inject({nestra::FaultOp::Write, 1, ENOSPC, 0, false, fileSuffix("productsbox")});
    const std::string error = errorOf(productService->addProduct("c1", "u1", "Soap", "", "Piece", 1, 1, 0));
    EXPECT_EQ(error.rfind("NestraError: ", 0), 0u) << error;
    EXPECT_EQ(products->length(), 0u);
}

}  // namespace
}  // namespace quorvane
