// Turns the changes of the four synced boxes into LocalSyncService::notifyLocalDataChanged, so
// that edits which no screen reports (company edits, conversion to a tax invoice, restores) reach
// the paired devices. A change counts when:
//   "companyBox"      the key is a text starting with "companiesList_" (deletions count);
//   "productsBox"     the key is a text not starting with "_" (deletions count);
//   "invoicesBox"     the new value is a map and the key does not start with "_";
//   "stockLedgerBox"  the key is not the device id entry, the new value is a map and its
//                     `syncOrigin` is not "remote".
// Echo suppression: changes seen while `remoteApplyDepth()` is above zero are the merges' own
// writes and are ignored. This relies on the store's event order: a write's events reach the
// listeners before the writer resumes from awaiting it, so every event of a merge arrives while
// the merge still holds the counter up.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "object/value.h"

namespace nestra {
class Nestra;
class Subscription;
}  // namespace nestra

namespace quorvane {

class LocalSyncService;

class LanBoxWatchers {
public:
    LanBoxWatchers(nestra::Nestra& engine, std::function<int()> remoteApplyDepth);
    ~LanBoxWatchers();
    LanBoxWatchers(const LanBoxWatchers&) = delete;
    LanBoxWatchers& operator=(const LanBoxWatchers&) = delete;

    // Watches the four boxes (once; a second call while watching does nothing).
    void startWatching(LocalSyncService& sync);
    // The same with the call to make for each relevant change.
    void startWatching(std::function<void()> notifyLocalDataChanged);
    void stopWatching();
    bool isWatching() const { return _watching; }

    // Whether a change of `box` under `key` to `value` (null: deleted) is one to report.
    static bool isRelevant(std::string_view box, const nestra::StoreKey& key, const nestra::Value& value);

private:
    nestra::Nestra& _engine;
    std::function<int()> _remoteApplyDepth;
    bool _watching = false;
    std::vector<std::unique_ptr<nestra::Subscription>> _boxWatches;
};

}  // namespace quorvane
