// The widths at which screens change their layout, and a view that builds its content for the
// width it is given, again whenever the width crosses into another layout class.
#pragma once

#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace quorvane::ui {

namespace breakpoints {
// At least this wide: side panel instead of app bar (dashboard).
inline constexpr int wide = 1000;
// Narrow layouts of at least this width use four grid columns instead of two.
inline constexpr int fourColumns = 600;
// Content never grows wider than this.
inline constexpr int maxContent = 1500;
}  // namespace breakpoints

class LayoutBuilder : public QWidget {
    Q_OBJECT
public:
    // `classify` maps a width to a layout class; `build` makes the content for a width.
    LayoutBuilder(std::function<int(int width)> classify, std::function<QWidget*(int width)> build,
                  QWidget* parent = nullptr);
    int layoutClass() const { return _class; }
    // Builds again for the current width (after the state that the content shows changed).
    void rebuild();

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    std::function<int(int)> _classify;
    std::function<QWidget*(int)> _build;
    QVBoxLayout* _layout;
    QWidget* _content = nullptr;
    int _class = -1;
};

}  // namespace quorvane::ui
