// The product master of each company: lists a company's active products, adds products, changes
// their master data and deactivates them. Static operations over "productsBox"; stock levels
// change only through StockService (apart from the opening stock set here). The writes run in
// StockService's write queue.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <QCoroTask>

#include "models/product_model.h"

namespace nestra {
class Box;
}

namespace quorvane {

class ProductService {
public:
    // The user's active products of the company, sorted by lower-cased name (UTF-16 order).
    // Values that are not maps or do not convert are left out.
    static std::vector<ProductModel> getProducts(std::string_view companyId, std::string_view uid);

    static QCoro::Task<void> addProduct(std::string companyId, std::string uid, std::string name, std::string hsnCode,
                                        std::string unit, double salePrice, double openingStock, double lowStockLimit);

    // Changes the master data of the stored product that `product` names (its stock, state and
    // creation time stay as stored).
    static QCoro::Task<void> updateProduct(ProductModel product, std::string name, std::string hsnCode,
                                           std::string unit, double salePrice, double lowStockLimit);

    // Marks the stored product that `product` names as inactive.
    static QCoro::Task<void> deactivateProduct(ProductModel product);

private:
    static std::string _storageKey(std::string_view uid, std::string_view companyId, std::string_view productId);
    static nestra::Box& _box();
    static ProductModel _storedOr(const ProductModel& product);
};

}  // namespace quorvane
