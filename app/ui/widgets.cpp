/*
 * Builds the form and control widgets that screens share: labelled text fields and drop-downs
 * whose validate() shows an error line, buttons that show a Spinner while busy, a tap area, and
 * layout helpers for cards and scrollable columns. A field shows its error state through the error
 * property, which the theme's style sheet reads once markError re-polishes it. A TextField wraps
 * either a QLineEdit or a QPlainTextEdit, chosen by options.lines, and its members work on
 * whichever of the two exists.
 */
#include "ui/widgets.h"

#include "ui/theme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace quorvane::ui {

namespace {
// Changing a dynamic property does not restyle a widget by itself. Unpolish followed by polish
// makes the style sheet's [error="true"] rule apply or drop.
void markError(QWidget* w, bool on) {
    w->setProperty("error", on);
    w->style()->unpolish(w);
    w->style()->polish(w);
}
}  // namespace

TextField::TextField(Options options, QWidget* parent) : QWidget(parent), _options(options) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(4);
    if (!options.label.isEmpty()) {
        auto* label = new QLabel(options.label, this);
        label->setObjectName("fieldLabel");
        setTextStyle(label, 13, QFont::Medium, colors::grey);
        col->addWidget(label);
    }
    // More than one line means a QPlainTextEdit, which has no placeholder of its own, so the label
    // stands in when no hint is given.
    if (options.lines > 1) {
        _multi = new QPlainTextEdit(this);
        _multi->setPlaceholderText(options.hint.isEmpty() ? options.label : options.hint);
        if (options.icon) {
            // The icon at the top left, as a one-line field has it; the text starts after it.
            _multi->setStyleSheet("QPlainTextEdit { padding-left: 34px; }");
            iconLabel(*options.icon, colors::grey, 18, _multi)->move(10, 12);
        }
        fitTextLines(_multi, options.lines);
        // Tab moves the focus instead of inserting a tab, as it does in a one-line field.
        _multi->setTabChangesFocus(true);
        connect(_multi, &QPlainTextEdit::textChanged, this, [this] {
            // QPlainTextEdit has no length limit, so it is enforced after each change. When text
            // is cut, the nested change emits the signal and the outer call does not, so each
            // settled text is announced once.
            if (!keepWithinMaxLength()) emit textChanged(text());
        });
        col->addWidget(_multi);
    } else {
        _line = new QLineEdit(this);
        _line->setPlaceholderText(options.hint);
        // Zero or a negative value leaves QLineEdit's own default limit.
        if (options.maxLength > 0) _line->setMaxLength(options.maxLength);
        if (options.digitsOnly)
            _line->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), _line));
        if (options.icon) _line->addAction(icon(*options.icon, colors::grey), QLineEdit::LeadingPosition);
        connect(_line, &QLineEdit::returnPressed, this, &TextField::submitted);
        // This also fires for setText, not only for typing.
        connect(_line, &QLineEdit::textChanged, this, &TextField::textChanged);
        if (options.obscure) {
            _toggle = new QToolButton(_line);
            _toggle->setObjectName("visibilityToggle");
            _toggle->setCursor(Qt::PointingHandCursor);
            _toggle->setAutoRaise(true);
            _toggle->setFocusPolicy(Qt::NoFocus);
            connect(_toggle, &QToolButton::clicked, this, [this] { setTextVisible(!isTextVisible()); });
            // The toggle sits inside the field's right edge.
            auto* row = new QHBoxLayout(_line);
            row->setContentsMargins(0, 0, 4, 0);
            row->addStretch(1);
            row->addWidget(_toggle);
            _line->setTextMargins(0, 0, 28, 0);
            setTextVisible(false);
        }
        col->addWidget(_line);
    }
    _error = new QLabel(this);
    _error->setProperty("role", "fieldError");
    setTextStyle(_error, 12, QFont::Normal, colors::error);
    _error->hide();
    col->addWidget(_error);
}

bool TextField::keepWithinMaxLength() {
    const QString t = _multi->toPlainText();
    // The excess is counted in UTF-16 code units, the same units as maxLength.
    const int over = static_cast<int>(t.size()) - _options.maxLength;
    if (_options.maxLength <= 0 || over <= 0) return false;
    // What was typed or pasted last ends at the cursor: it loses its end, as a one-line field
    // refuses what does not fit. A cut never leaves half a surrogate pair.
    QTextCursor cursor = _multi->textCursor();
    int end = cursor.position();
    // For example, with max 10, if the user types 3 characters that end at cursor 5 in a 13-unit
    // text, over is 3 and units 2 to 5 are removed. A cursor before over cannot bound the new
    // text, so the cut is taken from the end instead.
    if (end < over) end = static_cast<int>(t.size());
    int start = end - over;
    // When the cut would begin inside a surrogate pair, it starts one unit earlier, so one more
    // unit than over is removed.
    if (start > 0 && t.at(start - 1).isHighSurrogate()) --start;
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();  // changes the text again: that change is announced
    return true;
}

QString TextField::text() const { return _line ? _line->text() : _multi->toPlainText(); }

void TextField::setText(const QString& t) {
    if (_line)
        _line->setText(t);
    else
        _multi->setPlainText(t);
}

bool TextField::validate() {
    // With no validator the field is always valid. A validator returns a message or nullopt.
    std::optional<QString> err = _validator ? _validator(text()) : std::nullopt;
    _error->setText(err.value_or(QString()));
    _error->setVisible(err.has_value());
    markError(_line ? static_cast<QWidget*>(_line) : _multi, err.has_value());
    return !err;
}

// isVisibleTo(this) makes the answer independent of whether the field's window is shown.
QString TextField::errorText() const { return _error->isVisibleTo(this) ? _error->text() : QString(); }

// Always false for a multi-line field.
bool TextField::isTextVisible() const { return _line && _line->echoMode() == QLineEdit::Normal; }

void TextField::setTextVisible(bool on) {
    // Only a one-line field built with obscure has _toggle, and this uses both _line and _toggle
    // without checking them.
    _line->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password);
    // The open eye while the text is shown, the crossed eye while hidden.
    _toggle->setIcon(icon(on ? Icon("visibility") : Icon("visibility_off"), colors::grey));
    _toggle->setToolTip(on ? "Hide" : "Show");
}

DropdownField::DropdownField(const QString& label, const QStringList& items, QWidget* parent)
    : QWidget(parent) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(4);
    if (!label.isEmpty()) {
        auto* l = new QLabel(label, this);
        setTextStyle(l, 13, QFont::Medium, colors::grey);
        col->addWidget(l);
    }
    _combo = new QComboBox(this);
    // The combo is sized for 10 characters rather than its longest item. The widget policies keep
    // its wider list within the window.
    _combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    _combo->setMinimumContentsLength(10);
    col->addWidget(_combo);
    _error = new QLabel(this);
    _error->setProperty("role", "fieldError");
    setTextStyle(_error, 12, QFont::Normal, colors::error);
    _error->hide();
    col->addWidget(_error);
    setItems(items);
    connect(_combo, &QComboBox::activated, this, &DropdownField::activated);
}

void DropdownField::setItems(const QStringList& items) {
    _combo->clear();
    _combo->addItems(items);
    // Index −1 leaves nothing selected, so the hint shows and currentText() is nullopt until the
    // user picks an item.
    _combo->setCurrentIndex(-1);
}

void DropdownField::setHint(const QString& hint) { _combo->setPlaceholderText(hint); }

void DropdownField::setLeadingIcon(Icon icon) {
    _combo->setStyleSheet("QComboBox { padding-left: 34px; }");
    QLabel* label = iconLabel(icon, colors::grey, 18, _combo);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The icon is centred on the combo's size hint, because its real height may not be set yet. It
    // is placed once and does not follow later resizes.
    label->move(10, (_combo->sizeHint().height() - 18) / 2);
}
int DropdownField::currentIndex() const { return _combo->currentIndex(); }
void DropdownField::setCurrentIndex(int index) { _combo->setCurrentIndex(index); }

std::optional<QString> DropdownField::currentText() const {
    if (_combo->currentIndex() < 0) return std::nullopt;
    return _combo->currentText();
}

bool DropdownField::validate() {
    // No selection is validated as an empty string.
    std::optional<QString> err = _validator ? _validator(currentText().value_or(QString())) : std::nullopt;
    _error->setText(err.value_or(QString()));
    _error->setVisible(err.has_value());
    markError(_combo, err.has_value());
    return !err;
}

QString DropdownField::errorText() const { return _error->isVisibleTo(this) ? _error->text() : QString(); }

Spinner::Spinner(QColor color, int size, QWidget* parent) : QWidget(parent), _color(color) {
    setFixedSize(size, size);
    // Mouse events pass through to the button beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(_color, 2.5, Qt::SolidLine, Qt::RoundCap));
    // Qt measures these angles in sixteenths of a degree. The arc spans 270°, and because the
    // start is negated, it turns clockwise as _angle grows. The 2 px inset keeps the 2.5 px pen
    // from being clipped.
    p.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), -_angle * 16, 270 * 16);
}

void Spinner::timerEvent(QTimerEvent*) {
    // 30° every 60 ms is one full turn every 12 ticks, or 720 ms.
    _angle = (_angle + 30) % 360;
    update();
}

void Spinner::showEvent(QShowEvent*) {
    // The timer runs only while the spinner is shown; an id of 0 means no timer.
    if (!_timer) _timer = startTimer(60);
}

void Spinner::hideEvent(QHideEvent*) {
    if (_timer) killTimer(_timer);
    _timer = 0;
}

BusyButton::BusyButton(const QString& label, const QString& kind, QWidget* parent)
    : QPushButton(label, parent), _label(label), _spinner(new Spinner(Qt::white, 20, this)) {
    setProperty("kind", kind);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // The spinner is centred over the button. Its text is cleared while busy so the two do not
    // overlap.
    row->addWidget(_spinner, 0, Qt::AlignCenter);
    _spinner->hide();
}

void BusyButton::setBusy(bool busy) {
    _busy = busy;
    setEnabled(!busy);
    // The label given at construction comes back when busy ends.
    setText(busy ? QString() : _label);
    _spinner->setVisible(busy);
}

ProgressButton::ProgressButton(Icon icon, const QString& label, const QColor& foreground, const QString& kind,
                               QWidget* parent)
    : QPushButton(label, parent), _label(label) {
    setProperty("kind", kind);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(8);
    row->addStretch(1);
    // The visible content is these child widgets in a row centred between two stretches, not the
    // button's own text and icon.
    _icon = iconLabel(icon, foreground, 20, this);
    _spinner = new Spinner(foreground, 18, this);
    _spinner->hide();
    _text = new QLabel(label, this);
    setTextStyle(_text, 15, QFont::DemiBold, foreground);
    for (QWidget* w : std::initializer_list<QWidget*>{_icon, _spinner, _text}) {
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(w);
    }
    row->addStretch(1);
}

void ProgressButton::setBusy(bool busy, const QString& busyLabel) {
    _busy = busy;
    setEnabled(!busy);
    // QPushButton's own text is kept in step, and the label shows it.
    setText(busy ? busyLabel : _label);
    _text->setText(text());
    _icon->setVisible(!busy);
    _spinner->setVisible(busy);
}

QSize ProgressButton::sizeHint() const {
    // The button's own hint is based on its text alone; this widens it to fit the child row as
    // well.
    return QPushButton::sizeHint().expandedTo(layout()->sizeHint());
}

void ProgressButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // Only the frame is drawn: text and icon are cleared so the style does not paint them under
    // the child widgets.
    option.text.clear();
    option.icon = QIcon();
    painter.drawControl(QStyle::CE_PushButton, option);
}

TapArea::TapArea(std::function<void()> onTap, QWidget* parent) : QWidget(parent), _onTap(std::move(onTap)) {
    setCursor(Qt::PointingHandCursor);
}

void TapArea::mouseReleaseEvent(QMouseEvent* event) {
    // A tap counts only when the left button is released inside the area, so dragging out before
    // release cancels it.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) _onTap();
}

void fitTextLines(QPlainTextEdit* edit, int lines) {
    // Polishing first makes contentsMargins include the style sheet's border and padding.
    edit->ensurePolished();  // the style sheet's border and padding make the frame
    // One line as the field lays it out: Latin and Devanagari (its fallback font is taller).
    QTextLayout sample(QStringLiteral("Ag \u0928\u0917 \u092F"), edit->font());
    sample.beginLayout();
    QTextLine line = sample.createLine();
    line.setLineWidth(1000);
    sample.endLayout();
    // The line height is the larger of the laid-out sample line and the font's line spacing.
    const qreal lineHeight = std::max<qreal>(line.height(), edit->fontMetrics().lineSpacing());
    // With a document margin m, 3 lines of 20 px give 60 + 2m.
    const qreal text = lines * lineHeight + 2 * edit->document()->documentMargin();
    // Above and below the text: the border and padding. Two pixels to spare for the thicker
    // border of a focused field.
    const QMargins frame = edit->contentsMargins();
    // Rounding up keeps a fractional height from clipping the last line, and the fixed height
    // stops layouts from stretching the field.
    edit->setFixedHeight(static_cast<int>(std::ceil(text)) + frame.top() + frame.bottom() + 2);
}

QWidget* card(QWidget* parent, int padding) {
    auto* w = new QWidget(parent);
    w->setObjectName("card");
    // A plain QWidget paints a style-sheet background only with WA_StyledBackground. The #card
    // selector keeps the rule from reaching child widgets.
    w->setAttribute(Qt::WA_StyledBackground);
    w->setStyleSheet("QWidget#card { background: white; border-radius: 12px; border: 1px solid #e0e0e0; }");
    auto* col = new QVBoxLayout(w);
    col->setContentsMargins(padding, padding, padding, padding);
    col->setSpacing(8);
    return w;
}

ScrollPage scrollPage(QWidget* parent, const QMargins& margins, int spacing, int maxWidth) {
    auto* scroll = new QScrollArea(parent);
    // The page follows the viewport's width, so scrolling is vertical only.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget(scroll);
    QWidget* column = page;
    // A positive maxWidth caps the column inside a row that takes the page's full width. Otherwise
    // the page itself is the column.
    if (maxWidth > 0) {
        auto* row = new QHBoxLayout(page);
        column = new QWidget(page);
        column->setMaximumWidth(maxWidth);
        row->addWidget(column);
    }
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(margins);
    layout->setSpacing(spacing);
    scroll->setWidget(page);
    // The caller places the scroll area and adds content to the column through its layout.
    return {scroll, column, layout};
}

}  // namespace quorvane::ui
