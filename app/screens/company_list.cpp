/*
 * Supplies the company list. CompanyListModel holds the companies and makes each logo pixmap the
 * first time it is requested. CompanyCardDelegate paints each row as a rounded card with a logo,
 * text lines and a menu icon, and turns left-button releases into open or menu signals. sizeHint,
 * paint and editorEvent all use cardRect and menuButtonRect, so card size, drawing and hit testing
 * share the same geometry. When the logo text is missing or cannot be used, a business-icon badge
 * is shown instead.
 */
#include "screens/company_list.h"

#include "screens/company_screen.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QAbstractItemView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace quorvane::screens {

namespace {

// The card's geometry, as the company screen has always laid it out.
constexpr int kPageMargin = 16;      // left, right and above the first card
constexpr int kBottomMargin = 88;    // below the last card: room for the floating button
constexpr int kCardGap = 10;
constexpr int kPadding = 12;
constexpr int kLogoSize = 42;
constexpr int kSpacing = 12;         // between logo, texts and button, and between text lines
constexpr int kRadius = 12;
constexpr QSize kMenuButton(24, 22);
constexpr int kMenuIcon = 16;

QString q(const std::string& s) { return QString::fromStdString(s); }

// Draws at twice the size with a device pixel ratio of 2, so the pixmap shows at size logical
// pixels and stays sharp on dense screens. The picture is scaled to fit 8 device pixels smaller
// than the circle. For example, size 42 gives an 84-pixel canvas with the image fitted into 76.
QPixmap circleImage(const QPixmap& source, int size) {
    QPixmap out(size * 2, size * 2);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addEllipse(QRectF(0, 0, size * 2, size * 2));
    p.setClipPath(clip);
    p.fillRect(out.rect(), Qt::white);
    const QPixmap scaled = source.scaled(size * 2 - 8, size * 2 - 8, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    p.drawPixmap((size * 2 - scaled.width()) / 2, (size * 2 - scaled.height()) / 2, scaled);
    p.end();
    out.setDevicePixelRatio(2.0);
    return out;
}

// Uses the same doubled canvas and pixel ratio as circleImage, painting an icon badge instead of a
// picture.
QPixmap iconCircle(const QColor& fill, ui::Icon ic, const QColor& iconColor, int size) {
    QPixmap out(size * 2, size * 2);
    out.fill(Qt::transparent);
    QPainter p(&out);
    ui::paintIconBadge(p, QRectF(0, 0, size * 2, size * 2), ic, fill, iconColor);
    p.end();
    out.setDevicePixelRatio(2.0);
    return out;
}

QFont nameFont(const QFont& base) {
    QFont f = base;
    f.setPixelSize(16);
    f.setWeight(QFont::Bold);
    return f;
}

// The card's text lines: the name, then the phone and the GSTIN when there are any.
struct Line {
    QString text;
    QFont font;
};
std::vector<Line> linesOf(const QModelIndex& index, const QFont& base) {
    std::vector<Line> lines{{index.data(Qt::DisplayRole).toString(), nameFont(base)}};
    const QString phone = index.data(CompanyListModel::PhoneRole).toString();
    if (!phone.isEmpty()) lines.push_back({phone, base});
    const QString gstin = index.data(CompanyListModel::GstinRole).toString();
    // An empty phone or GSTIN adds no line, so a card has one to three lines, and the name line is
    // always first.
    if (!gstin.isEmpty()) lines.push_back({"GSTIN: " + gstin, base});
    return lines;
}

// The height a label gives the line: that of its text as shaped, with the fonts that fill in for
// the main one (Devanagari is taller).
int lineHeight(const Line& line) {
    // The large bounding rectangle lets the height come from shaping the whole text, including any
    // fallback fonts, which the main font's own height would miss.
    return QFontMetrics(line.font).boundingRect(QRect(0, 0, 100000, 100000), Qt::AlignLeft, line.text).height();
}

int textHeight(const std::vector<Line>& lines) {
    int h = 0;
    for (const Line& l : lines) h += lineHeight(l);
    // n lines have n-1 gaps. linesOf always yields the name line, so the size is at least one. For
    // example, three 19-pixel lines give 57 + 24 = 81.
    return h + kSpacing * static_cast<int>(lines.size() - 1);
}

int contentHeight(const std::vector<Line>& lines) {
    // The content is never shorter than the logo or the menu button. For example, a single
    // 19-pixel name line still yields 42.
    return std::max({kLogoSize, kMenuButton.height(), textHeight(lines)});
}

}  // namespace

// Empty text or a decoding exception gives the filled primary-colour badge. Bytes that decode but
// do not load as an image give a badge with a transparent fill and a primary-coloured icon, so the
// two failures look different.
QPixmap companyLogo(const CompanyModel& company, int size) {
    const QString text = q(company.logoPath).trimmed();
    QByteArray bytes;
    bool decoded = false;
    if (!text.isEmpty()) {
        try {
            bytes = decodeImageText(text);
            decoded = true;
        } catch (const std::exception&) {
        }
    }
    if (!decoded) return iconCircle(ui::colors::primary, "business", Qt::white, size);
    QPixmap pm;
    if (!pm.loadFromData(bytes)) return iconCircle(Qt::transparent, "business", ui::colors::primary, size);
    return circleImage(pm, size);
}

void CompanyListModel::setCompanies(std::vector<CompanyModel> companies) {
    beginResetModel();
    _companies = std::move(companies);
    // Resetting the cache to the new size keeps _logos aligned row for row with _companies, and
    // drops the logos of the previous list.
    _logos.assign(_companies.size(), std::nullopt);
    endResetModel();
}

int CompanyListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_companies.size());
}

QVariant CompanyListModel::data(const QModelIndex& index, int role) const {
    // Calling rowCount() with no argument gives the list size, so the row index stays within both
    // vectors.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const size_t row = static_cast<size_t>(index.row());
    const CompanyModel& c = _companies[row];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: return q(c.name);  // the card cuts long names; the tooltip has them whole
    case PhoneRole: return q(c.phone);
    case GstinRole: return q(c.gstin);
    case Qt::DecorationRole:
        // The logo is made from this const method on the first request and reused until
        // setCompanies replaces the list.
        if (!_logos[row]) _logos[row] = companyLogo(c, kLogoSize);
        return *_logos[row];
    default: return {};
    }
}

// The first row adds the top page margin, the last row the 88-pixel bottom margin, and other rows
// a 10-pixel gap. For example, a middle row 100 high yields a card 90 high, inset 16 at each side.
// A single row gets both margins.
QRect CompanyCardDelegate::cardRect(const QRect& itemRect, const QModelIndex& index) {
    const bool first = index.row() == 0;
    const bool last = index.row() == index.model()->rowCount() - 1;
    return itemRect.adjusted(kPageMargin, first ? kPageMargin : 0, -kPageMargin, last ? -kBottomMargin : -kCardGap);
}

// right() + 1 turns QRect's inclusive right edge into an exclusive one, so the button ends exactly
// kPadding inside the card.
QRect CompanyCardDelegate::menuButtonRect(const QRect& card) {
    return QRect(QPoint(card.right() + 1 - kPadding - kMenuButton.width(), card.top() + kPadding), kMenuButton);
}

QSize CompanyCardDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const bool first = index.row() == 0;
    const bool last = index.row() == index.model()->rowCount() - 1;
    const int card = kPadding * 2 + contentHeight(linesOf(index, option.font));
    // The height uses the same margins as cardRect, so the card fills its row exactly. For
    // example, a middle row with one 19-pixel name line gets 24 + 42 + 10 = 76. The width is only
    // the margins plus the logo.
    return QSize(kPageMargin * 2 + kLogoSize, (first ? kPageMargin : 0) + card + (last ? kBottomMargin : kCardGap));
}

void CompanyCardDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect card = cardRect(option.rect, index);
    painter->setPen(QPen(QColor(0xe0, 0xe0, 0xe0), 1));
    painter->setBrush(Qt::white);
    // Insetting by half a pixel puts the 1-pixel border on whole pixels when antialiasing is on.
    painter->drawRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), kRadius - 0.5, kRadius - 0.5);

    const QRect content = card.adjusted(kPadding, kPadding, -kPadding, -kPadding);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawPixmap(content.topLeft(), index.data(Qt::DecorationRole).value<QPixmap>());

    const QRect button = menuButtonRect(card);
    // center() rounds down, so subtracting 7 rather than 8 centres the 16-pixel icon. In the
    // 24-wide button the icon starts 4 pixels in.
    const QRect iconRect(button.center() - QPoint(kMenuIcon / 2 - 1, kMenuIcon / 2 - 1), QSize(kMenuIcon, kMenuIcon));
    ui::paintIcon(*painter, iconRect, "more_vert", QColor(0x42, 0x42, 0x42));

    // The texts are drawn as they were typed: a painter never reads markup.
    const std::vector<Line> lines = linesOf(index, option.font);
    const int left = content.left() + kLogoSize + kSpacing;
    // The text fills the space between the logo and the menu button and is cut with an ellipsis to
    // that width.
    const int width = button.left() - kSpacing - left;
    // A lone name takes the whole height of the row and sits in its middle.
    int y = content.top();
    // With a lone line, extra makes its rect as tall as the content area, so AlignVCenter centres
    // it.
    const int extra = lines.size() == 1 ? content.height() - textHeight(lines) : 0;
    painter->setPen(option.palette.color(QPalette::WindowText));
    for (const Line& line : lines) {
        const QFontMetrics fm(line.font);
        const QRect rect(left, y, width, lineHeight(line) + extra);
        painter->setFont(line.font);
        painter->drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, fm.elidedText(line.text, Qt::ElideRight, width));
        y += rect.height() + kSpacing;
    }
    painter->restore();
}

bool CompanyCardDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) {
    // Only mouse releases are handled here; presses and all other events go to the base class.
    if (event->type() != QEvent::MouseButtonRelease) return QStyledItemDelegate::editorEvent(event, model, option, index);
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QRect card = cardRect(option.rect, index);
    const QPoint at = mouse->position().toPoint();
    // A release in the margins outside the card, or from another mouse button, is not consumed.
    if (mouse->button() != Qt::LeftButton || !card.contains(at)) return false;
    const QRect button = menuButtonRect(card);
    if (button.contains(at)) {
        const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
        // When the widget is a view, the point is mapped to global coordinates so a menu can open
        // at the button's bottom-left corner. Otherwise the local point is sent.
        const QPoint corner = view ? view->viewport()->mapToGlobal(button.bottomLeft()) : button.bottomLeft();
        emit menuRequested(index.row(), corner);
    } else {
        emit openRequested(index.row());
    }
    return true;
}

}  // namespace quorvane::screens
