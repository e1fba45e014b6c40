// A box's source of change events. An event goes to the listeners attached when it is raised
// and reaches them later, through the executor, in the order events were raised.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "async/executor.h"
#include "async/subscription.h"
#include "box/box_event.h"

namespace nestra {

class ChangeNotifier {
public:
    using Listener = std::function<void(const BoxEvent&)>;

    explicit ChangeNotifier(Executor& executor) : _executor(executor) {}

    // Attaches a listener; it receives events raised from now on until the subscription ends.
    // After close(), returns an inactive subscription.
    Subscription watch(Listener listener);

    // Queues delivery of the event to the listeners attached now.
    void notify(BoxEvent event);

    // No further events are raised; events already raised are still delivered.
    void close();
    bool isClosed() const { return _closed; }
    bool hasListeners() const;

private:
    struct Slot {
        Listener listener;
        bool active = true;
    };
    void prune();

    Executor& _executor;
    std::vector<std::shared_ptr<Slot>> _slots;
    bool _closed = false;
};

}  // namespace nestra
