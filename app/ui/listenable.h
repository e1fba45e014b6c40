// Values that tell when they change, and views that rebuild when a value (or a store box,
// through a subscribe function) changes.
#pragma once

#include <QObject>
#include <QWidget>

#include <functional>
#include <utility>

class QVBoxLayout;

namespace quorvane::ui {

class Listenable : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void changed();
};

template <class T>
class ValueNotifier : public Listenable {
public:
    explicit ValueNotifier(T initial = T{}, QObject* parent = nullptr)
        : Listenable(parent), _value(std::move(initial)) {}
    const T& value() const { return _value; }
    // Tells the listeners only when the value differs.
    void setValue(T v) {
        if (v == _value) return;
        _value = std::move(v);
        emit changed();
    }

private:
    T _value;
};

// A view whose content is made by `build` and made again on every change of what it listens
// to. The previous content is deleted.
class RebuildView : public QWidget {
    Q_OBJECT
public:
    using Builder = std::function<QWidget*()>;
    // A subscribe function connects a callback and returns the function that disconnects it.
    using Subscribe = std::function<std::function<void()>(std::function<void()> onChange)>;

    explicit RebuildView(Builder build, QWidget* parent = nullptr);
    ~RebuildView() override;

    void listenTo(Listenable* source);
    void listenTo(Subscribe subscribe);
    void rebuild();
    QWidget* content() const { return _content; }
    int buildCount() const { return _builds; }

private:
    Builder _build;
    QVBoxLayout* _layout;
    QWidget* _content = nullptr;
    std::vector<std::function<void()>> _unsubscribe;
    int _builds = 0;
};

}  // namespace quorvane::ui
