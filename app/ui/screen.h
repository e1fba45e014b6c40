// A screen: one page of the navigation stack, with an optional app bar, a body and a floating
// button. Screens hold their state themselves; the navigator tells them when they are shown
// (mounted) and when they have left the stack.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace quorvane::ui {

class AppBar;
class Navigator;

class Screen : public QWidget {
    Q_OBJECT
public:
    explicit Screen(QWidget* parent = nullptr);
    ~Screen() override;

    // True while the screen is on a navigator's stack. Asynchronous work captures a QPointer
    // to the screen and checks alive() after each wait before it touches the screen.
    bool isMounted() const { return _mounted; }
    Navigator* navigator() const { return _navigator; }
    // Whether afterFirstFrame has run (the work a screen defers to its first frame is done).
    bool isFirstFrameDone() const { return _firstFrameDone; }

    void setAppBar(AppBar* bar);
    AppBar* appBar() const { return _appBar; }
    void setBody(QWidget* body);
    QWidget* body() const { return _body; }
    // A button floating over the bottom right of the body.
    void setFloatingButton(QWidget* button);

signals:
    void mountedChanged(bool mounted);

protected:
    // Runs once, from the event loop, after the screen was first put on a stack.
    virtual void afterFirstFrame() {}
    void resizeEvent(QResizeEvent* e) override;

private:
    friend class Navigator;
    void attach(Navigator* navigator);
    void detach();
    void placeFloatingButton();

    QVBoxLayout* _layout;
    AppBar* _appBar = nullptr;
    QWidget* _body = nullptr;
    QPointer<QWidget> _fab;
    Navigator* _navigator = nullptr;
    bool _mounted = false;
    bool _firstFrameQueued = false;
    bool _firstFrameDone = false;
};

// Whether a screen captured before a wait is still shown.
template <class S>
bool alive(const QPointer<S>& screen) {
    return screen && screen->isMounted();
}

}  // namespace quorvane::ui
