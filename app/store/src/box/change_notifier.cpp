/*
 * Keeps listener slots as shared pointers that subscriptions reach only weakly: ending a
 * subscription just clears a flag, and inactive slots are dropped lazily by prune() on the next
 * watch or unbatched notify. Outside a batch, notify posts one executor task per event. Inside
 * one, events gather and the slots are captured at the first, then postGathered posts them all as
 * one task. Delivery runs later and skips slots deactivated meanwhile.
 */
#include "box/change_notifier.h"

#include <algorithm>
#include <exception>

#include "util/logger.h"

namespace nestra {

Subscription ChangeNotifier::watch(Listener listener) {
    if (_closed) return Subscription();
    prune();
    auto slot = std::make_shared<Slot>(Slot{std::move(listener)});
    _slots.push_back(slot);
    std::weak_ptr<Slot> weak = slot;
    // The weak pointer keeps this from extending the slot's life, so ending it after close() or
    // pruning does nothing.
    return Subscription([weak] {
        if (auto s = weak.lock()) s->active = false;
    });
}

void ChangeNotifier::notify(BoxEvent event) {
    if (_closed) return;
    // Later events of a batch skip the listener check and go to the slots captured with the first.
    if (_batching && !_gathered.empty()) {
        _gathered.push_back(std::move(event));
        return;
    }
    prune();
    if (_slots.empty()) return;
    if (_batching) {
        _gatheredFor = _slots;
        _gathered.push_back(std::move(event));
        return;
    }
    std::vector<BoxEvent> events;
    events.push_back(std::move(event));
    post(_slots, std::move(events));
}

void ChangeNotifier::postGathered() {
    if (_gathered.empty()) return;
    std::vector<BoxEvent> events;
    // Swapping empties both vectors first, so a failed post still leaves the next batch starting
    // clean.
    events.swap(_gathered);
    std::vector<std::shared_ptr<Slot>> slots;
    slots.swap(_gatheredFor);
    try {
        post(std::move(slots), std::move(events));
    } catch (const std::exception& e) {
        logLine(std::string("Box events lost: ") + e.what());
    }
}

void ChangeNotifier::post(std::vector<std::shared_ptr<Slot>> slots, std::vector<BoxEvent> events) {
    _executor.post([slots = std::move(slots), events = std::move(events)] {
        for (const BoxEvent& event : events) {
            for (const auto& slot : slots) {
                // A listener may end its own or another's subscription while the events go out.
                if (!slot->active) continue;
                try {
                    slot->listener(event);
                } catch (const std::exception& e) {
                    logLine(std::string("Box listener error: ") + e.what());
                } catch (...) {
                    logLine("Box listener error: unknown exception");
                }
            }
        }
    });
}

void ChangeNotifier::close() {
    _closed = true;
    // Posted tasks hold their own copies of the slots, so events already raised still reach them.
    _slots.clear();
}

bool ChangeNotifier::hasListeners() const {
    return std::any_of(_slots.begin(), _slots.end(), [](const auto& s) { return s->active; });
}

void ChangeNotifier::prune() {
    std::erase_if(_slots, [](const auto& s) { return !s->active; });
}

}  // namespace nestra
