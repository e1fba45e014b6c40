// Modal layers over the navigator: dialogs (a centred card) and bottom sheets (a panel along
// the bottom edge). Each is opened by a screen, awaited for its result, and closed with the
// screen when that leaves the stack. No nested event loop is involved.
#pragma once

#include "ui/completer.h"
#include "ui/screen.h"

#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <qcoro/qcorotask.h>

class QVBoxLayout;
class QHBoxLayout;
class QPushButton;
class QLabel;

namespace quorvane::ui {

class Navigator;
class Screen;

class ModalLayer : public QWidget {
    Q_OBJECT
public:
    // Whether tapping the dimmed area or pressing Escape closes the layer (with no result).
    explicit ModalLayer(bool dismissible = true);
    ~ModalLayer() override;

    // Shows the layer over the navigator of `context`, owned by the screen that holds
    // `context`, and completes with the value it is closed with (invalid when dismissed). A
    // widget of the layer given the focus before (setFocus) has it when the layer shows.
    QCoro::Task<QVariant> open(QWidget* context);
    void close(QVariant result = {});
    bool isClosed() const { return _closed; }
    bool isDismissible() const { return _dismissible; }

    Navigator* navigator() const { return _navigator; }
    const Screen* owner() const { return _owner; }
    // The panel that holds the layer's content (the card or the sheet).
    QWidget* panel() const { return _panel; }

signals:
    void closed(const QVariant& result);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    virtual void placePanel() = 0;
    // Places the panel again whenever what `content` holds asks for another size (a line or a
    // chip added while the layer is open), so that nothing in it is squeezed.
    void followSizeOf(QWidget* content);

    QWidget* _panel;

private:
    bool _dismissible;
    bool _closed = false;
    bool _placing = false;
    Navigator* _navigator = nullptr;
    QPointer<Screen> _owner;
    Completer<QVariant> _result;
};

// A dialog: title, content and a row of action buttons at the bottom right.
class Dialog : public ModalLayer {
    Q_OBJECT
public:
    explicit Dialog(const QString& title, bool dismissible = true);

    void setTitleWidget(QWidget* title);
    QVBoxLayout* contentLayout() const { return _content; }
    void addText(const QString& text);
    // Adds an action button; `role` is "text" (default), "primary" or "danger".
    QPushButton* addAction(const QString& label, const QString& role = "text");
    QLabel* titleLabel() const { return _title; }

protected:
    void placePanel() override;

private:
    QLabel* _title;
    QVBoxLayout* _content;
    QHBoxLayout* _actions;
};

// A sheet along the bottom edge, as high as its content (at most 90 % of the window);
// its content scrolls.
class BottomSheet : public ModalLayer {
    Q_OBJECT
public:
    BottomSheet();
    QVBoxLayout* contentLayout() const { return _content; }

protected:
    void placePanel() override;

private:
    QVBoxLayout* _content;
    QWidget* _inner;
};

// Ready-made dialogs.
// A yes/no question: true only when the confirm button was pressed.
QCoro::Task<bool> confirm(QWidget* context, const QString& title, const QString& text,
                          const QString& cancelLabel, const QString& confirmLabel,
                          bool destructive = false);
// A message with one closing button.
QCoro::Task<void> showMessage(QWidget* context, const QString& title, const QString& text,
                              const QString& closeLabel);

}  // namespace quorvane::ui
