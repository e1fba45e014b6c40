/*
 * Paints a small set of line pictures in unit coordinates scaled to a square. They can go into a
 * caller's painter, into a transparent high-density pixmap, or centred on a filled circle as a
 * badge. drawStockPicture saves and restores the painter, so callers keep their own pen, brush and
 * hints.
 */
#include "screens/stock_icons.h"

#include <QPainter>
#include <QPainterPath>

namespace quorvane::screens {

void drawStockPicture(QPainter& p, StockPicture which, const QRectF& box, const QColor& color) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // s is the side of the largest square centred in box, and at() maps (x, y) in 0..1 onto that
    // square; with a 48-pixel box, (0.5, 0.15) lands at (24, 7.2).
    const double s = std::min(box.width(), box.height());
    const QPointF o(box.center().x() - s / 2, box.center().y() - s / 2);
    const auto at = [&](double x, double y) { return o + QPointF(x * s, y * s); };
    // Stroke width grows with the picture but never drops below 1.5: s = 48 gives 4, s = 12 gives
    // 1.5.
    QPen pen(color, std::max(1.5, s / 12), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (which) {
    case StockPicture::parcel: {
        // A box seen from the front and above.
        QPainterPath top;
        top.moveTo(at(0.15, 0.32));
        top.lineTo(at(0.5, 0.15));
        top.lineTo(at(0.85, 0.32));
        top.lineTo(at(0.5, 0.48));
        top.closeSubpath();
        p.drawPath(top);
        p.drawLine(at(0.15, 0.32), at(0.15, 0.7));
        p.drawLine(at(0.85, 0.32), at(0.85, 0.7));
        p.drawLine(at(0.5, 0.48), at(0.5, 0.87));
        p.drawLine(at(0.15, 0.7), at(0.5, 0.87));
        p.drawLine(at(0.85, 0.7), at(0.5, 0.87));
        break;
    }
    case StockPicture::arrowUp:
    case StockPicture::arrowDown: {
        const bool up = which == StockPicture::arrowUp;
        // One path serves both arrows: tip and tail swap ends, and the wings sit just behind the
        // tip, at 0.45 for up and 0.55 for down.
        const double tip = up ? 0.18 : 0.82, tail = up ? 0.82 : 0.18, wing = up ? 0.45 : 0.55;
        p.drawLine(at(0.5, tail), at(0.5, tip));
        p.drawLine(at(0.5, tip), at(0.25, wing));
        p.drawLine(at(0.5, tip), at(0.75, wing));
        break;
    }
    case StockPicture::save: {
        QPainterPath body;
        body.moveTo(at(0.18, 0.15));
        body.lineTo(at(0.7, 0.15));
        body.lineTo(at(0.85, 0.3));
        body.lineTo(at(0.85, 0.85));
        body.lineTo(at(0.18, 0.85));
        body.closeSubpath();
        p.drawPath(body);
        p.drawRect(QRectF(at(0.32, 0.15), at(0.64, 0.35)));
        p.drawRect(QRectF(at(0.3, 0.55), at(0.72, 0.85)));
        break;
    }
    case StockPicture::adjust: {
        const double ys[] = {0.25, 0.5, 0.75}, knobs[] = {0.65, 0.35, 0.55};
        for (int i = 0; i < 3; ++i) {
            p.drawLine(at(0.15, ys[i]), at(0.85, ys[i]));
            p.setBrush(color);
            p.drawEllipse(at(knobs[i], ys[i]), s * 0.07, s * 0.07);
            p.setBrush(Qt::NoBrush);
        }
        break;
    }
    case StockPicture::history: {
        p.drawEllipse(at(0.5, 0.5), s * 0.36, s * 0.36);
        p.drawLine(at(0.5, 0.5), at(0.5, 0.28));
        p.drawLine(at(0.5, 0.5), at(0.66, 0.6));
        break;
    }
    }
    p.restore();
}

QPixmap stockPicture(StockPicture which, const QColor& color, int size) {
    // Drawn at twice size with a device pixel ratio of 2, so the pixmap's logical size is size by
    // size.
    QPixmap out(size * 2, size * 2);
    out.fill(Qt::transparent);
    QPainter p(&out);
    drawStockPicture(p, which, QRectF(0, 0, size * 2, size * 2), color);
    p.end();
    out.setDevicePixelRatio(2.0);
    return out;
}

void drawBadge(QPainter& p, StockPicture which, const QRectF& circle, const QColor& background, const QColor& color) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(background);
    p.drawEllipse(circle);
    p.restore();
    // The picture fills the middle half of the circle, so a 40-pixel circle leaves a 20-pixel box.
    const double inset = circle.width() * 0.25;
    drawStockPicture(p, which, circle.adjusted(inset, inset, -inset, -inset), color);
}

}  // namespace quorvane::screens
