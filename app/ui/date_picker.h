// A date picker dialog limited to a range of dates.
#pragma once

#include <QDate>

#include <qcoro/qcorotask.h>

#include <optional>

class QWidget;

namespace quorvane::ui {

// Opens a calendar on `initial` (moved into [first, last]); completes with the chosen date,
// or none when cancelled.
QCoro::Task<std::optional<QDate>> pickDate(QWidget* context, QDate initial, QDate first, QDate last);

}  // namespace quorvane::ui
