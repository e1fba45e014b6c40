/*
 * Holds the product list a screen shows: the service's products for one company and user, narrowed
 * by a search text matched against name and HSN code. The list is rebuilt, and changed is emitted,
 * on construction, on each search change and on each productsBox change reported through BoxWatch.
 */
#include "services/product_list_state.h"

#include "services/box_watch.h"
#include "services/product_service.h"

namespace quorvane {

// Stock equal to the limit already counts as low: stock 5 with limit 5 is low.
bool isLowStock(const ProductModel& product) { return product.currentStock <= product.lowStockLimit; }

QString searchQuery(const QString& text) { return text.toLower().trimmed(); }

std::vector<ProductModel> filterProducts(const std::vector<ProductModel>& products, const QString& query) {
    // An empty query returns a copy of every product.
    if (query.isEmpty()) return products;
    std::vector<ProductModel> kept;
    for (const ProductModel& p : products) {
        // Expects the query to be lower-cased and trimmed already, as searchQuery produces.
        if (QString::fromStdString(p.name).toLower().contains(query) ||
            QString::fromStdString(p.hsnCode).toLower().contains(query)) {
            kept.push_back(p);
        }
    }
    return kept;
}

ProductListState::ProductListState(ProductService& products, nestra_ui::QtEngine& engine, std::string companyId,
                                   std::string uid, QObject* parent)
    : QObject(parent), _service(products), _companyId(std::move(companyId)), _uid(std::move(uid)) {
    // The watch callback uses this, so the watch is owned by the object and ends with it.
    _watch = std::make_unique<BoxWatch>(engine, "productsBox", [this] { reload(); });
    reload();
}

ProductListState::~ProductListState() = default;

void ProductListState::setSearchText(const QString& text) {
    _query = searchQuery(text);
    reload();
}

void ProductListState::reload() {
    // Reads the full list from the service on every reload, then filters it with the current
    // query.
    _products = filterProducts(_service.getProducts(_companyId, _uid), _query);
    emit changed();
}

}  // namespace quorvane
