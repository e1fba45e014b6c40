// The screens' icons: glyphs of the Material Icons font (Debian's fonts-material-design-icons-iconfont),
// named as that icon set names them: ui::icon("share"), ui::icon("calendar_today", colour, 20).
//
// The names the program uses are a table here, each with its code point in the font. A table,
// and not the package's list of code points read at run time, because that list is a stylesheet
// source for web builds (its format is not the font's contract), the set of names the screens
// use is small and fixed, and a name that is not in the table stops the build instead of
// drawing nothing at run time. The tests hold the table against the package's list and check
// that the font has every glyph.
//
// The font is loaded from the file the package installs. When it is missing or unreadable the
// log says so once, and every icon is drawn empty at its size, so layouts stay as they are.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

#include <array>
#include <string_view>

class QPainter;
class QLabel;
class QRectF;
class QWidget;

namespace quorvane::ui {

struct IconName {
    std::string_view name;
    char32_t codePoint;
};

// Sorted by name.
inline constexpr std::array kIconNames = std::to_array<IconName>({
    {"access_time", 0xe192},
    {"account_balance", 0xe84f},
    {"add", 0xe145},
    {"add_business", 0xe729},
    {"admin_panel_settings", 0xef3d},
    {"arrow_back", 0xe5c4},
    {"arrow_downward", 0xe5db},
    {"arrow_drop_down", 0xe5c5},
    {"arrow_upward", 0xe5d8},
    {"badge", 0xea67},
    {"broken_image", 0xe3ad},
    {"business", 0xe0af},
    {"calendar_today", 0xe935},
    {"campaign", 0xef49},
    {"cancel", 0xe5c9},
    {"check", 0xe5ca},
    {"check_circle", 0xe86c},
    {"chevron_right", 0xe5cc},
    {"clear", 0xe14c},
    {"close", 0xe5cd},
    {"cloud", 0xe2bd},
    {"cloud_done", 0xe2bf},
    {"cloud_off", 0xe2c1},
    {"cloud_upload", 0xe2c3},
    {"delete", 0xe872},
    {"delete_outline", 0xe92e},
    {"delete_sweep", 0xe16c},
    {"description", 0xe873},
    {"done_all", 0xe877},
    {"download", 0xf090},
    {"draw", 0xe746},
    {"edit", 0xe3c9},
    {"email", 0xe0be},
    {"expand_less", 0xe5ce},
    {"expand_more", 0xe5cf},
    {"filter_list", 0xe152},
    {"folder_open", 0xe2c8},
    {"history", 0xe889},
    {"home", 0xe88a},
    {"hourglass_empty", 0xe88b},
    {"image", 0xe3f4},
    {"info", 0xe88e},
    {"inventory", 0xe179},
    {"inventory_2", 0xe1a1},
    {"link_off", 0xe16f},
    {"local_shipping", 0xe558},
    {"location_on", 0xe0c8},
    {"lock", 0xe897},
    {"login", 0xea77},
    {"logout", 0xe9ba},
    {"map", 0xe55b},
    {"menu", 0xe5d2},
    {"more_vert", 0xe5d4},
    {"notifications", 0xe7f4},
    {"notifications_none", 0xe7f5},
    {"numbers", 0xeac7},
    {"person", 0xe7fd},
    {"phone", 0xe0cd},
    {"pin_drop", 0xe55e},
    {"print", 0xe8ad},
    {"qr_code", 0xef6b},
    {"receipt_long", 0xef6e},
    {"refresh", 0xe5d5},
    {"save", 0xe161},
    {"search", 0xe8b6},
    {"send", 0xe163},
    {"settings", 0xe8b8},
    {"share", 0xe80d},
    {"support_agent", 0xf0e2},
    {"tune", 0xe429},
    {"upload", 0xf09b},
    {"visibility", 0xe8f4},
    {"visibility_off", 0xe8f5},
    {"wifi_find", 0xeb31},
});

// One icon of the table, chosen by its name when the program is built.
class Icon {
public:
    consteval Icon(const char* name) : _index(indexOf(name)) {}  // NOLINT: names convert implicitly

    std::string_view name() const { return kIconNames[_index].name; }
    char32_t codePoint() const { return kIconNames[_index].codePoint; }
    bool operator==(const Icon&) const = default;

private:
    static consteval size_t indexOf(std::string_view name) {
        for (size_t i = 0; i < kIconNames.size(); ++i)
            if (kIconNames[i].name == name) return i;
        throw "not an icon name of ui::kIconNames";  // stops the build
    }
    size_t _index;
};

// Where Debian's package puts the font.
QString defaultIconFontPath();

// Loads the icon font from `path` for every later icon; true when it could. A failure is
// logged and leaves icons empty until a later load succeeds. The theme loads the default path;
// the first icon drawn before any load loads it too.
bool loadIconFont(const QString& path = defaultIconFontPath());

// The icon in `color`, `size` pixels square (drawn for screens of up to twice the density).
QIcon icon(Icon which, const QColor& color = QColor(0x42, 0x42, 0x42), int size = 24);
QPixmap iconPixmap(Icon which, const QColor& color, int size);
// Draws the icon into `box` (a square; the icon's size is the box's side).
void paintIcon(QPainter& painter, const QRectF& box, Icon which, const QColor& color);
// A filled circle of `background` with the icon in its middle (a little over half its size).
void paintIconBadge(QPainter& painter, const QRectF& circle, Icon which, const QColor& background, const QColor& color);
// A label that shows only the icon.
QLabel* iconLabel(Icon which, const QColor& color, int size, QWidget* parent = nullptr);

}  // namespace quorvane::ui
