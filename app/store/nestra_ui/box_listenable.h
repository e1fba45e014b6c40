// Lets a view rebuild on every change of a box: listeners are called once per box event, in the
// order they were added. The box is watched only while someone listens (a listener added here
// or a connection to the changed() signal).
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "nestra.h"

namespace nestra_ui {

class BoxListenable : public QObject {
    Q_OBJECT
public:
    using ListenerId = uint64_t;

    explicit BoxListenable(nestra::Box& box, QObject* parent = nullptr);

    // The current value of a box listenable is always the box itself.
    nestra::Box& box() const { return _box; }

    // Adds a callback; returns the id that removes it.
    ListenerId addListener(std::function<void()> callback);
    // Removes the callback; once no one listens, the box is no longer watched.
    void removeListener(ListenerId id);
    // Whether the box is being watched.
    bool isListening() const { return _subscription.isActive(); }

signals:
    // Emitted once per box event, after the listeners were called.
    void changed();

protected:
    void connectNotify(const QMetaMethod& signal) override;
    void disconnectNotify(const QMetaMethod& signal) override;

private:
    void updateSubscription();
    void deliver();

    nestra::Box& _box;
    std::vector<std::pair<ListenerId, std::function<void()>>> _listeners;
    nestra::Subscription _subscription;
    ListenerId _nextId = 1;
};

// A new listenable on the box.
std::unique_ptr<BoxListenable> listenable(nestra::Box& box);

}  // namespace nestra_ui
