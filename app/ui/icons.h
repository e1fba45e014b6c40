// The handful of icons the screens use, drawn with QPainter so that nothing depends on an
// icon theme being installed.
#pragma once

#include <QColor>
#include <QIcon>

namespace quorvane::ui {

enum class Icon {
    back, email, lock, eye, eyeOff, bell, bellFilled, business, add, logout, image, pen,
    brokenImage, more, person, phone, pin, map, chevronRight, close, support, info, admin,
    cloud, receipt, dashboard, refresh, check, trash
};

QIcon icon(Icon which, const QColor& color = QColor(0x42, 0x42, 0x42), int size = 24);

}  // namespace quorvane::ui
