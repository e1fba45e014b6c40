/*
 * RebuildView keeps one child made by its builder inside a margin-less vertical layout and swaps
 * it on each rebuild. Listenable sources reach it through a Qt connection, and subscribe functions
 * through callbacks whose disconnectors are run at destruction.
 */
#include "ui/listenable.h"

#include <QPointer>
#include <QVBoxLayout>

namespace quorvane::ui {

RebuildView::RebuildView(Builder build, QWidget* parent)
    : QWidget(parent), _build(std::move(build)), _layout(new QVBoxLayout(this)) {
    _layout->setContentsMargins(0, 0, 0, 0);
    // Built once at construction, so buildCount starts at 1.
    rebuild();
}

RebuildView::~RebuildView() {
    for (auto& off : _unsubscribe) off();
}

void RebuildView::listenTo(Listenable* source) {
    connect(source, &Listenable::changed, this, &RebuildView::rebuild);
}

void RebuildView::listenTo(Subscribe subscribe) {
    // The QPointer stops a late callback from reaching a destroyed view.
    QPointer<RebuildView> self(this);
    _unsubscribe.push_back(subscribe([self] {
        if (self) self->rebuild();
    }));
}

void RebuildView::rebuild() {
    // The new content is built before the old one is removed; a null result leaves the view empty.
    QWidget* next = _build();
    if (_content) {
        _layout->removeWidget(_content);
        _content->hide();
        // Out of the tree at once, so that lookups see only the new content.
        _content->setParent(nullptr);
        _content->deleteLater();
    }
    _content = next;
    ++_builds;
    if (next) {
        _layout->addWidget(next);
        next->show();
    }
}

}  // namespace quorvane::ui
