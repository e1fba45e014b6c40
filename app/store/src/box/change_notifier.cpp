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
    return Subscription([weak] {
        if (auto s = weak.lock()) s->active = false;
    });
}

void ChangeNotifier::notify(BoxEvent event) {
    if (_closed) return;
    prune();
    if (_slots.empty()) return;
    _executor.post([slots = _slots, event = std::move(event)] {
        for (const auto& slot : slots) {
            if (!slot->active) continue;
            try {
                slot->listener(event);
            } catch (const std::exception& e) {
                logLine(std::string("Box listener error: ") + e.what());
            } catch (...) {
                logLine("Box listener error: unknown exception");
            }
        }
    });
}

void ChangeNotifier::close() {
    _closed = true;
    _slots.clear();
}

bool ChangeNotifier::hasListeners() const {
    return std::any_of(_slots.begin(), _slots.end(), [](const auto& s) { return s->active; });
}

void ChangeNotifier::prune() {
    std::erase_if(_slots, [](const auto& s) { return !s->active; });
}

}  // namespace nestra
