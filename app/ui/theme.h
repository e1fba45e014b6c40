// The application's look: a light theme whose primary colour is blue, Noto fonts with
// Devanagari so that Hindi renders, and the few colours that screens name.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QApplication;
class QWidget;

namespace quorvane::ui {

namespace colors {
inline const QColor primary{0x21, 0x96, 0xF3};      // blue
inline const QColor primaryDark{0x19, 0x76, 0xD2};
inline const QColor error{0xD3, 0x2F, 0x2F};        // red
inline const QColor success{0x38, 0x8E, 0x3C};      // green
inline const QColor warning{0xF5, 0x7C, 0x00};      // orange
inline const QColor snackDefault{0x32, 0x32, 0x32};
inline const QColor grey{0x75, 0x75, 0x75};
inline const QColor background{0xF5, 0xF7, 0xFA};
}  // namespace colors

// Applies fonts (the icon font too), palette, the base style sheet and the widget policies
// (ui/widget_policies.h) to the application. Call once, after the QApplication exists and
// before any window is shown.
void applyTheme(QApplication& app);

// A font of the given pixel size and weight in the application's family.
QFont font(int pixelSize, QFont::Weight weight = QFont::Normal);

// Sets a widget's font size and weight in place.
void setTextStyle(QWidget* w, int pixelSize, QFont::Weight weight = QFont::Normal,
                  const QColor& color = QColor());

}  // namespace quorvane::ui
