/*
 * Shows one message bar at a time over a Navigator, or over the context's window. Every request is
 * added to a process-wide list that tests read, and a timer dismisses each bar after its duration.
 * The bar watches its host with an event filter: it re-centres on resize and raises itself again
 * after children such as modal layers are added. It also sits above any open bottom sheet.
 */
#include "ui/snack_bar.h"

#include "ui/modal.h"
#include "ui/navigator.h"
#include "ui/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QTimer>

namespace quorvane::ui {

namespace {
std::vector<SnackRecord>& records() {
    // A function-local static, created on first use and shared by every host.
    static std::vector<SnackRecord> r;
    return r;
}
}  // namespace

void SnackBar::show(QWidget* context, const QString& text, SnackKind kind, int durationMs) {
    // The message is recorded before the host lookup, so it shows in recorded() even when no host
    // is found and nothing is displayed.
    records().push_back({text, kind, durationMs});
    QWidget* host = Navigator::of(context);
    if (!host && context) host = context->window();
    if (!host) return;
    // The replaced bar is marked leaving and deleted later. current() skips leaving bars, so it
    // never returns one that is waiting for deletion.
    if (auto* old = current(host)) old->dismiss();
    auto* bar = new SnackBar(host, text, kind);
    QPointer<SnackBar> guard(bar);
    // The bar is the timer's context, and the guard also checks that the bar still exists before
    // dismissing it.
    QTimer::singleShot(durationMs, bar, [guard] {
        if (guard) guard->dismiss();
    });
}

const std::vector<SnackRecord>& SnackBar::recorded() { return records(); }
void SnackBar::clearRecorded() { records().clear(); }

SnackBar* SnackBar::current(QWidget* host) {
    for (auto* s : host->findChildren<SnackBar*>(QString(), Qt::FindDirectChildrenOnly))
        if (!s->property("leaving").toBool()) return s;
    return nullptr;
}

QString SnackBar::text() const { return findChild<QLabel*>()->text(); }

SnackBar::SnackBar(QWidget* host, const QString& text, SnackKind kind)
    : QWidget(host), _host(host) {
    setObjectName("snackBar");
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, kind == SnackKind::error     ? colors::error
                                 : kind == SnackKind::success ? colors::success
                                 : kind == SnackKind::warning ? colors::warning
                                                              : colors::snackDefault);
    setPalette(p);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 14, 16, 14);
    auto* label = new QLabel(text, this);
    label->setTextFormat(Qt::PlainText);  // messages may quote user or server text
    label->setWordWrap(true);
    setTextStyle(label, 14, QFont::Normal, Qt::white);
    row->addWidget(label);
    host->installEventFilter(this);
    place();
    QWidget::show();
    raise();
}

void SnackBar::dismiss() {
    // deleteLater keeps the bar as a child of the host until the event loop runs. The property
    // tells current() to ignore it in the meantime.
    setProperty("leaving", true);
    hide();
    deleteLater();
}

bool SnackBar::eventFilter(QObject* watched, QEvent* e) {
    if (watched == _host && e->type() == QEvent::Resize) place();
    // The new child is raised and placed by the code that added it. Waiting one event-loop pass
    // lets this bar go back on top after that.
    if (watched == _host && e->type() == QEvent::ChildAdded) {
        // Stay above layers opened after the message.
        QTimer::singleShot(0, this, [this] {
            place();
            raise();
        });
    }
    return false;
}

void SnackBar::place() {
    // The width is the host's width minus 32 px, at most 720 and at least 200. For example, a 400
    // px host gives 368, a 1000 px host gives 720, and a 200 px host gives 168, raised to 200.
    const int w = std::min(_host->width() - 32, 720);
    setFixedWidth(std::max(w, 200));
    adjustSize();
    // Above an open bottom sheet, so its buttons stay within reach; at the top when the sheet
    // leaves no room below the top edge.
    int bottom = _host->height() - 16;
    for (auto* sheet : _host->findChildren<BottomSheet*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (sheet->isVisible() && !sheet->isClosed()) {
            // The bottom edge becomes 8 px above the sheet panel's top in host coordinates. With
            // several sheets, the highest panel wins.
            bottom = std::min(bottom, sheet->mapTo(_host, sheet->panel()->geometry().topLeft()).y() - 8);
        }
    }
    // For example, a host 600 px high gives bottom 584, and a 48 px bar gets top 536. A sheet
    // panel at y 50 gives bottom 42; 42 − 48 is below 16, so the bar moves to 16.
    const int top = bottom - height() >= 16 ? bottom - height() : 16;
    move((_host->width() - width()) / 2, top);
}

}  // namespace quorvane::ui
