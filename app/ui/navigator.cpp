/*
 * Navigator keeps a stack of Routes, each a screen with a Completer, and shows them through a
 * QStackedLayout whose current widget is the top route. It also keeps a list of modal layers
 * parented to it and raised above the screens. push awaits its route's completer, which
 * removeRoute completes with the pop result or an invalid value; removing a route also closes the
 * layers its screen owns. An application-wide event filter turns the back key, Alt+Left and the
 * mouse back button into back(), which closes the top dismissible layer before it would pop.
 */
#include "ui/navigator.h"

#include "ui/app_bar.h"
#include "ui/modal.h"
#include "ui/screen.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStackedLayout>

namespace quorvane::ui {

Navigator::Navigator(QWidget* parent) : QWidget(parent), _stack(new QStackedLayout(this)) {
    _stack->setContentsMargins(0, 0, 0, 0);
    // The back key and button reach whichever widget has the focus or lies under the pointer.
    QCoreApplication::instance()->installEventFilter(this);
}

Navigator::~Navigator() {
    // Layers first, while the list that tracks them still exists; whoever awaits them sees a
    // dismissal.
    for (auto& l : std::exchange(_layers, {})) {
        if (!l) continue;
        // Disconnected first, so the destroyed handler does not edit _layers while the navigator
        // is being torn down.
        disconnect(l, nullptr, this, nullptr);
        delete l.data();
    }
    // Awaiting pushes end with no result; the screens go with their parent widget.
    for (auto& r : _routes) {
        if (r.screen) r.screen->detach();
        r.done.complete(QVariant());
    }
}

Navigator* Navigator::of(const QWidget* widget) {
    // Walks up from `widget` to the first screen attached to a navigator, a navigator itself, or a
    // layer opened on one.
    for (auto* w = widget; w; w = w->parentWidget()) {
        if (auto* screen = qobject_cast<const Screen*>(w); screen && screen->navigator())
            return screen->navigator();
        if (auto* nav = qobject_cast<Navigator*>(const_cast<QWidget*>(w))) return nav;
        if (auto* layer = qobject_cast<const ModalLayer*>(w); layer && layer->navigator())
            return layer->navigator();
    }
    return nullptr;
}

void Navigator::mount(Route& route) {
    _stack->addWidget(route.screen);
    route.screen->attach(this);
}

QCoro::Task<QVariant> Navigator::push(Screen* screen) {
    _routes.push_back(Route{screen, {}});
    // A local copy, because later pushes or removals can reallocate or erase the route while the
    // await is pending.
    Completer<QVariant> done = _routes.back().done;
    mount(_routes.back());
    showTop();
    co_return co_await done;
}

void Navigator::pushReplacement(Screen* screen) {
    if (_routes.empty()) {
        pushAndRemoveAll(screen);
        return;
    }
    // The index of the current top, taken before the new route is added.
    const size_t old = _routes.size() - 1;
    _routes.push_back(Route{screen, {}});
    mount(_routes.back());
    // The old route goes only after the new screen is mounted, so the stack is never empty; the
    // old push completes invalid.
    removeRoute(old, QVariant());
    showTop();
}

void Navigator::pushAndRemoveAll(Screen* screen) {
    _routes.push_back(Route{screen, {}});
    mount(_routes.back());
    while (_routes.size() > 1) removeRoute(_routes.size() - 2, QVariant());
    showTop();
}

bool Navigator::pop(QVariant result) {
    if (!canPop()) return false;
    removeRoute(_routes.size() - 1, result);
    showTop();
    return true;
}

bool Navigator::back() {
    const std::vector<ModalLayer*> open = layers();
    if (!open.empty()) {
        // A non-dismissible top layer stays open, but back still reports the event handled, so the
        // screen under it is not popped.
        if (open.back()->isDismissible()) open.back()->close();
        return true;
    }
    return pop();
}

bool Navigator::eventFilter(QObject* watched, QEvent* event) {
    bool isBack = false;
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        isBack = key->key() == Qt::Key_Back ||
                 (key->key() == Qt::Key_Left && key->modifiers() == Qt::AltModifier);
    } else if (event->type() == QEvent::MouseButtonPress) {
        isBack = static_cast<QMouseEvent*>(event)->button() == Qt::BackButton;
    }
    // Returning false lets the event continue. Only widget targets count, and only while this
    // navigator is visible.
    if (!isBack || !watched->isWidgetType() || !isVisible()) return false;
    // Events from other top-level windows are left alone; a handled back consumes the event.
    if (static_cast<QWidget*>(watched)->window() != window()) return false;
    return back();
}

bool Navigator::popScreen(Screen* screen, QVariant result) {
    // Only the top screen can pop itself.
    if (top() != screen) return false;
    return pop(std::move(result));
}

bool Navigator::hasRouteBelow(const Screen* screen) const {
    for (size_t i = 0; i < _routes.size(); ++i)
        if (_routes[i].screen == screen) return i > 0;
    return false;
}

std::vector<Screen*> Navigator::screens() const {
    std::vector<Screen*> out;
    // Routes whose screen has already been destroyed are skipped.
    for (const auto& r : _routes)
        if (r.screen) out.push_back(r.screen);
    return out;
}

Screen* Navigator::top() const { return _routes.empty() ? nullptr : _routes.back().screen.data(); }

void Navigator::removeRoute(size_t index, const QVariant& result) {
    // Copied before erase destroys the element, so the completer can still be completed
    // afterwards.
    Route route = _routes[index];
    _routes.erase(_routes.begin() + static_cast<std::ptrdiff_t>(index));
    if (Screen* s = route.screen) {
        // The screen's layers are closed before the screen leaves.
        closeLayersOf(s);
        s->detach();
        _stack->removeWidget(s);
        s->hide();
        s->deleteLater();
    }
    // Completed only after the route is out of the list and its screen is detached.
    route.done.complete(result);
}

void Navigator::showTop() {
    if (Screen* s = top()) {
        _stack->setCurrentWidget(s);
        // The routes below may have just gone (replacement, remove-all): the back arrow follows.
        if (AppBar* bar = s->appBar()) bar->refreshLeading();
    }
    // The layers are raised again so they stay above the new current screen.
    for (auto& layer : _layers)
        if (layer) layer->raise();
    emit routesChanged();
}

void Navigator::showLayer(ModalLayer* layer) {
    layer->setParent(this);
    layer->setGeometry(rect());
    _layers.emplace_back(layer);
    // Each destruction drops every null pointer from the list.
    connect(layer, &QObject::destroyed, this, [this] {
        std::erase_if(_layers, [](const QPointer<ModalLayer>& l) { return l.isNull(); });
    });
    layer->show();
    layer->raise();
}

std::vector<ModalLayer*> Navigator::layers() const {
    std::vector<ModalLayer*> out;
    for (const auto& l : _layers)
        if (l && !l->isClosed()) out.push_back(l);
    return out;
}

void Navigator::closeLayersOf(const Screen* owner) {
    for (auto& l : _layers)
        if (l && l->owner() == owner) l->close(QVariant());
}

void Navigator::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // Open layers keep covering the whole navigator.
    for (auto& l : _layers)
        if (l) l->setGeometry(rect());
}

}  // namespace quorvane::ui
