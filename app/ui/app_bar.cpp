/*
 * Builds the bar as one horizontal row: a hidden back button, then an optional leading button
 * inserted after it, then the stretching title, then actions appended at the end. Whether the back
 * button shows is worked out in refreshLeading from the nearest enclosing Screen and its
 * navigator. That happens when the bar is shown and whenever the leading settings change.
 */
#include "ui/app_bar.h"

#include "ui/icons.h"
#include "ui/navigator.h"
#include "ui/screen.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace quorvane::ui {

namespace {
// The look shared by every bar button: a 24-pixel icon, flat until hovered (autoRaise), and a
// pointer cursor.
QToolButton* makeButton(QWidget* parent, const QIcon& icon, const QString& tooltip) {
    auto* b = new QToolButton(parent);
    b->setIcon(icon);
    b->setIconSize(QSize(24, 24));
    b->setToolTip(tooltip);
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}
}  // namespace

AppBar::AppBar(const QString& title, QColor background, QColor foreground) : _fg(foreground) {
    setObjectName("appBar");
    setFixedHeight(56);
    setAutoFillBackground(true);
    // The colours go through the palette, and autoFillBackground makes the Window colour get
    // painted.
    QPalette p = palette();
    p.setColor(QPalette::Window, background);
    p.setColor(QPalette::WindowText, foreground);
    setPalette(p);

    _row = new QHBoxLayout(this);
    _row->setContentsMargins(8, 0, 8, 0);
    _row->setSpacing(8);
    _back = makeButton(this, icon("arrow_back", foreground), "Back");
    _back->setObjectName("backButton");
    _back->hide();
    // Pops the nearest enclosing Screen from its navigator; with no Screen above or no navigator,
    // nothing happens.
    connect(_back, &QToolButton::clicked, this, [this] {
        for (auto* w = parentWidget(); w; w = w->parentWidget()) {
            if (auto* s = qobject_cast<Screen*>(w)) {
                if (s->navigator()) s->navigator()->popScreen(s);
                return;
            }
        }
    });
    _row->addWidget(_back);
    _title = new QLabel(title, this);
    _title->setObjectName("appBarTitle");
    setTextStyle(_title, 20, QFont::Medium, foreground);
    // Stretch factor 1 lets the title take the free width, which pushes later actions to the right
    // end.
    _row->addWidget(_title, 1);
}

void AppBar::setTitle(const QString& title) { _title->setText(title); }
QString AppBar::title() const { return _title->text(); }

void AppBar::setTitleWidget(QWidget* w) {
    _title->hide();
    // The widget takes the hidden label's slot and stretch; the label stays in the layout, hidden.
    _row->insertWidget(_row->indexOf(_title), w, 1);
}

void AppBar::setAutomaticallyImplyLeading(bool on) {
    _imply = on;
    refreshLeading();
}

QToolButton* AppBar::setLeading(const QIcon& ic, const QString& tooltip, std::function<void()> onTap) {
    _leading = makeButton(this, ic, tooltip);
    _leading->setObjectName("leadingButton");
    connect(_leading, &QToolButton::clicked, this, [onTap = std::move(onTap)] { onTap(); });
    // Index 1 puts it right after the back button and ahead of the title.
    _row->insertWidget(1, _leading);
    refreshLeading();
    return _leading;
}

QToolButton* AppBar::addAction(const QIcon& ic, const QString& tooltip, std::function<void()> onTap) {
    auto* b = makeButton(this, ic, tooltip);
    connect(b, &QToolButton::clicked, this, [onTap = std::move(onTap)] { onTap(); });
    _row->addWidget(b);
    return b;
}

void AppBar::addActionWidget(QWidget* w) { _row->addWidget(w); }

QToolButton* AppBar::backButton() const {
    // isVisibleTo(this) looks at the button's own visibility relative to the bar, so the answer
    // does not depend on whether the bar is on screen yet.
    return _back->isVisibleTo(const_cast<AppBar*>(this)) ? _back : nullptr;
}

void AppBar::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    refreshLeading();
}

void AppBar::refreshLeading() {
    bool below = false;
    for (auto* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* s = qobject_cast<Screen*>(w)) {
            below = s->navigator() && s->navigator()->hasRouteBelow(s);
            break;
        }
    }
    // The arrow shows only with no custom leading button, implying switched on, and a route below
    // this screen.
    _back->setVisible(!_leading && _imply && below);
}

}  // namespace quorvane::ui
