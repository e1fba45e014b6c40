// The company screen's list: the companies as a Qt item model, and a delegate that paints each
// one as a card (logo, name, phone, GSTIN, and a menu button at the top right). The view makes
// rows only as they scroll into sight; no widget exists per company.
#pragma once

#include "models/company_model.h"

#include <QAbstractListModel>
#include <QPixmap>
#include <QStyledItemDelegate>

#include <optional>
#include <vector>

namespace quorvane::screens {

class CompanyListModel : public QAbstractListModel {
    Q_OBJECT
public:
    // Qt::DisplayRole is the name; Qt::DecorationRole the logo (a circle of 42 points).
    enum Role { PhoneRole = Qt::UserRole + 1, GstinRole };

    using QAbstractListModel::QAbstractListModel;

    // Shows this list (the whole list is replaced).
    void setCompanies(std::vector<CompanyModel> companies);
    const std::vector<CompanyModel>& companies() const { return _companies; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<CompanyModel> _companies;
    // Each logo is decoded the first time its row is shown.
    mutable std::vector<std::optional<QPixmap>> _logos;
};

class CompanyCardDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Where the card of a row and its menu button lie within the row's rectangle.
    static QRect cardRect(const QRect& itemRect, const QModelIndex& index);
    static QRect menuButtonRect(const QRect& card);

signals:
    // A left click on the card, outside its menu button.
    void openRequested(int row);
    // A left click on the menu button; `globalPos` is the button's bottom left corner.
    void menuRequested(int row, QPoint globalPos);

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
};

// The logo of a company as its card shows it: the decoded image in a white circle, a business
// icon on the primary colour when there is no logo text or it is not Base64, or a plain icon
// when the bytes are not an image.
QPixmap companyLogo(const CompanyModel& company, int size);

}  // namespace quorvane::screens
