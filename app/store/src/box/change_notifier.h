// A box's source of change events. An event goes to the listeners attached when it is raised
// and reaches them later, through the executor, in the order events were raised.
//
// The events raised while a Batch lives (those of one write, or of its rollback) reach the
// listeners in one task of the executor: a write of thousands of records posts once, not once
// per key, and its events still come in order and ahead of anything posted after the batch.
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

    // Gathers the events raised while it lives and posts them as one task when the outermost
    // batch ends (also when it ends by an exception: the changes they tell of were made).
    class Batch {
    public:
        explicit Batch(ChangeNotifier& notifier) : _notifier(notifier), _outer(!notifier._batching) {
            notifier._batching = true;
        }
        ~Batch() {
            if (!_outer) return;
            _notifier._batching = false;
            _notifier.postGathered();  // logs a failure to post: a destructor must not throw
        }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        ChangeNotifier& _notifier;
        bool _outer;
    };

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
    // Posts the delivery of these events to these listeners, in order.
    void post(std::vector<std::shared_ptr<Slot>> slots, std::vector<BoxEvent> events);
    void postGathered();

    Executor& _executor;
    std::vector<std::shared_ptr<Slot>> _slots;
    bool _closed = false;
    // Within a batch: the events gathered so far, for the listeners attached at the first of
    // them (nothing attaches or detaches while the engine raises the events of one write).
    bool _batching = false;
    std::vector<BoxEvent> _gathered;
    std::vector<std::shared_ptr<Slot>> _gatheredFor;
};

}  // namespace nestra
