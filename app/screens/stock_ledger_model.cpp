/*
 * Holds a list of prepared ledger rows behind the standard list-model interface and paints each
 * row as a fixed-height card. setRows resets the whole model, and data exposes each text under its
 * own role. The delegate reads the row straight from the model with rowAt and lays out the badge,
 * name, type, change, previous and new stock, reason and date.
 */
#include "screens/stock_ledger_model.h"

#include "ui/icons.h"
#include "ui/theme.h"

#include <QPainter>

namespace quorvane::screens {

namespace {

constexpr int kMargin = 6;
constexpr int kPadding = 14;
constexpr int kBadge = 40;
// The fixed row height: 12 of margin, 28 of padding, the 40 badge, a 1-pixel divider, 12 more of
// gaps and three 22-pixel text lines, 159 in all.
constexpr int kRowHeight = 2 * kMargin + 2 * kPadding + 40 + 1 + 12 + 3 * 22;

const QColor kLightGreen{0xC8, 0xE6, 0xC9};
const QColor kLightRed{0xFF, 0xCD, 0xD2};

}  // namespace

void StockLedgerModel::setRows(LedgerRows rows) {
    beginResetModel();
    _rows = std::move(rows);
    endResetModel();
}

// at() throws for a row outside the list, so data checks the row against rowCount first.
const LedgerRow& StockLedgerModel::rowAt(int row) const { return _rows.at(static_cast<size_t>(row)); }

int StockLedgerModel::rowCount(const QModelIndex& parent) const {
    // A list has no children, so any valid parent has zero rows.
    return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

QVariant StockLedgerModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const LedgerRow& r = rowAt(index.row());
    switch (role) {
    case Qt::DisplayRole: return r.productName;
    case typeRole: return r.typeLabel;
    case changeRole: return r.changeText;
    case previousRole: return r.previousText;
    case newRole: return r.newText;
    case reasonRole: return r.reasonText;
    case dateRole: return r.dateText;
    case increaseRole: return r.increase;
    default: return {};
    }
}

QSize LedgerRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return QSize(option.rect.width(), kRowHeight);
}

void LedgerRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = qobject_cast<const StockLedgerModel*>(index.model());
    // Nothing is painted for a model of another type.
    if (!model) return;
    const LedgerRow& r = model->rowAt(index.row());
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRect card = option.rect.adjusted(kMargin, kMargin, -kMargin, -kMargin);
    p->setPen(QColor(0xE0, 0xE0, 0xE0));
    p->setBrush(Qt::white);
    // The half-pixel inset keeps the 1-pixel border on whole pixels with antialiasing on.
    p->drawRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);

    const QColor tone = r.increase ? ui::colors::success : ui::colors::error;
    const QRect badge(card.left() + kPadding, card.top() + kPadding, kBadge, kBadge);
    // An increase comes in (down arrow); a decrease goes out (up arrow).
    ui::paintIconBadge(*p, badge, r.increase ? ui::Icon("arrow_downward") : ui::Icon("arrow_upward"),
                       r.increase ? kLightGreen : kLightRed, tone);

    const int right = card.right() - kPadding;
    const QFont changeFont = ui::font(17, QFont::Bold);
    // The change figure is measured first, with 4 pixels to spare; the name and type get what
    // remains between the badge and that figure, less a 12-pixel gap.
    const int changeWidth = QFontMetrics(changeFont).horizontalAdvance(r.changeText) + 4;
    const int x = badge.right() + 12;
    const int nameWidth = right - changeWidth - 12 - x;
    const auto text = [&](const QRect& box, const QString& t, const QFont& f, const QColor& c, int align) {
        p->setFont(f);
        p->setPen(c);
        // Each text is kept to one line and elided with an ellipsis to its box's width.
        p->drawText(box, align | Qt::AlignVCenter | Qt::TextSingleLine,
                    QFontMetrics(f).elidedText(t, Qt::ElideRight, box.width()));
    };
    text(QRect(x, badge.top(), nameWidth, 22), r.productName, ui::font(15, QFont::Bold), QColor(0x21, 0x21, 0x21),
         Qt::AlignLeft);
    text(QRect(x, badge.top() + 22, nameWidth, 18), r.typeLabel, ui::font(12), ui::colors::grey, Qt::AlignLeft);
    text(QRect(right - changeWidth, badge.top(), changeWidth, kBadge), r.changeText, changeFont, tone, Qt::AlignRight);

    int y = badge.bottom() + 8;
    p->setPen(QColor(0xE0, 0xE0, 0xE0));
    p->drawLine(card.left() + kPadding, y, right, y);
    y += 6;
    const int left = card.left() + kPadding;
    const int width = right - left;
    const QFont body = ui::font(13);
    const QColor ink(0x42, 0x42, 0x42);
    text(QRect(left, y, width / 2, 22), r.previousText, body, ink, Qt::AlignLeft);
    // The right half takes width - width / 2, so an odd pixel goes to the new-stock text.
    text(QRect(left + width / 2, y, width - width / 2, 22), r.newText, body, ink, Qt::AlignRight);
    y += 22;
    text(QRect(left, y, width, 22), r.reasonText, body, ink, Qt::AlignLeft);
    y += 22;
    text(QRect(left, y, width, 22), r.dateText, ui::font(12), ui::colors::grey, Qt::AlignLeft);
    p->restore();
}

}  // namespace quorvane::screens
