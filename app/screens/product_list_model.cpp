/*
 * Holds a copied vector of products for the product list and paints each row as a card.
 * setProducts() swaps the vector inside a model reset, data() turns a product into display texts
 * and a low-stock flag, and the delegate reads only those roles to size and draw. menuRect() is
 * the one geometry of the three-dot button, used when painting and by the screen to test clicks.
 */
#include "screens/product_list_model.h"

#include "ui/icons.h"
#include "services/stock/product_list_state.h"
#include "ui/theme.h"
#include "util/number_text.h"

#include <QPainter>

namespace quorvane::screens {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

constexpr int kMargin = 6;      // around each card
constexpr int kPadding = 12;    // inside it
constexpr int kBadge = 44;
constexpr int kLine = 20;

// Low-stock rows get the orange pair for their badge, all others the blue pair.
const QColor kOrange{0xEF, 0x6C, 0x00};
const QColor kLightOrange{0xFF, 0xE0, 0xB2};
const QColor kBlue{0x19, 0x76, 0xD2};
const QColor kLightBlue{0xBB, 0xDE, 0xFB};

}  // namespace

void ProductListModel::setProducts(const std::vector<ProductModel>& products) {
    // A full reset: the view drops every row and asks again for counts and row sizes.
    beginResetModel();
    _products = products;
    endResetModel();
}

int ProductListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : static_cast<int>(_products.size());
}

QVariant ProductListModel::data(const QModelIndex& index, int role) const {
    // Stale indexes are rejected here because productAt() uses at() and would throw on a row out
    // of range.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const ProductModel& p = productAt(index.row());
    switch (role) {
    case Qt::DisplayRole: return q(p.name);
    case hsnLineRole: return "HSN: " + q(p.hsnCode);
    case priceLineRole: return "Price: ₹" + q(formatMoney(p.salePrice));
    case stockLineRole: return "Stock: " + q(formatNumber(p.currentStock)) + " " + q(p.unit);
    case lowStockRole: return isLowStock(p);
    default: return {};
    }
}

QRect ProductRowDelegate::menuRect(const QRect& rowRect) {
    // Example: a row at (0,0), 400 wide and 100 high, gives a card from x 6 to 393 and y 6 to 93,
    // so the button is the 40x40 square at (349, 29).
    const QRect cardRect = rowRect.adjusted(kMargin, kMargin, -kMargin, -kMargin);
    return QRect(cardRect.right() - 44, cardRect.center().y() - 20, 40, 40);
}

QSize ProductRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // Example: 2*6 + 2*12 + 24 + 3*20 = 120 pixels for a normal row, 140 when the LOW STOCK line
    // adds a fourth.
    const int lines = index.data(ProductListModel::lowStockRole).toBool() ? 4 : 3;
    return QSize(option.rect.width(), 2 * kMargin + 2 * kPadding + 24 + lines * kLine);
}

void ProductRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const bool low = index.data(ProductListModel::lowStockRole).toBool();
    const QRect cardRect = option.rect.adjusted(kMargin, kMargin, -kMargin, -kMargin);
    p->setPen(QColor(0xE0, 0xE0, 0xE0));
    // The hover shade needs mouse tracking, which the product screen enables on its view.
    p->setBrush((option.state & QStyle::State_MouseOver) ? QColor(0xFA, 0xFA, 0xFA) : QColor(Qt::white));
    // The half-pixel inset puts the one-pixel antialiased border on whole pixels.
    p->drawRoundedRect(QRectF(cardRect).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);

    const QRect badge(cardRect.left() + kPadding, cardRect.top() + kPadding + 4, kBadge, kBadge);
    ui::paintIconBadge(*p, badge, "inventory_2", low ? kLightOrange : kLightBlue, low ? kOrange : kBlue);

    const int x = badge.right() + 14;
    // Text runs from 14 pixels right of the badge to 8 pixels short of the menu button; each line
    // is elided to this width.
    const int w = menuRect(option.rect).left() - x - 8;
    int y = cardRect.top() + kPadding;
    // Draws at the current y, then moves y down by the line's height, so lines stack in call
    // order.
    const auto line = [&](const QString& text, const QFont& font, const QColor& color, int height) {
        p->setFont(font);
        p->setPen(color);
        const QString shown = QFontMetrics(font).elidedText(text, Qt::ElideRight, w);
        p->drawText(QRect(x, y, w, height), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
        y += height;
    };
    line(index.data(Qt::DisplayRole).toString(), ui::font(16, QFont::Bold), QColor(0x21, 0x21, 0x21), 24);
    line(index.data(ProductListModel::hsnLineRole).toString(), ui::font(13), ui::colors::grey, kLine);
    line(index.data(ProductListModel::priceLineRole).toString(), ui::font(13), QColor(0x42, 0x42, 0x42), kLine);
    line(index.data(ProductListModel::stockLineRole).toString(), ui::font(13, QFont::Bold),
         low ? ui::colors::error : ui::colors::success, kLine);
    if (low) line("LOW STOCK", ui::font(11, QFont::Bold), ui::colors::error, kLine);

    // The menu button.
    const QRect menu = menuRect(option.rect);
    ui::paintIcon(*p, QRectF(menu.center().x() - 11, menu.center().y() - 11, 22, 22), "more_vert", QColor(0x61, 0x61, 0x61));
    // Pairs with save() so the font, pen and brush do not carry over to the next row.
    p->restore();
}

}  // namespace quorvane::screens
