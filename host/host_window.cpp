#include "host_window.h"

#include "quorvane_app.h"

#include <QTimer>

namespace quorvane::host {

HostWindow::HostWindow() {
    setWindowTitle("Quorvane");
    // Logical pixels; Qt scales them by the screen's device pixel ratio.
    setGeometry(10, 10, 1280, 720);
}

void HostWindow::setRootView(QWidget* root) {
    setCentralWidget(root);
    // Draw the first frame off screen before the window appears, so that it never shows empty.
    QTimer::singleShot(0, this, [this] {
        (void)grab();
        show();
        if (!_firstShown) {
            _firstShown = true;
            logProcessTime("first window shown");
        }
    });
}

}  // namespace quorvane::host
