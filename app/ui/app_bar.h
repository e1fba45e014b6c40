// The bar at the top of a screen: a leading button (the automatic back arrow when the screen
// has another beneath it, or one of the screen's own), a title and trailing actions.
#pragma once

#include <QColor>
#include <QWidget>

#include <functional>

class QHBoxLayout;
class QLabel;
class QToolButton;

namespace quorvane::ui {

class Screen;

class AppBar : public QWidget {
    Q_OBJECT
public:
    explicit AppBar(const QString& title, QColor background = QColor(0x21, 0x96, 0xF3),
                    QColor foreground = Qt::white);

    void setTitle(const QString& title);
    QString title() const;
    QLabel* titleLabel() const { return _title; }
    // Replaces the title text with a widget of the screen's own.
    void setTitleWidget(QWidget* w);

    // The automatic back arrow: shown when true (the default) and the screen has another
    // beneath it on the navigator; it pops the screen.
    void setAutomaticallyImplyLeading(bool on);
    // A leading button of the screen's own, in place of the automatic one.
    QToolButton* setLeading(const QIcon& icon, const QString& tooltip, std::function<void()> onTap);
    QToolButton* addAction(const QIcon& icon, const QString& tooltip, std::function<void()> onTap);
    void addActionWidget(QWidget* w);

    // The back arrow when it is shown (tests press it).
    QToolButton* backButton() const;
    // Shows or hides the automatic back arrow for where the screen now stands on its navigator
    // (the navigator calls it whenever its top changes).
    void refreshLeading();
    QColor foreground() const { return _fg; }

protected:
    void showEvent(QShowEvent* e) override;

private:
    QHBoxLayout* _row;
    QToolButton* _back;
    QToolButton* _leading = nullptr;
    QLabel* _title;
    QColor _fg;
    bool _imply = true;
};

}  // namespace quorvane::ui
