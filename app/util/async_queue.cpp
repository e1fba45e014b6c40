#include "util/async_queue.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace quorvane {

void AsyncQueue::Turn::release() {
    if (!_state) return;
    std::shared_ptr<State> state = std::move(_state);
    _state.reset();
    if (state->waiting.empty()) {
        state->busy = false;
        return;
    }
    // The turn passes straight to the next operation (the queue stays busy). It resumes from the
    // event loop rather than inside the finishing operation, whose caller gets its result first.
    std::coroutine_handle<> next = state->waiting.front();
    state->waiting.pop_front();
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(app, [next] { next.resume(); }, Qt::QueuedConnection);
    } else {
        next.resume();
    }
}

}  // namespace quorvane
