// A shown top-level window whose whole area is one navigator: where screen tests put screens.
#pragma once

#include <QSize>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

#include "ui/navigator.h"

namespace quorvane::testing {

// Makes and shows the window at `size`; `nav` is set to its navigator.
inline std::unique_ptr<QWidget> showNavigatorWindow(QSize size, ui::Navigator*& nav) {
    auto window = std::make_unique<QWidget>();
    window->resize(size);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    nav = new ui::Navigator(window.get());
    layout->addWidget(nav);
    window->show();
    return window;
}

}  // namespace quorvane::testing
