#include "ui/widget_policies.h"

#include "ui/icons.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QAbstractItemView>
#include <QWheelEvent>

#include <algorithm>

namespace quorvane::ui {

namespace {

bool takesTheWheel(const QWidget* w) {
    return qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSpinBox*>(w);
}

// Offers the wheel to the widget's parents, nearest first, until one takes it (the page's scroll
// area), as the application does with a wheel that a widget leaves.
void handToParents(QWidget* widget, QWheelEvent* wheel) {
    QPointF at = wheel->position();
    for (QWidget* w = widget; !w->isWindow() && !w->testAttribute(Qt::WA_NoMousePropagation) && w->parentWidget();) {
        at += w->pos();
        w = w->parentWidget();
        QWheelEvent offered(at, wheel->globalPosition(), wheel->pixelDelta(), wheel->angleDelta(), wheel->buttons(),
                            wheel->modifiers(), wheel->phase(), wheel->inverted(), wheel->source(),
                            wheel->pointingDevice());
        QCoreApplication::sendEvent(w, &offered);
        if (offered.isAccepted()) break;
    }
}

// A drop-down's list is as wide as its longest entry, which can reach past the window: it is
// kept within the window (at least as wide as the drop-down), its entries cut with an ellipsis.
void keepWithinWindow(QWidget* list, const QComboBox* combo) {
    const QWidget* window = combo->window();
    const QRect area(window->mapToGlobal(QPoint(0, 0)), window->size());
    QRect g = list->geometry();
    const int width = std::max(std::min(g.width(), area.width()), combo->width());
    if (width == g.width() && g.left() >= area.left() && g.right() <= area.right()) return;
    g.setWidth(width);
    if (g.right() > area.right()) g.moveRight(area.right());
    if (g.left() < area.left()) g.moveLeft(area.left());
    list->setGeometry(g);
}

// The arrow of a drop-down (the style sheet leaves its place empty): the icon set's arrow at the
// right edge, following the drop-down's size.
void placeArrow(QComboBox* combo) {
    auto* arrow = combo->findChild<QLabel*>(QStringLiteral("dropDownArrow"), Qt::FindDirectChildrenOnly);
    if (!arrow) {
        arrow = iconLabel("arrow_drop_down", QColor(0x61, 0x61, 0x61), 24, combo);
        arrow->setObjectName(QStringLiteral("dropDownArrow"));
        arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
        arrow->show();
    }
    arrow->move(combo->width() - 30, (combo->height() - 24) / 2);
}

class WidgetPolicies : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!watched->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        switch (event->type()) {
        case QEvent::Polish:
            // Qt's own dialogs (the file and print dialogs) keep their labels as Qt made them.
            if (auto* label = qobject_cast<QLabel*>(widget);
                label && label->textFormat() == Qt::AutoText && !qobject_cast<QDialog*>(label->window()))
                label->setTextFormat(Qt::PlainText);
            // The wheel must not give such a widget the focus either (it would then take the
            // next turn of the wheel).
            if (takesTheWheel(widget) && widget->focusPolicy() == Qt::WheelFocus) widget->setFocusPolicy(Qt::StrongFocus);
            if (auto* combo = qobject_cast<QComboBox*>(widget)) placeArrow(combo);
            break;
        case QEvent::Resize:
            if (auto* combo = qobject_cast<QComboBox*>(widget)) placeArrow(combo);
            break;
        case QEvent::Show:
            if (auto* combo = qobject_cast<QComboBox*>(widget->parentWidget()); combo && widget->isWindow()) {
                combo->view()->setTextElideMode(Qt::ElideRight);
                keepWithinWindow(widget, combo);
            }
            break;
        case QEvent::Wheel:
            if (takesTheWheel(widget) && !widget->hasFocus()) {
                handToParents(widget, static_cast<QWheelEvent*>(event));
                return true;
            }
            break;
        default:
            break;
        }
        return false;
    }
};

}  // namespace

void installWidgetPolicies(QApplication& app) {
    const QString name = QStringLiteral("quorvaneWidgetPolicies");
    if (app.findChild<QObject*>(name, Qt::FindDirectChildrenOnly)) return;
    auto* policies = new WidgetPolicies(&app);
    policies->setObjectName(name);
    app.installEventFilter(policies);
}

QString buttonText(QString text) { return text.replace(QLatin1Char('&'), QLatin1String("&&")); }

}  // namespace quorvane::ui
