/*
 * Keeps the product screen's list. reload reads the active products through the service and stores
 * each with its lower-cased name and HSN code. narrow filters that stored list by the query and
 * emits changed. A box change reaches reload through the watch, while a new search text only calls
 * narrow.
 */
#include "services/stock/product_list_state.h"

#include "models/box_names.h"
#include "services/box_watch.h"
#include "services/stock/product_service.h"

namespace quorvane {

bool isLowStock(const ProductModel& product) { return product.currentStock <= product.lowStockLimit; }

QString searchQuery(const QString& text) { return text.toLower().trimmed(); }

namespace {

bool matches(const QString& loweredName, const QString& loweredHsn, const QString& query) {
    return loweredName.contains(query) || loweredHsn.contains(query);
}

}  // namespace

ProductListState::ProductListState(ProductService& products, nestra_ui::QtEngine& engine, std::string companyId,
                                   std::string uid, QObject* parent)
    : QObject(parent), _service(products), _companyId(std::move(companyId)), _uid(std::move(uid)) {
    // The watch is created before the first reload and captures this; it is owned by _watch and is
    // destroyed with the state.
    _watch = std::make_unique<BoxWatch>(engine, kProductsBox, [this] { reload(); });
    reload();
}

ProductListState::~ProductListState() = default;

void ProductListState::setSearchText(const QString& text) {
    const QString query = searchQuery(text);
    // An unchanged query, such as after typing a trailing space, skips the filtering and the
    // changed signal.
    if (query == _query) return;
    _query = query;
    narrow();
}

void ProductListState::reload() {
    _all.clear();
    for (ProductModel& p : _service.getProducts(_companyId, _uid)) {
        // Lower-casing once per read spares each keystroke from lower-casing every name again.
        QString name = QString::fromStdString(p.name).toLower();
        QString hsn = QString::fromStdString(p.hsnCode).toLower();
        _all.push_back({std::move(p), std::move(name), std::move(hsn)});
    }
    narrow();
}

void ProductListState::narrow() {
    _products.clear();
    for (const Searchable& s : _all)
        if (_query.isEmpty() || matches(s.name, s.hsnCode, _query)) _products.push_back(s.product);
    emit changed();
}

}  // namespace quorvane
