/*
 * ModalLayer is a full-size dimming overlay placed on a Navigator, with a white _panel that each
 * subclass positions in placePanel. open finds the navigator and the owning screen from a context
 * widget, shows the layer and awaits a Completer, which close or the destructor completes. Dialog
 * and BottomSheet build their layouts inside the panel and keep it sized through the event filter
 * installed by followSizeOf. confirm and showMessage are one-shot dialogs built on open.
 */
#include "ui/modal.h"

#include "ui/navigator.h"
#include "ui/screen.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quorvane::ui {

// The layer accepts focus so that Escape reaches keyPressEvent.
ModalLayer::ModalLayer(bool dismissible) : _panel(new QWidget(this)), _dismissible(dismissible) {
    setFocusPolicy(Qt::StrongFocus);
    _panel->setObjectName("modalPanel");
    _panel->setAutoFillBackground(true);
    QPalette p = _panel->palette();
    p.setColor(QPalette::Window, Qt::white);
    _panel->setPalette(p);
}

ModalLayer::~ModalLayer() {
    // Torn down with its navigator: whoever awaits it sees a dismissal.
    _result.complete(QVariant());
}

QCoro::Task<QVariant> ModalLayer::open(QWidget* context) {
    // The coroutine awaits a local copy, not the member, so the await does not reach into the
    // layer once it is deleted.
    Completer<QVariant> result = _result;
    _navigator = Navigator::of(context);
    // The nearest Screen above `context` becomes the owner; with none, no screen's removal closes
    // this layer.
    for (auto* w = context; w; w = w->parentWidget()) {
        if (auto* s = qobject_cast<Screen*>(w)) {
            _owner = s;
            break;
        }
    }
    // deleteLater rather than close: no closed signal is sent, and the task completes invalid,
    // like a dismissal.
    if (!_navigator) {
        // Nothing to show it on: behave as if dismissed.
        _closed = true;
        deleteLater();
        co_return QVariant();
    }
    // The field that asked for the focus before the layer was shown gets it (a search field
    // focused at once); otherwise the layer takes it, so that Escape reaches it.
    QWidget* wanted = focusWidget();
    _navigator->showLayer(this);
    // Only a visible descendant of the layer gets the focus back; anything else leaves it on the
    // layer.
    if (wanted && wanted != this && isAncestorOf(wanted) && wanted->isVisibleTo(this))
        wanted->setFocus();
    else
        setFocus();
    co_return co_await result;
}

void ModalLayer::close(QVariant result) {
    // Later calls do nothing, so the signal and the completion each happen only once.
    if (_closed) return;
    _closed = true;
    hide();
    emit closed(result);
    _result.complete(result);
    // Deletion is deferred, so a button's clicked handler that calls close can still return
    // normally.
    deleteLater();
}

void ModalLayer::mousePressEvent(QMouseEvent* e) {
    // A press outside the panel's geometry, which is in the layer's coordinates, closes the layer
    // with an invalid result.
    if (_dismissible && !_panel->geometry().contains(e->position().toPoint())) close();
}

void ModalLayer::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape && _dismissible) {
        close();
        return;
    }
    QWidget::keyPressEvent(e);
}

void ModalLayer::followSizeOf(QWidget* content) { content->installEventFilter(this); }

bool ModalLayer::eventFilter(QObject* watched, QEvent* e) {
    // _placing stops placePanel from being entered again by a LayoutRequest it raises itself. A
    // hidden layer is placed by resizeEvent instead.
    if (e->type() == QEvent::LayoutRequest && !_placing && isVisible()) {
        _placing = true;
        placePanel();
        _placing = false;
    }
    return QWidget::eventFilter(watched, e);
}

void ModalLayer::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Translucent black over the whole navigator.
    p.fillRect(rect(), QColor(0, 0, 0, 0x8a));
}

void ModalLayer::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    placePanel();
}

Dialog::Dialog(const QString& title, bool dismissible) : ModalLayer(dismissible) {
    auto* outer = new QVBoxLayout(_panel);
    outer->setContentsMargins(24, 20, 16, 12);
    outer->setSpacing(16);
    _title = new QLabel(title, _panel);
    _title->setObjectName("dialogTitle");
    _title->setWordWrap(true);
    setTextStyle(_title, 20, QFont::DemiBold);
    outer->addWidget(_title);
    _content = new QVBoxLayout();
    _content->setSpacing(12);
    // A stretch of 1 gives the content any spare height between the title and the actions.
    outer->addLayout(_content, 1);
    _actions = new QHBoxLayout();
    // The stretch before the buttons pushes them to the right.
    _actions->addStretch(1);
    outer->addLayout(_actions);
    followSizeOf(_panel);
}

void Dialog::setTitleWidget(QWidget* title) {
    // Relies on the panel's layout being the outer one made in the constructor. The old title is
    // only hidden, and the new widget goes on top.
    auto* outer = static_cast<QVBoxLayout*>(_panel->layout());
    _title->hide();
    outer->insertWidget(0, title);
}

void Dialog::addText(const QString& text) {
    auto* label = new QLabel(text, _panel);
    label->setTextFormat(Qt::PlainText);  // texts may quote names the user typed
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _content->addWidget(label);
}

QPushButton* Dialog::addAction(const QString& label, const QString& role) {
    auto* b = new QPushButton(label, _panel);
    b->setProperty("kind", role);
    b->setCursor(Qt::PointingHandCursor);
    _actions->addWidget(b);
    return b;
}

void Dialog::placePanel() {
    // The window width minus 80, kept within 280–560: 1000 gives 560, 500 gives 420, 300 gives
    // 280.
    const int w = std::min(560, std::max(280, width() - 80));
    _panel->setFixedWidth(w);
    // With the width fixed, adjustSize makes the height hint reflect text wrapped at that width.
    _panel->adjustSize();
    // The height is capped at the window height minus 48, and the card is centred.
    const int h = std::min(_panel->sizeHint().height(), height() - 48);
    _panel->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
}

BottomSheet::BottomSheet() : ModalLayer(true) {
    auto* outer = new QVBoxLayout(_panel);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(_panel);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content takes the sheet's width; only its height scrolls.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _inner = new QWidget(scroll);
    _content = new QVBoxLayout(_inner);
    _content->setContentsMargins(20, 16, 20, 20);
    _content->setSpacing(12);
    scroll->setWidget(_inner);
    outer->addWidget(scroll);
    // The inner widget is followed because the panel's own size is set here, not by its content.
    followSizeOf(_inner);
}

void BottomSheet::placePanel() {
    // At most 900 px wide, centred horizontally.
    const int w = std::min(width(), 900);
    _inner->setFixedWidth(w - 2);
    // The content height plus 4, at most 90 % of the window; an 800 px window caps it at 720. The
    // sheet's bottom edge is the window's.
    const int h = std::min(_inner->sizeHint().height() + 4, height() * 9 / 10);
    _panel->setGeometry((width() - w) / 2, height() - h, w, h);
}

QCoro::Task<bool> confirm(QWidget* context, const QString& title, const QString& text,
                          const QString& cancelLabel, const QString& confirmLabel,
                          bool destructive) {
    auto* d = new Dialog(title);
    d->addText(text);
    QObject::connect(d->addAction(cancelLabel), &QPushButton::clicked, d,
                     [d] { d->close(false); });
    QObject::connect(d->addAction(confirmLabel, destructive ? "danger" : "text"),
                     &QPushButton::clicked, d, [d] { d->close(true); });
    const QVariant r = co_await d->open(context);
    // A dismissal or teardown gives an invalid QVariant, hence false; only close(true) yields
    // true.
    co_return r.isValid() && r.toBool();
}

QCoro::Task<void> showMessage(QWidget* context, const QString& title, const QString& text,
                              const QString& closeLabel) {
    auto* d = new Dialog(title);
    d->addText(text);
    QObject::connect(d->addAction(closeLabel), &QPushButton::clicked, d, [d] { d->close(); });
    // The result is ignored; this completes on the button, a dismissal or teardown.
    co_await d->open(context);
}

}  // namespace quorvane::ui
