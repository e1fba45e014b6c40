/*
 * Draws Material Icons glyphs by code point, using an application font loaded lazily into Qt's
 * font database. The shared FontState records whether a load was tried, the family of the current
 * load and the family each path produced. paintIcon is the single drawing path; badges, pixmaps,
 * QIcons and labels are all built on it. While no font is loaded, paintIcon draws nothing, so
 * pixmaps and labels come out transparent at their full size.
 */
#include "ui/icons.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPainter>

#include <map>
#include <optional>

#include "util/log.h"

namespace quorvane::ui {

namespace {

// The family the loaded font answers to; none while no font is loaded.
struct FontState {
    // Set by every load, successful or not, so family() tries the default path on its own at most
    // once.
    bool attempted = false;
    std::optional<QString> family;
    std::map<QString, QString> loaded;  // path -> family, so that a path is added to Qt once
};

FontState& fontState() {
    // Function-local static, created on first use.
    static FontState state;
    return state;
}

std::optional<QString> family() {
    FontState& state = fontState();
    // The first icon drawn before any explicit load loads the default path. After a failure,
    // attempted stays true, so no retry happens here.
    if (!state.attempted) loadIconFont();
    return state.family;
}

}  // namespace

QString defaultIconFontPath() {
    return QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf");
}

bool loadIconFont(const QString& path) {
    FontState& state = fontState();
    state.attempted = true;
    // Cleared before loading, so a failed load leaves icons empty even if an earlier path had
    // worked.
    state.family.reset();
    // A path loaded before reuses its family without adding the font to Qt again.
    if (auto it = state.loaded.find(path); it != state.loaded.end()) {
        state.family = it->second;
        return true;
    }
    const int id = QFontDatabase::addApplicationFont(path);
    // A negative id means the font could not be added; a font with no families counts as a failure
    // too.
    const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty()) {
        log::line("Icon font error: cannot load " + path.toStdString() +
                  " (package fonts-material-design-icons-iconfont); icons are not drawn");
        return false;
    }
    // Only the first family of the file is used.
    state.loaded[path] = families.first();
    state.family = families.first();
    return true;
}

void paintIcon(QPainter& painter, const QRectF& box, Icon which, const QColor& color) {
    const std::optional<QString> fontFamily = family();
    if (!fontFamily) return;
    QFont font(*fontFamily);
    // The glyph fills the font's em square: a pixel size equal to the box draws it box-sized.
    font.setPixelSize(std::max(1, static_cast<int>(std::min(box.width(), box.height()))));
    // Never a glyph of another font in place of a missing one.
    font.setStyleStrategy(QFont::StyleStrategy(QFont::NoFontMerging | QFont::PreferAntialias));
    font.setHintingPreference(QFont::PreferNoHinting);
    // save and restore leave the caller's font and pen as they were.
    painter.save();
    painter.setFont(font);
    painter.setPen(color);
    // fromUcs4 turns the 32-bit code point into a QString of one or two UTF-16 units.
    const char32_t code = which.codePoint();
    painter.drawText(box, Qt::AlignCenter, QString::fromUcs4(&code, 1));
    painter.restore();
}

void paintIconBadge(QPainter& painter, const QRectF& circle, Icon which, const QColor& background, const QColor& color) {
    // The circle gets its own save and restore, so its antialiasing, pen and brush do not carry
    // over into the glyph.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    painter.drawEllipse(circle);
    painter.restore();
    // An inset of 22.5 % on each side leaves the icon 55 % of the circle: a 40 px circle gives a 9
    // px inset and a 22 px icon.
    const double inset = circle.width() * 0.225;
    paintIcon(painter, circle.adjusted(inset, inset, -inset, -inset), which, color);
}

QPixmap iconPixmap(Icon which, const QColor& color, int size) {
    // Drawn at twice the size, for screens of high density.
    QPixmap pixmap(size * 2, size * 2);
    pixmap.fill(Qt::transparent);
    {
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        paintIcon(p, QRectF(0, 0, size * 2, size * 2), which, color);
    }
    // A ratio of 2 makes the 2·size pixmap count as `size` logical pixels.
    pixmap.setDevicePixelRatio(2.0);
    return pixmap;
}

QIcon icon(Icon which, const QColor& color, int size) { return QIcon(iconPixmap(which, color, size)); }

QLabel* iconLabel(Icon which, const QColor& color, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(iconPixmap(which, color, size));
    // The fixed size is in logical pixels, equal to the pixmap's logical size.
    label->setFixedSize(size, size);
    // The accessible name is the icon's table name.
    label->setAccessibleName(QString::fromLatin1(which.name().data(), static_cast<qsizetype>(which.name().size())));
    return label;
}

}  // namespace quorvane::ui
