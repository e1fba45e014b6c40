// Form controls shared by the screens: outlined text fields with a label, an icon, an optional
// eye toggle and an error line; a drop-down field; buttons that show a progress circle while
// busy; and the progress circle itself.
#pragma once

#include "ui/icons.h"

#include <QMargins>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class QLineEdit;
class QPlainTextEdit;
class QToolButton;

namespace quorvane::ui {

// Gives an error text for a value, or none when it is fine.
using FieldValidator = std::function<std::optional<QString>(const QString&)>;

class TextField : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString label;
        std::optional<Icon> icon;
        QString hint;
        int lines = 1;             // more than one gives a multi-line field
        int maxLength = 0;         // characters (UTF-16 code units); 0: no limit
        bool obscure = false;      // password field with an eye toggle
        QString inputMask;         // unused when empty
        bool digitsOnly = false;   // the number / phone keyboard: only digits may be typed
    };
    explicit TextField(Options options, QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    void clear() { setText(QString()); }

    void setValidator(FieldValidator v) { _validator = std::move(v); }
    // Runs the validator and shows its error; true when there is none.
    bool validate();
    QString errorText() const;

    // Whether an obscured field shows its text now, and the toggle that changes it.
    bool isTextVisible() const;
    QToolButton* visibilityToggle() const { return _toggle; }
    QLineEdit* lineEdit() const { return _line; }
    QPlainTextEdit* textEdit() const { return _multi; }

signals:
    void submitted();
    void textChanged(const QString& text);

private:
    void setTextVisible(bool on);
    // Cuts a multi-line text to the maximum length; true when it had to.
    bool keepWithinMaxLength();
    QLineEdit* _line = nullptr;
    QPlainTextEdit* _multi = nullptr;
    QToolButton* _toggle = nullptr;
    QLabel* _error;
    FieldValidator _validator;
    Options _options;
};

// A labelled drop-down with a hint shown while nothing is chosen.
class DropdownField : public QWidget {
    Q_OBJECT
public:
    DropdownField(const QString& label, const QStringList& items, QWidget* parent = nullptr);
    void setItems(const QStringList& items);
    void setHint(const QString& hint);
    // An icon before the chosen text, as text fields have one.
    void setLeadingIcon(Icon icon);
    // -1 when nothing is chosen.
    int currentIndex() const;
    void setCurrentIndex(int index);
    std::optional<QString> currentText() const;
    void setValidator(FieldValidator v) { _validator = std::move(v); }
    bool validate();
    QString errorText() const;
    QComboBox* comboBox() const { return _combo; }

signals:
    void activated(int index);

private:
    QComboBox* _combo;
    QLabel* _error;
    FieldValidator _validator;
};

// A turning progress circle.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(QColor color, int size = 20, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
    void timerEvent(QTimerEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    QColor _color;
    int _angle = 0;
    int _timer = 0;
};

// A button that, while busy, is disabled and shows a progress circle instead of its label.
class BusyButton : public QPushButton {
    Q_OBJECT
public:
    BusyButton(const QString& label, const QString& kind = "primary", QWidget* parent = nullptr);
    void setBusy(bool busy);
    bool isBusy() const { return _busy; }

private:
    QString _label;
    Spinner* _spinner;
    bool _busy = false;
};

// A button with an icon before its label (both in `foreground`). While busy it is disabled and
// shows its busy label with a progress circle in place of the icon. text() is the label shown.
class ProgressButton : public QPushButton {
    Q_OBJECT
public:
    ProgressButton(Icon icon, const QString& label, const QColor& foreground, const QString& kind = "primary",
                   QWidget* parent = nullptr);
    void setBusy(bool busy, const QString& busyLabel);
    bool isBusy() const { return _busy; }
    QSize sizeHint() const override;

protected:
    // Only the button's frame: the icon, the circle and the label are its children.
    void paintEvent(QPaintEvent* e) override;

private:
    QString _label;
    QLabel* _icon;
    Spinner* _spinner;
    QLabel* _text;
    bool _busy = false;
};

// An area that runs its action on a left click released inside it, with the pointing-hand cursor.
class TapArea : public QWidget {
public:
    explicit TapArea(std::function<void()> onTap, QWidget* parent = nullptr);
    void tap() { _onTap(); }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> _onTap;
};

// Makes a multi-line field exactly as high as `lines` lines of its text need (Hindi's taller
// lines included), with its frame and padding, so none of them is cut.
void fitTextLines(QPlainTextEdit* edit, int lines);

// A white rounded card holding a vertical layout.
QWidget* card(QWidget* parent = nullptr, int padding = 16);

// A screen's page that scrolls: a frameless scroll area whose page follows its width, and on the
// page a column holding a vertical layout with the given margins and spacing. With a
// `maxWidth`, the column is at most that wide and centred on the page; without, it is the page.
struct ScrollPage {
    QScrollArea* scroll;
    QWidget* column;
    QVBoxLayout* layout;
};
ScrollPage scrollPage(QWidget* parent, const QMargins& margins, int spacing, int maxWidth = 0);

}  // namespace quorvane::ui
