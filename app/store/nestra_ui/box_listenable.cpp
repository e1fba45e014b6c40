/*
 * Keeps a list of callbacks and watches the box only while a callback is registered or changed()
 * has a connection. Adding, removing, connecting and disconnecting all lead to updateSubscription,
 * which starts or cancels the watch. Each box event reaches deliver, which calls the callbacks and
 * then emits changed().
 */
#include "nestra_ui/box_listenable.h"

#include <QMetaMethod>
#include <QPointer>
#include <algorithm>

namespace nestra_ui {

BoxListenable::BoxListenable(nestra::Box& box, QObject* parent) : QObject(parent), _box(box) {}

BoxListenable::ListenerId BoxListenable::addListener(std::function<void()> callback) {
    // Ids start at 1 and only grow, so a removed id is never handed out again and a late
    // removeListener with it matches nothing.
    const ListenerId id = _nextId++;
    _listeners.emplace_back(id, std::move(callback));
    updateSubscription();
    return id;
}

void BoxListenable::removeListener(ListenerId id) {
    std::erase_if(_listeners, [id](const auto& entry) { return entry.first == id; });
    updateSubscription();
}

void BoxListenable::connectNotify(const QMetaMethod& signal) {
    if (signal == QMetaMethod::fromSignal(&BoxListenable::changed)) updateSubscription();
}

void BoxListenable::disconnectNotify(const QMetaMethod& signal) {
    // Called with an invalid method when everything is disconnected at once.
    if (!signal.isValid() || signal == QMetaMethod::fromSignal(&BoxListenable::changed)) updateSubscription();
}

void BoxListenable::updateSubscription() {
    const bool wanted = !_listeners.empty() || isSignalConnected(QMetaMethod::fromSignal(&BoxListenable::changed));
    // While the box is closed no watch starts here; it is tried again only at the next add,
    // remove, connect or disconnect.
    if (wanted && !_subscription.isActive() && _box.isOpen()) {
        _subscription = _box.watch([this](const nestra::BoxEvent&) { deliver(); });
    } else if (!wanted && _subscription.isActive()) {
        _subscription.cancel();
    }
}

void BoxListenable::deliver() {
    // A callback may add or remove callbacks: this pass calls the callbacks present when it
    // began that are still present when their turn comes.
    QPointer<BoxListenable> self(this);
    // The copy lets callbacks change _listeners during the loop; self turns null if a callback
    // destroys this object, and the loop then stops without touching members.
    const auto snapshot = _listeners;
    for (const auto& [id, callback] : snapshot) {
        if (!self) return;
        const bool present = std::any_of(_listeners.begin(), _listeners.end(),
                                         [id = id](const auto& entry) { return entry.first == id; });
        if (present) callback();
    }
    if (self) emit changed();
}

std::unique_ptr<BoxListenable> listenable(nestra::Box& box) { return std::make_unique<BoxListenable>(box); }

}  // namespace nestra_ui
