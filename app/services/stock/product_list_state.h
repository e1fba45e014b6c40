// What the product screen shows: the company's active products, narrowed by the search query.
// The products are read again whenever "productsBox" changes; a new query narrows the list as
// last read (which the box's changes keep current), so a keystroke does not read the box.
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

class ProductListState : public QObject {
    Q_OBJECT
public:
    // The engine (with "productsBox" open) and the service must outlive the state.
    ProductListState(ProductService& products, nestra_ui::QtEngine& engine, std::string companyId, std::string uid,
                     QObject* parent = nullptr);
    ~ProductListState() override;

    // Sets the query from the search field's text and narrows the list again.
    void setSearchText(const QString& text);
    const QString& query() const { return _query; }
    // The active products whose lower-cased name or HSN code contains the query (all when it is
    // empty), sorted by name.
    const std::vector<ProductModel>& products() const { return _products; }
    // Reads the company's products from the box again.
    void reload();

signals:
    void changed();

private:
    ProductService& _service;
    std::string _companyId;
    std::string _uid;
    QString _query;
    void narrow();

    // Every active product, with its lower-cased name and HSN code for the search.
    struct Searchable {
        ProductModel product;
        QString name;
        QString hsnCode;
    };
    std::vector<Searchable> _all;
    std::vector<ProductModel> _products;
    std::unique_ptr<BoxWatch> _watch;
};

}  // namespace quorvane
