#include "ui/icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace quorvane::ui {

namespace {

// Draws on a 24 × 24 grid, scaled to the requested size.
void draw(QPainter& p, Icon which, const QColor& c) {
    QPen pen(c, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (which) {
    case Icon::back:
        p.drawLine(QPointF(20, 12), QPointF(5, 12));
        p.drawPolyline(QPolygonF({{11, 5}, {4, 12}, {11, 19}}));
        break;
    case Icon::email:
        p.drawRoundedRect(QRectF(3, 6, 18, 12), 2, 2);
        p.drawPolyline(QPolygonF({{3, 7}, {12, 13}, {21, 7}}));
        break;
    case Icon::lock:
        p.drawRoundedRect(QRectF(5, 11, 14, 10), 2, 2);
        p.drawArc(QRectF(8, 4, 8, 12), 0, 180 * 16);
        break;
    case Icon::eye:
    case Icon::eyeOff: {
        QPainterPath path;
        path.moveTo(2, 12);
        path.quadTo(12, 2, 22, 12);
        path.quadTo(12, 22, 2, 12);
        p.drawPath(path);
        p.drawEllipse(QPointF(12, 12), 3, 3);
        if (which == Icon::eyeOff) p.drawLine(QPointF(4, 4), QPointF(20, 20));
        break;
    }
    case Icon::bell:
    case Icon::bellFilled: {
        QPainterPath path;
        path.moveTo(5, 17);
        path.lineTo(6, 15);
        path.lineTo(6, 10);
        path.cubicTo(6, 3, 18, 3, 18, 10);
        path.lineTo(18, 15);
        path.lineTo(19, 17);
        path.closeSubpath();
        if (which == Icon::bellFilled) p.setBrush(c);
        p.drawPath(path);
        p.drawArc(QRectF(10, 17, 4, 4), 180 * 16, 180 * 16);
        break;
    }
    case Icon::business:
        p.drawRect(QRectF(4, 6, 10, 15));
        p.drawRect(QRectF(14, 11, 6, 10));
        for (int y = 9; y <= 17; y += 4) p.drawPoint(QPointF(7, y)), p.drawPoint(QPointF(11, y));
        break;
    case Icon::add:
        p.drawLine(QPointF(12, 5), QPointF(12, 19));
        p.drawLine(QPointF(5, 12), QPointF(19, 12));
        break;
    case Icon::logout:
        p.drawPolyline(QPolygonF({{10, 4}, {4, 4}, {4, 20}, {10, 20}}));
        p.drawLine(QPointF(9, 12), QPointF(20, 12));
        p.drawPolyline(QPolygonF({{16, 8}, {20, 12}, {16, 16}}));
        break;
    case Icon::image:
        p.drawRoundedRect(QRectF(3, 4, 18, 16), 2, 2);
        p.drawPolyline(QPolygonF({{5, 18}, {10, 12}, {14, 16}, {16, 14}, {20, 18}}));
        p.drawEllipse(QPointF(16, 9), 1.5, 1.5);
        break;
    case Icon::pen:
        p.drawLine(QPointF(5, 19), QPointF(17, 7));
        p.drawLine(QPointF(15, 5), QPointF(19, 9));
        p.drawLine(QPointF(4, 20), QPointF(8, 20));
        break;
    case Icon::brokenImage:
        p.drawPolyline(QPolygonF({{3, 12}, {3, 4}, {21, 4}, {21, 10}}));
        p.drawPolyline(QPolygonF({{3, 14}, {3, 20}, {21, 20}, {21, 13}}));
        p.drawPolyline(QPolygonF({{3, 12}, {8, 9}, {13, 13}, {21, 10}}));
        break;
    case Icon::more:
        p.setBrush(c);
        for (int y : {5, 12, 19}) p.drawEllipse(QPointF(12, y), 1.2, 1.2);
        break;
    case Icon::person:
        p.drawEllipse(QPointF(12, 8), 4, 4);
        p.drawArc(QRectF(4, 14, 16, 14), 0, 180 * 16);
        break;
    case Icon::phone:
        p.drawRoundedRect(QRectF(7, 2, 10, 20), 2, 2);
        p.drawLine(QPointF(11, 18), QPointF(13, 18));
        break;
    case Icon::pin:
    case Icon::map: {
        QPainterPath path;
        path.moveTo(12, 22);
        path.cubicTo(4, 13, 4, 3, 12, 3);
        path.cubicTo(20, 3, 20, 13, 12, 22);
        p.drawPath(path);
        p.drawEllipse(QPointF(12, 10), 2.5, 2.5);
        break;
    }
    case Icon::chevronRight:
        p.drawPolyline(QPolygonF({{9, 5}, {16, 12}, {9, 19}}));
        break;
    case Icon::close:
        p.drawLine(QPointF(6, 6), QPointF(18, 18));
        p.drawLine(QPointF(18, 6), QPointF(6, 18));
        break;
    case Icon::support:
    case Icon::info:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawLine(QPointF(12, 11), QPointF(12, 17));
        p.drawPoint(QPointF(12, 7.5));
        break;
    case Icon::admin:
        p.drawPolygon(QPolygonF({{12, 3}, {20, 6}, {20, 12}, {12, 21}, {4, 12}, {4, 6}}));
        break;
    case Icon::cloud: {
        QPainterPath path;
        path.moveTo(7, 18);
        path.cubicTo(1, 18, 2, 10, 8, 11);
        path.cubicTo(9, 4, 18, 5, 17, 11);
        path.cubicTo(23, 11, 22, 18, 17, 18);
        path.closeSubpath();
        p.drawPath(path);
        break;
    }
    case Icon::receipt:
        p.drawRect(QRectF(5, 3, 14, 18));
        for (int y : {8, 12, 16}) p.drawLine(QPointF(8, y), QPointF(16, y));
        break;
    case Icon::dashboard:
        for (QRectF r : {QRectF(3, 3, 8, 10), QRectF(13, 3, 8, 6), QRectF(13, 11, 8, 10),
                         QRectF(3, 15, 8, 6)})
            p.drawRect(r);
        break;
    case Icon::refresh:
        p.drawArc(QRectF(4, 4, 16, 16), 30 * 16, 300 * 16);
        p.drawPolyline(QPolygonF({{20, 4}, {20, 9}, {15, 9}}));
        break;
    case Icon::check:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawPolyline(QPolygonF({{8, 12.5}, {11, 15.5}, {16.5, 9}}));
        break;
    case Icon::trash:
        p.drawLine(QPointF(4, 6), QPointF(20, 6));
        p.drawPolyline(QPolygonF({{9, 6}, {9, 3.5}, {15, 3.5}, {15, 6}}));
        p.drawPolygon(QPolygonF({{6, 6}, {7, 21}, {17, 21}, {18, 6}}));
        p.drawLine(QPointF(10, 10), QPointF(10, 17));
        p.drawLine(QPointF(14, 10), QPointF(14, 17));
        break;
    }
}

}  // namespace

QIcon icon(Icon which, const QColor& color, int size) {
    QPixmap pm(size * 2, size * 2);  // drawn at twice the size for high-density screens
    pm.fill(Qt::transparent);
    {
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(size * 2 / 24.0, size * 2 / 24.0);
        draw(p, which, color);
    }
    pm.setDevicePixelRatio(2.0);
    return QIcon(pm);
}

}  // namespace quorvane::ui
