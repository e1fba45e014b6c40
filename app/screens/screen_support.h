// Small helpers the shell's screens share.
#pragma once

#include "ui/screen.h"
#include "ui/snack_bar.h"

#include <QPointer>
#include <QString>

#include <exception>
#include <functional>

class QWidget;

namespace quorvane::screens {

// One debug log line.
void logLine(const QString& text);

// The text form of an error: its message (what()).
QString errorText(const std::exception& e);

// The end of a store write that failed: logs `logPrefix` + the error and, when the screen is
// still shown, shows the error in a snack bar and calls `reload`, so that the screen shows what
// is stored again.
template <class S>
void reportFailedWrite(const QPointer<S>& screen, const QString& logPrefix, const std::exception& error,
                       const std::function<void()>& reload) {
    logLine(logPrefix + errorText(error));
    if (!ui::alive(screen)) return;
    ui::SnackBar::error(screen, errorText(error));
    reload();
}

// The application's logo, drawn at the given size.
QWidget* makeLogo(int size, QWidget* parent = nullptr);

}  // namespace quorvane::screens
