/*
 * Calls onChange on the Qt event loop after the named box changes and folds a burst of changes
 * into one call. The listener is added in the constructor and removed in the destructor.
 */
#include "services/box_watch.h"

#include "nestra_ui/box_listenable.h"
#include "nestra_ui/engine.h"

namespace quorvane {

BoxWatch::BoxWatch(nestra_ui::QtEngine& engine, const std::string& boxName, std::function<void()> onChange,
                   QObject* parent)
    : QObject(parent), _listenable(nestra_ui::listenable(engine.nestra().box(boxName))), _onChange(std::move(onChange)) {
    _listener = _listenable->addListener([this] { changed(); });
}

BoxWatch::~BoxWatch() { _listenable->removeListener(_listener); }

void BoxWatch::changed() {
    // _pending stays set until the queued call runs, so further changes add no second call. It is
    // cleared before _onChange, so changes made inside _onChange queue a new call.
    if (_pending) return;
    _pending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            _pending = false;
            _onChange();
        },
        Qt::QueuedConnection);
}

}  // namespace quorvane
