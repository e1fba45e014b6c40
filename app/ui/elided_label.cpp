/*
 * ElidedLabel wraps its text with QTextLayout at the widget's current width into at most _maxLines
 * lines, cuts the last line with an ellipsis, and paints those cached lines. relayout recomputes
 * the lines, the elided flag and the tooltip whenever the text, size or font changes.
 * heightForWidth runs the same layout at any width without touching the cache, so the height it
 * reports matches what is drawn. oneLine flattens line breaks, and elideForMessage cuts by
 * character count rather than by pixels.
 */
#include "ui/elided_label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

namespace quorvane::ui {

ElidedLabel::ElidedLabel(const QString& text, int maxLines, QWidget* parent)
    : QWidget(parent), _text(text), _maxLines(std::max(1, maxLines)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    relayout();
}

void ElidedLabel::setText(const QString& text) {
    // Setting the same text does no relayout and asks for no new geometry.
    if (text == _text) return;
    _text = text;
    relayout();
    // A new text can change the line count and so the height the layout should give.
    updateGeometry();
}

QStringList ElidedLabel::layoutLines(int width, bool* elided) const {
    QStringList lines;
    *elided = false;
    // Before the first resize the width is 0: no lines and not elided, so the tooltip is cleared.
    if (width <= 0 || _text.isEmpty()) return lines;
    const QFontMetrics fm(font());
    // Line breaks in the text are blanks here: the label decides where lines end.
    const QString flat = oneLine(_text);
    QTextLayout layout(flat, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    // Each pass wraps one line at `width`. The loop ends when the text runs out (invalid line) or
    // at the last allowed line.
    for (int n = 0; n < _maxLines; ++n) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        const int start = line.textStart();
        if (n == _maxLines - 1) {
            const QString rest = flat.mid(start);
            const QString cut = fm.elidedText(rest, Qt::ElideRight, width);
            *elided = cut != rest;
            lines << cut;
            break;
        }
        // trimmed drops the blank at which the line wrapped.
        lines << flat.mid(start, line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

void ElidedLabel::relayout() {
    _lines = layoutLines(width(), &_elided);
    // An empty tooltip removes it when the whole text fits.
    setToolTip(_elided ? _text : QString());
    update();
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics fm(font());
    // The natural width is capped at 400 px, so long text asks to wrap rather than to widen the
    // label.
    const int w = std::min(fm.horizontalAdvance(_text), 400);
    return {w, heightForWidth(w)};
}

QSize ElidedLabel::minimumSizeHint() const {
    const QFontMetrics fm(font());
    // The smallest useful width is one wide letter plus the ellipsis, one line high.
    return {fm.horizontalAdvance(QStringLiteral("W…")), fm.lineSpacing()};
}

int ElidedLabel::heightForWidth(int width) const {
    bool elided = false;
    // Empty text still counts as one line, so an empty label keeps its height.
    const int lines = std::max<int>(1, static_cast<int>(layoutLines(width, &elided).size()));
    return QFontMetrics(font()).lineSpacing() * lines;
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    const int spacing = fontMetrics().lineSpacing();
    for (int i = 0; i < _lines.size(); ++i) {
        // Each cached line gets its own row of lineSpacing height; TextSingleLine stops drawText
        // from wrapping it again.
        p.drawText(QRect(0, i * spacing, width(), spacing), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   _lines[i]);
    }
}

void ElidedLabel::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    relayout();
}

void ElidedLabel::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    // A new font changes the metrics, so the lines and the size hint are both recomputed.
    if (e->type() == QEvent::FontChange) {
        relayout();
        updateGeometry();
    }
}

QString oneLine(QString text) {
    for (QChar& c : text) {
        if (c == u'\n' || c == u'\r' || c == u'\t' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
    }
    return text;
}

QString elideForMessage(const QString& text, int maxChars) {
    if (text.size() <= maxChars) return text;
    int cut = maxChars - 1;
    // If the last kept unit is a high surrogate, cutting there would split a surrogate pair, so
    // one fewer is kept. With maxChars 80, cut is 79; if unit 78 is a high surrogate, 78 units
    // plus the ellipsis remain.
    if (cut > 0 && text.at(cut - 1).isHighSurrogate()) --cut;
    return text.left(cut) + QChar(0x2026);
}

}  // namespace quorvane::ui
