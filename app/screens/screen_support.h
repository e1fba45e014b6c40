// Small helpers the shell's screens share.
#pragma once

#include <QString>

#include <exception>

class QWidget;

namespace quorvane::screens {

// One debug log line.
void logLine(const QString& text);

// The text form of an error: its message (what()).
QString errorText(const std::exception& e);

// The application's logo, drawn at the given size.
QWidget* makeLogo(int size, QWidget* parent = nullptr);

}  // namespace quorvane::screens
