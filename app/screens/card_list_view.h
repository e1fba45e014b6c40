// A list view for rows painted as cards by a delegate: no frame, no selection, smooth scrolling,
// and margins around the rows (room under a floating button).
#pragma once

#include <QListView>

namespace quorvane::screens {

class CardListView : public QListView {
    Q_OBJECT
public:
    explicit CardListView(QWidget* parent = nullptr) : QListView(parent) {
        setFrameShape(QFrame::NoFrame);
        setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        setSelectionMode(QAbstractItemView::NoSelection);
        setStyleSheet("QListView { background: transparent; }");
    }
    using QListView::setViewportMargins;
};

}  // namespace quorvane::screens
