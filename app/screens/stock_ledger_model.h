// The stock ledger's events as an item model, and the delegate that paints each as a card. The
// texts of a card are worked out when its row first comes into sight, so a ledger of a hundred
// thousand events opens at once.
#pragma once

#include <QAbstractListModel>
#include <QStyledItemDelegate>

#include <optional>
#include <vector>

#include "object/value.h"
#include "services/stock_ledger_state.h"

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

    // Shows these events (taken over), in their order.
    void setEvents(std::vector<nestra::Value> events);
    const LedgerRow& rowAt(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    std::vector<nestra::Value> _events;
    mutable std::vector<std::optional<LedgerRow>> _rows;
};

class LedgerRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace quorvane::screens
