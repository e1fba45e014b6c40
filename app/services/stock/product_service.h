// The product master of each company: lists a company's active products, adds products, changes
// their master data and deactivates them. Operations over the engine's "productsBox"; stock
// levels change only through StockService (apart from the opening stock set here). The writes
// run in StockService's write queue. The application context holds the one instance.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <QCoroTask>

#include "models/product_model.h"

namespace nestra {
class Box;
class Nestra;
}  // namespace nestra

namespace quorvane {

class StockService;

class ProductService {
public:
    // The engine and the stock service (whose write queue this service shares) must outlive it.
    ProductService(nestra::Nestra& engine, StockService& stock) : _engine(engine), _stock(stock) {}
    ProductService(const ProductService&) = delete;
    ProductService& operator=(const ProductService&) = delete;

    // The user's active products of the company, sorted by lower-cased name (UTF-16 order).
    // Values that are not maps or do not convert are left out.
    std::vector<ProductModel> getProducts(std::string_view companyId, std::string_view uid) const;

    QCoro::Task<void> addProduct(std::string companyId, std::string uid, std::string name, std::string hsnCode,
                                        std::string unit, double salePrice, double openingStock, double lowStockLimit);

    // Changes the master data of the stored product that `product` names (its stock, state and
    // creation time stay as stored).
    QCoro::Task<void> updateProduct(ProductModel product, std::string name, std::string hsnCode,
                                           std::string unit, double salePrice, double lowStockLimit);

    // Marks the stored product that `product` names as inactive.
    QCoro::Task<void> deactivateProduct(ProductModel product);

private:
    static std::string _storageKey(std::string_view uid, std::string_view companyId, std::string_view productId);
    nestra::Box& _box() const;
    ProductModel _storedOr(const ProductModel& product) const;
    bool _nameTaken(const std::string& companyId, const std::string& uid, const std::string& trimmedName,
                    const std::string& exceptId) const;

    nestra::Nestra& _engine;
    StockService& _stock;
};

}  // namespace quorvane
