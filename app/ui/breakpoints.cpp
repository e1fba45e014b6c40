/*
 * Holds one content widget made by the build callback. It replaces that widget whenever a resize
 * moves the width into another layout class, or when rebuild is called.
 */
#include "ui/breakpoints.h"

#include <QResizeEvent>
#include <QVBoxLayout>

namespace quorvane::ui {

LayoutBuilder::LayoutBuilder(std::function<int(int)> classify, std::function<QWidget*(int)> build,
                             QWidget* parent)
    : QWidget(parent), _classify(std::move(classify)), _build(std::move(build)),
      _layout(new QVBoxLayout(this)) {
    _layout->setContentsMargins(0, 0, 0, 0);
}

void LayoutBuilder::rebuild() {
    // The class is set here only when rebuild runs before any resize has set it.
    if (_class < 0) _class = _classify(width());
    QWidget* next = _build(width());
    if (_content) {
        _layout->removeWidget(_content);
        _content->hide();
        // Out of the tree at once, so that lookups see only the new content.
        _content->setParent(nullptr);
        _content->deleteLater();
    }
    _content = next;
    if (next) {
        _layout->addWidget(next);
        next->show();
    }
}

void LayoutBuilder::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    const int c = _classify(e->size().width());
    // Also builds on a resize when there is no content, so a build that returned null is tried
    // again on each resize.
    if (c != _class || !_content) {
        _class = c;
        rebuild();
    }
}

}  // namespace quorvane::ui
