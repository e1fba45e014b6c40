/*
 * Subscribes to the four synced boxes and calls the notify callback for every relevant change,
 * unless a remote apply is in progress according to the depth callback. The subscriptions live in
 * `_boxWatches`: clearing them in `stopWatching` ends the watch and lets `startWatching` subscribe
 * again.
 */
#include "services/lan_sync/lan_box_watchers.h"

#include "models/box_names.h"
#include "nestra.h"
#include "services/lan_sync/local_sync_service.h"
#include "util/log.h"
#include "util/value_text.h"

namespace quorvane {

namespace {
constexpr std::string_view kWatchedBoxes[] = {kCompanyBox, kProductsBox, kInvoicesBox, kStockLedgerBox};
}

bool LanBoxWatchers::isRelevant(std::string_view box, const nestra::StoreKey& key, const nestra::Value& value) {
    const std::string text = key.toString();
    // `toString` is used for every key, so integer keys in products and invoices count, because
    // their text never starts with "_".
    if (box == kCompanyBox) return key.isString() && text.starts_with("companiesList_");
    if (box == kProductsBox) return !text.starts_with("_");
    if (box == kInvoicesBox) return value.isMap() && !text.starts_with("_");
    if (box == kStockLedgerBox)
        return text != "_quorvane_sync_device_id" && value.isMap() && textForm(value["syncOrigin"]) != "remote";
    return false;
}

LanBoxWatchers::LanBoxWatchers(nestra::Nestra& engine, std::function<int()> remoteApplyDepth)
    : _engine(engine), _remoteApplyDepth(std::move(remoteApplyDepth)) {}

LanBoxWatchers::~LanBoxWatchers() = default;

void LanBoxWatchers::startWatching(LocalSyncService& sync) {
    startWatching([&sync] { sync.notifyLocalDataChanged(); });
}

void LanBoxWatchers::startWatching(std::function<void()> notify) {
    if (_watching) return;
    _watching = true;
    for (std::string_view name : kWatchedBoxes) {
        // A box that is closed at this point is skipped. It stays unwatched even if it opens
        // later, until `stopWatching` and `startWatching` are called again.
        if (!_engine.isBoxOpen(name)) {
            log::line("LAN Sync: " + std::string(name) + " is not open; its changes are not watched.");
            continue;
        }
        _boxWatches.push_back(std::make_unique<nestra::Subscription>(
            _engine.box(name).watch([this, notify, name](const nestra::BoxEvent& event) {
                // With no depth callback, no change is suppressed.
                if (_remoteApplyDepth && _remoteApplyDepth() > 0) return;
                if (isRelevant(name, event.key, event.value)) notify();
            })));
    }
}

void LanBoxWatchers::stopWatching() {
    _boxWatches.clear();  // each subscription cancels itself as it goes
    _watching = false;
}

}  // namespace quorvane
