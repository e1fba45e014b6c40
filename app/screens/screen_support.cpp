/*
 * Converts screen text for the shared logger, reads an exception's what() as UTF-8 into a QString,
 * and paints the application logo into a fixed-size label.
 */
#include "screens/screen_support.h"

#include "ui/theme.h"
#include "util/log.h"

#include <QLabel>
#include <QPainter>
#include <QPixmap>

namespace quorvane::screens {

void logLine(const QString& text) { log::line(text.toStdString()); }

QString errorText(const std::exception& e) { return QString::fromUtf8(e.what()); }

QWidget* makeLogo(int size, QWidget* parent) {
    // The pixmap is drawn at twice the size and given a device pixel ratio of 2, so it fills the
    // size-by-size label sharply; a radius of 0.4 × size on a 2 × size square rounds each corner
    // by a fifth of the side.
    QPixmap pm(size * 2, size * 2);
    pm.fill(Qt::transparent);
    {
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(ui::colors::primary);
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(0, 0, size * 2, size * 2), size * 0.4, size * 0.4);
        p.setPen(Qt::white);
        p.setFont(ui::font(size, QFont::Bold));
        p.drawText(QRectF(0, 0, size * 2, size * 2), Qt::AlignCenter, "Q");
    }
    pm.setDevicePixelRatio(2.0);
    auto* label = new QLabel(parent);
    label->setObjectName("logo");
    label->setPixmap(pm);
    label->setFixedSize(size, size);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

}  // namespace quorvane::screens
