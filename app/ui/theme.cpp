/*
 * Sets the application-wide look: a font family with ordered substitutes, a palette, and a style
 * sheet keyed on the dynamic properties kind, error and role. It then loads the icon font and
 * installs the widget policies. font() builds a fresh font in that family. setTextStyle instead
 * changes a widget's own font and, when a colour is given, its text colours.
 */
#include "ui/theme.h"

#include "ui/icons.h"
#include "ui/widget_policies.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>
#include <QWidget>

namespace quorvane::ui {

namespace {
constexpr const char* kFamily = "Noto Sans";

// Buttons pick a look through setProperty("kind", ...), and fields turn red with the property
// error=true. Such a property only takes effect after the widget is unpolished and polished again,
// as markError in widgets.cpp does. Error labels use the role fieldError.
const char* kStyleSheet = R"(
QLineEdit, QPlainTextEdit, QComboBox {
  border: 1px solid #9e9e9e; border-radius: 4px; padding: 8px; background: white;
}
QLineEdit:focus, QPlainTextEdit:focus, QComboBox:focus { border: 2px solid #2196F3; }
QComboBox::drop-down { border: none; width: 28px; }
QComboBox QAbstractItemView {
  background: white; color: #212121; selection-background-color: #BBDEFB; selection-color: #212121;
}
QLineEdit[error="true"], QComboBox[error="true"] { border: 1px solid #D32F2F; }
QPushButton { padding: 8px 16px; }
QPushButton[kind="primary"] {
  background: #2196F3; color: white; border: none; font-weight: bold;
}
QPushButton[kind="primary"]:disabled { background: #90CAF9; }
QPushButton[kind="text"] { background: transparent; border: none; color: #1976D2; }
QPushButton[kind="text"]:disabled { color: #9e9e9e; }
QPushButton[kind="outlined"] {
  background: transparent; border: 1px solid #2196F3; color: #1976D2; border-radius: 4px;
}
QPushButton[kind="danger"] { background: transparent; border: none; color: #D32F2F; font-weight: bold; }
QPushButton[kind="danger"]:disabled { color: #9e9e9e; }
QPushButton[kind="dangerFilled"] { background: #D32F2F; color: white; border: none; font-weight: bold; }
QPushButton[kind="dangerFilled"]:disabled { background: #EF9A9A; }
QLabel[role="fieldError"] { color: #D32F2F; }
)";
}  // namespace

void applyTheme(QApplication& app) {
    // Hindi in Devanagari: Qt falls back on its own, but naming the family first makes the
    // choice independent of fontconfig's order on the machine.
    QFont::insertSubstitutions(kFamily, {"Noto Sans Devanagari", "Liberation Sans"});
    QFont base(kFamily);
    // Widgets that never get setTextStyle or font() use this 14 px base.
    base.setPixelSize(14);
    app.setFont(base);

    QPalette p = app.palette();
    p.setColor(QPalette::Window, colors::background);
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Highlight, colors::primary);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Button, Qt::white);
    p.setColor(QPalette::WindowText, QColor(0x21, 0x21, 0x21));
    p.setColor(QPalette::Text, QColor(0x21, 0x21, 0x21));
    app.setPalette(p);
    // For the widgets it matches, the style sheet overrides the palette, for example the white
    // background and border of line edits.
    app.setStyleSheet(kStyleSheet);
    loadIconFont();
    // installWidgetPolicies returns early when its filter already exists, so a second applyTheme
    // does not add a second filter.
    installWidgetPolicies(app);
}

QFont font(int pixelSize, QFont::Weight weight) {
    // Starts from the family alone, so nothing is inherited from any widget, unlike setTextStyle.
    QFont f(kFamily);
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

void setTextStyle(QWidget* w, int pixelSize, QFont::Weight weight, const QColor& color) {
    // Starts from the widget's current font, so the family and any other attributes already set
    // are kept.
    QFont f = w->font();
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    w->setFont(f);
    // The default invalid QColor leaves the palette as it is. ButtonText is set along with
    // WindowText so push buttons take the colour too.
    if (color.isValid()) {
        QPalette p = w->palette();
        p.setColor(QPalette::WindowText, color);
        p.setColor(QPalette::ButtonText, color);
        w->setPalette(p);
    }
}

}  // namespace quorvane::ui
