/*
 * Paints the cards of notification lists through one delegate. A single layout() pass computes all
 * the geometry, so sizeHint, paint and click handling agree on it. A row's height follows from its
 * wrapped title and body at the view's width, plus an optional picture area and an optional
 * footer, all read from card_role data. Pictures come from RemoteImageCache: a grey box while
 * loading, a centred crop once loaded, and on failure either a line of failure text or no area at
 * all. Mouse releases and tooltips are hit-tested against the same delete button rectangle that
 * paint uses.
 */
#include "screens/notification_cards.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTextLayout>
#include <QToolTip>

#include <cmath>

#include "screens/remote_image.h"
#include "ui/icons.h"
#include "ui/theme.h"

namespace quorvane::screens {

namespace {

// Card margin inside the row, padding inside the card, badge and button sizes, and the gap before
// the footer, all in pixels.
constexpr int kMarginX = 12, kMarginY = 6, kPadding = 14, kBadge = 40, kButton = 32, kGap = 6;
const QColor kUnreadFill(0xE3, 0xF2, 0xFD), kUnreadBorder(0x90, 0xCA, 0xF9);

// The font scaled, whether its size is given in points or in pixels.
QFont scaled(const QFont& base, double factor) {
    QFont f = base;
    if (base.pointSizeF() > 0)
        f.setPointSizeF(base.pointSizeF() * factor);
    else
        f.setPixelSize(std::max(1, int(std::lround(base.pixelSize() * factor))));
    return f;
}

// Titles are 10% larger than the item font and bold on request.
QFont titleFont(const QFont& base, bool bold) {
    QFont f = scaled(base, 1.1);
    f.setBold(bold);
    return f;
}

QFont smallFont(const QFont& base) { return scaled(base, 0.85); }

// Wrapped text cut to `maxLines` (0: all), the last kept line elided when text remains.
QStringList wrap(const QString& text, const QFont& font, int width, int maxLines) {
    QStringList lines;
    QTextLayout layout(text, font);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
        if (maxLines > 0 && lines.size() == maxLines) {
            const QString rest = text.mid(line.textStart());
            if (line.textStart() + line.textLength() < text.size())
                lines.last() = QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
            break;
        }
    }
    layout.endLayout();
    return lines;
}

}  // namespace

// Rectangles are in view coordinates, offset from the item rectangle. height is the whole row
// including the top and bottom margins. imageFailedWithText marks a picture area that shows
// failure text instead of a picture.
struct NotificationCardDelegate::Layout {
    QRect card, badge, button, text, image, footer;
    QStringList title, body;
    QFont titleFont, bodyFont, footerFont;
    int lineTitle = 0, lineBody = 0;
    QString imageUrl;
    bool imageFailedWithText = false;
    int height = 0;
};

NotificationCardDelegate::NotificationCardDelegate(RemoteImageCache& images, QObject* parent)
    : QStyledItemDelegate(parent), _images(images) {}

// Computed from the item rectangle alone, so editorEvent and helpEvent can hit-test without a full
// layout. For item (0,0,400,h): card right = 387, x = 387−14−32+4 = 345, y = 6+14−4 = 16, a 32×32
// square.
QRect NotificationCardDelegate::deleteButtonRect(const QRect& itemRect) {
    const QRect card = itemRect.adjusted(kMarginX, kMarginY, -kMarginX, -kMarginY);
    return QRect(card.right() - kPadding - kButton + 4, card.top() + kPadding - 4, kButton, kButton);
}

NotificationCardDelegate::Layout NotificationCardDelegate::layout(const QStyleOptionViewItem& option,
                                                                   const QModelIndex& index) const {
    Layout l;
    const bool unread = index.data(card_role::Unread).toBool();
    const bool badge = index.data(card_role::Badge).toBool();
    // Cards without a badge always get a bold title; cards with a badge get one only while unread.
    l.titleFont = titleFont(option.font, unread || !badge);
    l.bodyFont = option.font;
    l.footerFont = smallFont(option.font);
    l.lineTitle = QFontMetrics(l.titleFont).lineSpacing();
    l.lineBody = QFontMetrics(l.bodyFont).lineSpacing();

    // A card is as wide as the list: its height follows from the lines its texts take at that
    // width (asked for its size, a list gives no width of its own).
    int width = option.rect.width();
    // The viewport width is used when a view is known, because option.rect may carry no usable
    // width when the size is asked for.
    if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget)) width = view->viewport()->width();
    width = std::max(width, 200);
    l.card = QRect(option.rect.left() + kMarginX, option.rect.top() + kMarginY, width - 2 * kMarginX, 0);
    // Text starts past the 40 px badge and a 12 px gap when a badge is shown. With a 400 px width:
    // left = 12+14+52 = 78, textWidth = 387−14−32−8−78 = 255.
    const int left = l.card.left() + kPadding + (badge ? kBadge + 12 : 0);
    const int textWidth = std::max(40, l.card.right() - kPadding - kButton - 8 - left);
    // An unread title wraps 14 px narrower to leave room for the red dot that paint draws 8 px
    // after its last line.
    l.title = wrap(index.data(card_role::Title).toString(), l.titleFont, textWidth - (unread ? 14 : 0), 2);
    l.body = wrap(index.data(card_role::Body).toString(), l.bodyFont, textWidth, 0);
    int y = l.card.top() + kPadding;
    l.badge = QRect(l.card.left() + kPadding, y, kBadge, kBadge);
    l.button = deleteButtonRect(option.rect);
    const int titleHeight = l.title.size() * l.lineTitle;
    // wrap returns one empty line for an empty body, and that case must take no height.
    const int bodyHeight = l.body.isEmpty() || l.body == QStringList{QString()} ? 0 : l.body.size() * l.lineBody;
    l.text = QRect(left, y, textWidth, titleHeight + (bodyHeight ? 4 + bodyHeight : 0));
    y = l.text.bottom() + 1;

    l.imageUrl = index.data(card_role::ImageUrl).toString();
    if (!l.imageUrl.isEmpty()) {
        const RemoteImageCache::State state = _images.state(l.imageUrl);
        const QString failure = index.data(card_role::ImageFailureText).toString();
        // A picture area is kept while loading or loaded; after a failure it is kept only if there
        // is failure text, which then takes two body lines.
        if (state != RemoteImageCache::State::Failed || !failure.isEmpty()) {
            l.imageFailedWithText = state == RemoteImageCache::State::Failed;
            const int height = l.imageFailedWithText ? l.lineBody * 2 : index.data(card_role::ImageHeight).toInt();
            l.image = QRect(l.card.left() + kPadding, y + 10, l.card.width() - 2 * kPadding, height);
            y = l.image.bottom() + 1;
        }
    }
    if (!index.data(card_role::Footer).toString().isEmpty()) {
        const int h = QFontMetrics(l.footerFont).lineSpacing();
        l.footer = QRect(left, y + kGap + 2, l.card.right() - kPadding - left, h);
        y = l.footer.bottom() + 1;
    }
    // A card is at least tall enough for the badge, or for the delete button when there is no
    // badge. For a card at top 0 with a badge: badge bottom 59, so bottom = 60+14 = 74, card
    // height 74−6 = 68, row height 80.
    const int bottom = std::max(y, (badge ? l.badge.bottom() : l.button.bottom()) + 1) + kPadding;
    l.card.setHeight(bottom - l.card.top());
    l.height = l.card.height() + 2 * kMarginY;
    return l;
}

QSize NotificationCardDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    return QSize(option.rect.width(), layout(option, index).height);
}

void NotificationCardDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The layout is recomputed for every paint rather than cached, so it always reflects the
    // current data and image state.
    const Layout l = layout(option, index);
    const bool unread = index.data(card_role::Unread).toBool();
    p->save();
    p->setRenderHint(QPainter::Antialiasing);

    // The card: tinted, bordered and raised while unread; an inbox card once read is white and
    // flatter, without a border (a broadcast of the history keeps its light border).
    const bool badge = index.data(card_role::Badge).toBool();
    p->setPen(Qt::NoPen);
    // A darker shadow, shifted 2 px down for unread cards and 1 px for read ones, drawn under the
    // card.
    p->setBrush(QColor(0, 0, 0, unread ? 28 : 14));
    p->drawRoundedRect(QRectF(l.card).translated(0, unread ? 2 : 1), 12, 12);
    p->setPen(unread ? QPen(kUnreadBorder, 1) : badge ? QPen(Qt::NoPen) : QPen(QColor(0xEE, 0xEE, 0xEE), 1));
    p->setBrush(unread ? kUnreadFill : QColor(Qt::white));
    // Inset by half a pixel so the 1 px border lies on whole pixels.
    p->drawRoundedRect(QRectF(l.card).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);

    if (badge) {
        ui::paintIconBadge(*p, l.badge, unread ? ui::Icon("notifications") : ui::Icon("notifications_none"),
                           unread ? ui::colors::primary : QColor(0xE0, 0xE0, 0xE0),
                           unread ? QColor(Qt::white) : ui::colors::grey);
    }

    p->setPen(QColor(0x21, 0x21, 0x21));
    p->setFont(l.titleFont);
    int y = l.text.top();
    for (const QString& line : l.title) {
        p->drawText(QRect(l.text.left(), y, l.text.width(), l.lineTitle), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += l.lineTitle;
    }
    // y is below the last title line here, so the dot is centred on that line, just past its text.
    if (unread && !l.title.isEmpty()) {
        const int x = l.text.left() + QFontMetrics(l.titleFont).horizontalAdvance(l.title.last()) + 8;
        p->setPen(Qt::NoPen);
        p->setBrush(ui::colors::error);
        p->drawEllipse(QPointF(x, y - l.lineTitle / 2.0), 4, 4);
    }
    p->setPen(QColor(0x42, 0x42, 0x42));
    p->setFont(l.bodyFont);
    // Matches the 4 px gap that layout() leaves between title and body.
    y += 4;
    for (const QString& line : l.body) {
        p->drawText(QRect(l.text.left(), y, l.text.width(), l.lineBody), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += l.lineBody;
    }

    // A default QRect is null, so this is skipped when layout() gave no picture area.
    if (!l.image.isNull()) {
        QPainterPath clip;
        clip.addRoundedRect(QRectF(l.image), 10, 10);
        if (l.imageFailedWithText) {
            p->setPen(ui::colors::grey);
            p->drawText(l.image, Qt::AlignLeft | Qt::AlignVCenter, index.data(card_role::ImageFailureText).toString());
        } else {
            const QPixmap picture = _images.image(l.imageUrl);
            p->save();
            p->setClipPath(clip);
            if (picture.isNull()) {
                p->fillRect(l.image, QColor(0xEE, 0xEE, 0xEE));  // still loading
            } else {
                // Cropped to fill: scaled to cover the box, centred.
                const QSize cover = picture.size().scaled(l.image.size(), Qt::KeepAspectRatioByExpanding);
                const QRect target(l.image.center() - QPoint(cover.width() / 2, cover.height() / 2), cover);
                p->setRenderHint(QPainter::SmoothPixmapTransform);
                p->drawPixmap(target, picture);
            }
            p->restore();
        }
    }

    if (!l.footer.isNull()) {
        p->setFont(l.footerFont);
        p->setPen(ui::colors::grey);
        QRect footer = l.footer;
        if (index.data(card_role::FooterClock).toBool()) {
            ui::paintIcon(*p, QRectF(footer.left(), footer.center().y() - 7, 14, 14), "access_time", ui::colors::grey);
            footer.setLeft(footer.left() + 18);
        }
        p->drawText(footer, Qt::AlignLeft | Qt::AlignVCenter, index.data(card_role::Footer).toString());
    }

    // The delete button: a red bin, or progress while the deletion runs.
    if (index.data(card_role::Busy).toBool()) {
        p->setPen(QPen(ui::colors::error, 2));
        p->setBrush(Qt::NoBrush);
        // Angles are in sixteenths of a degree, so this draws a 270° arc starting at 12 o'clock.
        p->drawArc(l.button.adjusted(9, 9, -9, -9), 90 * 16, 270 * 16);
    } else {
        ui::paintIcon(*p, QRectF(l.button.adjusted(5, 5, -5, -5)), "delete_outline", ui::colors::error);
    }
    p->restore();
}

bool NotificationCardDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                           const QModelIndex& index) {
    // Acts only on left-button releases. Every such release is consumed, even one in the margin
    // outside the card.
    if (event->type() != QEvent::MouseButtonRelease) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    const QPoint at = mouse->position().toPoint();
    if (deleteButtonRect(option.rect).contains(at)) {
        // While the row is busy, clicks on the button are swallowed and no deletion is requested.
        if (!index.data(card_role::Busy).toBool()) emit deleteClicked(index.row());
        return true;
    }
    const Layout l = layout(option, index);
    if (l.card.contains(at)) emit cardClicked(index.row());
    return true;
}

bool NotificationCardDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) {
    // Only the delete button has its own tooltip; all other help events go to the default
    // handling.
    if (event->type() == QEvent::ToolTip && deleteButtonRect(option.rect).contains(event->pos())) {
        QToolTip::showText(event->globalPos(), index.data(card_role::DeleteTooltip).toString(), view);
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

}  // namespace quorvane::screens
