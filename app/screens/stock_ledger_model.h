// The stock ledger's events as an item model, and the delegate that paints each as a card. The
// texts of a card are worked out when its row first comes into sight (see LedgerRows), so a
// ledger of a hundred thousand events opens at once.
#pragma once

#include <QAbstractListModel>
#include <QStyledItemDelegate>

#include "services/stock/stock_ledger_state.h"

namespace quorvane::screens {

class StockLedgerModel : public QAbstractListModel {
    Q_OBJECT
public:
    // The texts of a card (Qt::DisplayRole is the product name).
    enum Role {
        typeRole = Qt::UserRole + 1,
        changeRole,
        previousRole,
        newRole,
        reasonRole,
        dateRole,
        increaseRole,  // bool
    };
    using QAbstractListModel::QAbstractListModel;

    // Shows these cards (taken over), in their order.
    void setRows(LedgerRows rows);
    const LedgerRow& rowAt(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    LedgerRows _rows;
};

class LedgerRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace quorvane::screens
