// The product screen's list as an item model and the delegate that paints its rows as cards:
// rows are made as they scroll into sight, so a company with thousands of products opens at once.
#pragma once

#include <QAbstractListModel>
#include <QStyledItemDelegate>

#include <vector>

#include "models/product_model.h"

namespace quorvane::screens {

class ProductListModel : public QAbstractListModel {
    Q_OBJECT
public:
    // The texts of a row (Qt::DisplayRole is the name).
    enum Role {
        hsnLineRole = Qt::UserRole + 1,  // "HSN: " + code
        priceLineRole,                   // "Price: ₹" + two decimals
        stockLineRole,                   // "Stock: " + current stock + " " + unit
        lowStockRole,                    // bool: at or below the limit (red, "LOW STOCK")
    };
    using QAbstractListModel::QAbstractListModel;

    // Shows these products (copied), in their order.
    void setProducts(const std::vector<ProductModel>& products);
    const ProductModel& productAt(int row) const { return _products.at(static_cast<size_t>(row)); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    std::vector<ProductModel> _products;
};

// Paints a product row: the badge, name, HSN, price, stock and the low-stock line, with the
// "⋮" menu button at the right; menuRect() tells the view where a click opens the menu.
class ProductRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    static QRect menuRect(const QRect& rowRect);
};

}  // namespace quorvane::screens
