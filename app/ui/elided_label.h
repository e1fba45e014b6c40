// A label for texts that may be of any length (company names, customers): drawn on at most a
// given number of lines, the last one cut with an ellipsis, never wider than the room it gets.
// When the text is cut, the whole text is its tooltip.
#pragma once

#include <QWidget>

namespace quorvane::ui {

class ElidedLabel : public QWidget {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text = {}, int maxLines = 1, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return _text; }
    // Whether the text did not fit at the current width.
    bool isElided() const { return _elided; }
    // The lines as drawn at the current width (the last one with its ellipsis when cut).
    QStringList visibleLines() const { return _lines; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    QStringList layoutLines(int width, bool* elided) const;
    void relayout();

    QString _text;
    int _maxLines;
    QStringList _lines;
    bool _elided = false;
};

// The text on one line: line breaks and tabs become blanks (a multi-line customer in a row).
QString oneLine(QString text);

// The text cut to at most `maxChars` characters with an ellipsis (for texts inside messages).
QString elideForMessage(const QString& text, int maxChars = 80);

}  // namespace quorvane::ui
