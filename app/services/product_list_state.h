// What the product screen shows: the company's active products, narrowed by the search query,
// read again whenever "productsBox" changes or the query changes.
#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "models/product_model.h"

namespace nestra_ui {
class QtEngine;
}

namespace quorvane {

class BoxWatch;
class ProductService;

// A product is low on stock when its current stock is at or below its low-stock limit.
bool isLowStock(const ProductModel& product);

// The search query of a search text: lower-cased and trimmed.
QString searchQuery(const QString& text);

// The products whose lower-cased name or lower-cased HSN code contains `query` (already a search
// query), in their order; an empty query keeps all.
std::vector<ProductModel> filterProducts(const std::vector<ProductModel>& products, const QString& query);

class ProductListState : public QObject {
    Q_OBJECT
public:
    // The engine (with "productsBox" open) and the service must outlive the state.
    ProductListState(ProductService& products, nestra_ui::QtEngine& engine, std::string companyId, std::string uid,
                     QObject* parent = nullptr);
    ~ProductListState() override;

    // Sets the query from the search field's text and reads the list again.
    void setSearchText(const QString& text);
    const QString& query() const { return _query; }
    const std::vector<ProductModel>& products() const { return _products; }
    void reload();

signals:
    void changed();

private:
    ProductService& _service;
    std::string _companyId;
    std::string _uid;
    QString _query;
    std::vector<ProductModel> _products;
    std::unique_ptr<BoxWatch> _watch;
};

}  // namespace quorvane
