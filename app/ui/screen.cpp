/*
 * Lays out a screen's app bar, body and floating button in a column with no margins or spacing,
 * and tracks when a Navigator attaches and detaches it. The first attach queues afterFirstFrame on
 * the event loop; the queued call runs only if the screen still exists and is mounted when it
 * fires.
 */
#include "ui/screen.h"

#include "ui/app_bar.h"
#include "ui/navigator.h"

#include <QTimer>
#include <QVBoxLayout>

namespace quorvane::ui {

Screen::Screen(QWidget* parent) : QWidget(parent), _layout(new QVBoxLayout(this)) {
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(0);
    setAutoFillBackground(true);
}

Screen::~Screen() = default;

void Screen::setAppBar(AppBar* bar) {
    // The old bar is deleted later rather than at once. Inserting at index 0 keeps the bar above
    // the body whichever setter runs first.
    if (_appBar) _appBar->deleteLater();
    _appBar = bar;
    if (bar) _layout->insertWidget(0, bar);
}

void Screen::setBody(QWidget* body) {
    if (_body) _body->deleteLater();
    _body = body;
    // Stretch 1 gives the body all the height left by the bar. Raising the floating button keeps
    // it painted over the new body.
    if (body) _layout->addWidget(body, 1);
    if (_fab) _fab->raise();
}

void Screen::setFloatingButton(QWidget* button) {
    if (_fab) _fab->deleteLater();
    _fab = button;
    if (button) {
        button->setParent(this);
        button->show();
        button->raise();
        placeFloatingButton();
    }
}

void Screen::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    placeFloatingButton();
}

void Screen::placeFloatingButton() {
    if (!_fab) return;
    _fab->adjustSize();
    // The button keeps 16 px from the right and bottom edges, and it is placed again on every
    // resize.
    _fab->move(width() - _fab->width() - 16, height() - _fab->height() - 16);
}

void Screen::attach(Navigator* navigator) {
    _navigator = navigator;
    _mounted = true;
    emit mountedChanged(true);
    // Queued at most once per screen. If the screen is detached or deleted before the timer fires,
    // afterFirstFrame never runs, not even after a later attach.
    if (!_firstFrameQueued) {
        _firstFrameQueued = true;
        QPointer<Screen> self(this);
        QTimer::singleShot(0, this, [self] {
            if (!alive(self)) return;
            self->afterFirstFrame();
            // The flag is set only if the screen survived afterFirstFrame.
            if (self) self->_firstFrameDone = true;
        });
    }
}

void Screen::detach() {
    _mounted = false;
    emit mountedChanged(false);
}

}  // namespace quorvane::ui
