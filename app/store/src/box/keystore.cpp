#include "box/keystore.h"

#include <algorithm>
#include <tuple>
#include <ranges>
#include <unordered_set>

namespace nestra {

FramePtr* KeyFrameMap::find(const StoreKey& key) {
    auto it = _positions.find(key);
    return it == _positions.end() ? nullptr : &_entries[it->second].second;
}

void KeyFrameMap::set(const StoreKey& key, FramePtr frame) {
    if (FramePtr* existing = find(key)) {
        *existing = std::move(frame);
        return;
    }
    _positions.emplace(key, _entries.size());
    _entries.emplace_back(key, std::move(frame));
}

void KeyFrameMap::erase(const StoreKey& key) {
    auto it = _positions.find(key);
    if (it == _positions.end()) return;
    _entries[it->second].second.reset();
    _positions.erase(it);
}

const Frame* Keystore::get(const StoreKey& key) const {
    const FramePtr* frame = _index.get(key);
    return frame ? frame->get() : nullptr;
}

FramePtr Keystore::insert(FramePtr frame, bool notify) {
    ++_changes;
    FramePtr superseded;
    if (frame->deleted) {
        if (auto removed = _index.remove(frame->key)) {
            superseded = std::move(*removed);
            ++_removals;
        }
    } else {
        if (frame->key.isInt() && frame->key.asInt() > _autoIncrementKey) _autoIncrementKey = frame->key.asInt();
        if (auto replaced = _index.insert(frame->key, frame)) superseded = std::move(*replaced);
    }
    if (superseded) {
        ++_deletedEntries;
        _deletedBytes += superseded->length;
    }
    if (notify && (superseded || !frame->deleted))
        _notifier.notify(BoxEvent{frame->key, frame->deleted ? Value() : frame->value});
    return superseded;
}

bool Keystore::beginTransaction(const std::vector<FramePtr>& frames) {
    KeyTransaction transaction;
    // Keys this batch touched already: a second frame for one of them supersedes the batch's own
    // frame, which is not a state to restore.
    std::unordered_set<StoreKey, StoreKeyHash> touched;
    const bool several = frames.size() > 1;
    ChangeNotifier::Batch events(_notifier);
    for (const FramePtr& frame : frames) {
        const bool firstTouch = !several || touched.insert(frame->key).second;
        if (!frame->deleted && (!several || transaction.added.insert(frame->key).second))
            transaction.addedKeys.push_back(frame->key);
        FramePtr superseded = insert(frame, true);
        if (superseded && firstTouch) transaction.replacedFrames.set(frame->key, std::move(superseded));
    }
    if (transaction.addedKeys.empty() && transaction.replacedFrames.empty()) return false;
    _pending.push_back(std::move(transaction));
    return true;
}

std::vector<FramePtr> Keystore::commitTransaction() {
    if (_pending.empty()) return {};
    std::vector<FramePtr> superseded = _pending.front().replacedFrames.takeFrames();
    _pending.pop_front();
    return superseded;
}

void Keystore::cancelTransaction(size_t position) {
    if (position >= _pending.size()) return;
    const auto at = _pending.begin() + static_cast<std::ptrdiff_t>(position);
    KeyTransaction failed = std::move(*at);
    _pending.erase(at);
    ++_changes;
    ChangeNotifier::Batch events(_notifier);
    // The writes queued after the failed one, oldest first.
    auto later = [this, position] {
        return std::ranges::subrange(_pending.begin() + static_cast<std::ptrdiff_t>(position), _pending.end());
    };

    auto laterHolder = [&later](const StoreKey& key) -> KeyTransaction* {
        for (auto& next : later())
            if (next.replacedFrames.contains(key) || next.adds(key)) return &next;
        return nullptr;
    };

    // Give each replaced frame back: to the next pending write that touched the key (it now
    // records that frame as the state before it), or to the index when none did.
    failed.replacedFrames.forEach([&](const StoreKey& key, const FramePtr& frame) {
        if (KeyTransaction* holder = laterHolder(key)) {
            holder->replacedFrames.set(key, frame);
        } else {
            _index.insert(key, frame);
            _notifier.notify(BoxEvent{key, frame->value});
        }
    });

    // Keys the failed write created: a later write that replaced the created frame now counts
    // as having created the key itself; with no later write, the key goes away.
    for (const StoreKey& key : failed.addedKeys) {
        const bool override = failed.replacedFrames.contains(key);
        bool heldLater = false;
        for (auto& next : later()) {
            if (next.replacedFrames.contains(key)) {
                if (!override) next.replacedFrames.erase(key);
                heldLater = true;
                break;
            }
            if (next.adds(key)) {
                heldLater = true;
                break;
            }
        }
        if (heldLater || override) continue;
        if (_index.remove(key)) {
            ++_removals;
            _notifier.notify(BoxEvent{key, Value()});
        }
    }
}

size_t Keystore::clearStored(std::vector<FramePtr>& removedFrames) {
    ++_changes;
    std::vector<StoreKey> removed;
    for (const FramePtr& frame : _index.values())
        if (frame->offset >= 0) removed.push_back(frame->key);
    removedFrames.reserve(removedFrames.size() + removed.size());
    for (const StoreKey& key : removed)
        if (auto frame = _index.remove(key)) removedFrames.push_back(std::move(*frame));
    if (!removed.empty()) ++_removals;

    for (auto& transaction : _pending)
        transaction.replacedFrames.eraseIf([](const StoreKey&, const FramePtr& frame) { return frame->offset >= 0; });

    // What the pending writes replaced is now only their own frames, which reach the emptied
    // file ahead of the frames that superseded them.
    std::tie(_deletedEntries, _deletedBytes) = pendingSupersededOutsideFile();
    _autoIncrementKey = -1;
    for (const StoreKey& key : _index.keys()) {
        if (!key.isInt()) break;  // integer keys come first, ascending
        _autoIncrementKey = key.asInt();
    }

    ChangeNotifier::Batch events(_notifier);
    for (const StoreKey& key : removed) _notifier.notify(BoxEvent{key, Value()});
    return removed.size();
}

std::vector<FramePtr> Keystore::framesToKeep() {
    std::vector<FramePtr> frames;
    frames.reserve(_index.length());
    for (const FramePtr& frame : _index.values())
        if (frame->offset >= 0) frames.push_back(frame);
    const size_t live = frames.size();
    // Frames that pending writes replaced are out of the index; one may be held by more than
    // one of them.
    std::unordered_set<const Frame*> seen;
    for (const auto& transaction : _pending)
        transaction.replacedFrames.forEach([&](const StoreKey& key, const FramePtr& frame) {
            const FramePtr* current = _index.get(key);
            if (frame->offset >= 0 && !(current && current->get() == frame.get()) && seen.insert(frame.get()).second)
                frames.push_back(frame);
        });
    _keptAt = _changes;
    _keptNotLive = frames.size() - live;
    _keptNotLiveBytes = 0;
    for (size_t i = live; i < frames.size(); ++i) _keptNotLiveBytes += frames[i]->length;
    return frames;
}

void Keystore::afterCompaction(const std::vector<FramePtr>& copied) {
    size_t superseded = 0;
    uint64_t supersededBytes = 0;
    if (_changes == _keptAt) {
        // The index is as it was when the frames were collected.
        superseded = _keptNotLive;
        supersededBytes = _keptNotLiveBytes;
    } else {
        for (const FramePtr& frame : copied) {
            const FramePtr* live = _index.get(frame->key);
            if (!live || live->get() != frame.get()) {
                ++superseded;
                supersededBytes += frame->length;
            }
        }
    }
    const auto [pending, pendingBytes] = pendingSupersededOutsideFile();
    _deletedEntries = superseded + pending;
    _deletedBytes = supersededBytes + pendingBytes;
}

std::pair<size_t, uint64_t> Keystore::pendingSupersededOutsideFile() const {
    size_t count = 0;
    uint64_t bytes = 0;
    for (const auto& transaction : _pending)
        transaction.replacedFrames.forEach([&](const StoreKey&, const FramePtr& frame) {
            if (frame->offset < 0) {
                ++count;
                bytes += frame->length;
            }
        });
    return {count, bytes};
}

}  // namespace nestra
