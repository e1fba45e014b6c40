// The navigation stack: screens pushed on top of each other, the top one shown. A push can be
// awaited for the result the screen is popped with; replacement and remove-all complete the
// awaited pushes of the screens they remove (with no result). Dialogs and sheets are modal
// layers above the top screen, owned by the screen that opened them.
//
// The desktop's back (Alt+Left, the mouse's back button) anywhere in the navigator's window goes
// back as the app bar's back arrow does, also on screens whose app bar shows no arrow.
#pragma once

#include "ui/completer.h"
#include "ui/modal.h"
#include "ui/screen.h"

#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <vector>

class QStackedLayout;

namespace quorvane::ui {

class Screen;
class ModalLayer;

class Navigator : public QWidget {
    Q_OBJECT
public:
    explicit Navigator(QWidget* parent = nullptr);
    ~Navigator() override;

    // The navigator that shows the widget (its nearest ancestor), or null.
    static Navigator* of(const QWidget* widget);

    // Puts the screen on top; completes with the result it is popped with (an invalid
    // QVariant when it is removed otherwise).
    QCoro::Task<QVariant> push(Screen* screen);
    // Replaces the top screen with the given one; the replaced screen's push completes.
    void pushReplacement(Screen* screen);
    // Puts the screen on the stack and removes every other screen.
    void pushAndRemoveAll(Screen* screen);
    // Sets the first screen of an empty navigator (the root view's first screen).
    void setInitialScreen(Screen* screen) { pushAndRemoveAll(screen); }
    // Removes the top screen when another is beneath it.
    bool pop(QVariant result = {});
    // Removes the given screen when it is the top one and another is beneath it.
    bool popScreen(Screen* screen, QVariant result = {});

    bool canPop() const { return _routes.size() > 1; }
    // The desktop's back: closes the top layer when it may be dismissed (a layer that may not
    // stays, and so does everything beneath it), else pops the top screen when another is
    // beneath it. True when a layer was open or a screen was popped.
    bool back();
    // Whether a screen has another beneath it (its app bar then shows the back arrow).
    bool hasRouteBelow(const Screen* screen) const;
    std::vector<Screen*> screens() const;
    Screen* top() const;
    template <class S>
    S* topAs() const { return qobject_cast<S*>(top()); }

    // Modal layers (dialogs, bottom sheets): shown above everything, in opening order.
    void showLayer(ModalLayer* layer);
    std::vector<ModalLayer*> layers() const;

signals:
    void routesChanged();

protected:
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Route {
        QPointer<Screen> screen;
        Completer<QVariant> done;
    };
    void mount(Route& route);
    void removeRoute(size_t index, const QVariant& result);
    void closeLayersOf(const Screen* owner);
    void showTop();

    QStackedLayout* _stack;
    std::vector<Route> _routes;
    std::vector<QPointer<ModalLayer>> _layers;
};

}  // namespace quorvane::ui
