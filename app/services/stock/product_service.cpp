/*
 * Reads and writes product records in the engine's products box. getProducts decodes every stored
 * value, keeps the given user's and company's active products and sorts them by lower-cased name.
 * addProduct, updateProduct and deactivateProduct each first take a turn in the stock service's
 * write queue, then check their input, then put one record under the key built from user, company
 * and product id. Updates and deactivation start from the stored record, not from the caller's
 * copy.
 */
#include "services/stock/product_service.h"

#include <algorithm>
#include <cmath>

#include <QString>

#include "models/box_names.h"
#include "nestra.h"
#include "services/stock/stock_service.h"
#include "util/clock.h"
#include "util/errors.h"
#include "util/text.h"

namespace quorvane {

using nestra::Value;

namespace {

QString lowered(const std::string& text) { return QString::fromStdString(text).toLower(); }

bool isValidAmount(double v) { return std::isfinite(v) && v >= 0; }

}  // namespace

// Another active product of the same user and company with the same lower-cased name.
bool ProductService::_nameTaken(const std::string& companyId, const std::string& uid, const std::string& trimmedName,
                                const std::string& exceptId) const {
    // Compared after QString lower-casing, so "Sugar" and "SUGAR" clash. The scan goes over
    // getProducts, so the name of a deactivated product can be used again.
    const QString wanted = lowered(trimmedName);
    for (const ProductModel& p : getProducts(companyId, uid)) {
        // exceptId lets an update keep its own name; addProduct passes an empty id.
        if (p.id != exceptId && lowered(p.name) == wanted) return true;
    }
    return false;
}

std::string ProductService::_storageKey(std::string_view uid, std::string_view companyId, std::string_view productId) {
    return ProductModel::storageKey(uid, companyId, productId);
}

nestra::Box& ProductService::_box() const { return _engine.box(kProductsBox); }

std::vector<ProductModel> ProductService::getProducts(std::string_view companyId, std::string_view uid) const {
    std::vector<std::pair<QString, ProductModel>> kept;
    // Each call decodes the whole box, so its cost grows with the stored products of every user
    // and company.
    for (const Value& v : _box().values()) {
        if (!v.isMap()) continue;
        ProductModel p;
        try {
            p = ProductModel::fromMap(v);
        } catch (const std::exception&) {
            continue;
        }
        // The sort key is lower-cased once per product here, not in every comparison.
        if (p.userUid == uid && p.companyId == companyId && p.isActive) kept.emplace_back(lowered(p.name), std::move(p));
    }
    // QString compares by UTF-16 code units.
    std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ProductModel> out;
    out.reserve(kept.size());
    for (auto& [name, p] : kept) out.push_back(std::move(p));
    return out;
}

QCoro::Task<void> ProductService::addProduct(std::string companyId, std::string uid, std::string name,
                                             std::string hsnCode, std::string unit, double salePrice,
                                             double openingStock, double lowStockLimit) {
    // The turn is held until the coroutine ends, so the name check and the put run within one turn
    // of the queue shared with the stock writes.
    auto turn = co_await _stock.writeQueue().acquire();
    const std::string trimmedName = trimText(name);
    if (trimmedName.empty()) throw AppError("Product Name जरूरी है।");
    // The service checks the ranges again, refusing NaN, infinity and negative amounts whatever
    // its caller checked.
    if (!isValidAmount(salePrice) || !isValidAmount(openingStock) || !isValidAmount(lowStockLimit)) {
        throw AppError("कृपया सही मूल्य दर्ज करें।");
    }
    if (_nameTaken(companyId, uid, trimmedName, {})) throw AppError("यह Product पहले से मौजूद है।");
    // Unique within the process even when two products are added in the same microsecond.
    const int64_t now = clock::uniqueMicros();
    ProductModel p;
    // The time value is the id as decimal text, and the same value is also the creation and update
    // time.
    p.id = std::to_string(now);
    p.userUid = uid;
    p.companyId = companyId;
    p.name = trimmedName;
    p.hsnCode = trimText(hsnCode);
    p.unit = unit;
    p.salePrice = salePrice;
    // The GST percent is stored as 0 here and again on every update.
    p.gstPercent = 0;
    p.openingStock = openingStock;
    // A new product's current stock starts at its opening stock.
    p.currentStock = openingStock;
    p.lowStockLimit = lowStockLimit;
    p.isActive = true;
    p.createdAt = now;
    p.updatedAt = now;
    co_await _box().put(_storageKey(uid, companyId, p.id), p.toMap());
}

ProductModel ProductService::_storedOr(const ProductModel& product) const {
    // The caller's copy may be old: the stock (and the state) are taken from the store.
    const Value stored = _box().get(_storageKey(product.userUid, product.companyId, product.id));
    if (stored.isMap()) {
        try {
            return ProductModel::fromMap(stored);
        } catch (const std::exception&) {
        }
    }
    return product;
}

QCoro::Task<void> ProductService::updateProduct(ProductModel product, std::string name, std::string hsnCode,
                                                std::string unit, double salePrice, double lowStockLimit) {
    auto turn = co_await _stock.writeQueue().acquire();
    const std::string trimmedName = trimText(name);
    if (trimmedName.empty()) throw AppError("Product Name जरूरी है।");
    if (!isValidAmount(salePrice) || !isValidAmount(lowStockLimit)) throw AppError("कृपया सही मूल्य दर्ज करें।");
    if (_nameTaken(product.companyId, product.userUid, trimmedName, product.id)) {
        throw AppError("यह Product पहले से मौजूद है।");
    }
    // copyWith leaves every other field as _storedOr returned it, so an old copy held by the
    // dialog cannot roll back a stock that changed since it was read.
    const ProductModel updated = _storedOr(product).copyWith({.name = trimmedName,
                                                               .hsnCode = trimText(hsnCode),
                                                               .unit = unit,
                                                               .salePrice = salePrice,
                                                               .gstPercent = 0.0,
                                                               .lowStockLimit = lowStockLimit});
    // The key comes from the caller's product, so a product with no readable stored record is
    // written from the caller's copy.
    co_await _box().put(_storageKey(product.userUid, product.companyId, product.id), updated.toMap());
}

QCoro::Task<void> ProductService::deactivateProduct(ProductModel product) {
    auto turn = co_await _stock.writeQueue().acquire();
    // The record is kept but is no longer active, so getProducts leaves it out and its name is
    // free again.
    const ProductModel updated = _storedOr(product).copyWith({.isActive = false});
    co_await _box().put(_storageKey(product.userUid, product.companyId, product.id), updated.toMap());
}

}  // namespace quorvane
