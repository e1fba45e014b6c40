/*
 * Opens a calendar dialog limited to a date range and awaits it, giving the chosen date, or
 * nothing when the dialog closes without one.
 */
#include "ui/date_picker.h"

#include "ui/modal.h"

#include <QCalendarWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvane::ui {

QCoro::Task<std::optional<QDate>> pickDate(QWidget* context, QDate initial, QDate first, QDate last) {
    // The initial date is clamped into [first, last], e.g. an initial date before first opens on
    // first.
    if (initial < first) initial = first;
    if (initial > last) initial = last;
    auto* d = new Dialog("Select date");
    auto* calendar = new QCalendarWidget(d->panel());
    calendar->setObjectName("calendar");
    calendar->setDateRange(first, last);
    calendar->setSelectedDate(initial);
    calendar->setGridVisible(false);
    d->contentLayout()->addWidget(calendar);
    // Closing without a value yields an invalid QVariant, which becomes nullopt below.
    QObject::connect(d->addAction("CANCEL"), &QPushButton::clicked, d, [d] { d->close(); });
    QObject::connect(d->addAction("OK"), &QPushButton::clicked, d,
                     [d, calendar] { d->close(calendar->selectedDate()); });
    // Activating a day, by double-click or Enter, closes the dialog with that date, just as OK
    // does.
    QObject::connect(calendar, &QCalendarWidget::activated, d, [d](QDate date) { d->close(date); });
    const QVariant r = co_await d->open(context);
    if (!r.isValid()) co_return std::nullopt;
    co_return r.toDate();
}

}  // namespace quorvane::ui
