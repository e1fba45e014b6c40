// The program's one top-level window: titled "Quorvane", 1280 × 720 at (10, 10), hidden until
// the application has drawn its first frame into it. Showing it the first time writes the
// "PROCESS TIME <ms> ms: first window shown" line: the time since the process started.
#pragma once

#include <QMainWindow>

namespace quorvane::host {

class HostWindow : public QMainWindow {
    Q_OBJECT
public:
    HostWindow();
    // Puts the application's root view into the window and shows the window once the view
    // has been drawn.
    void setRootView(QWidget* root);

private:
    bool _firstShown = false;
};

}  // namespace quorvane::host
