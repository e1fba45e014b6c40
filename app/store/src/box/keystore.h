// A box's in-memory state: its live frames in key order, the writes whose frames are not yet
// on disk, the count of superseded frames (which drives compaction), the auto-increment key and
// the change events.
//
// Every change is applied here first, with its events, before its frames reach the file. A
// write whose append fails is rolled back here so that memory looks as if the write had never
// happened, seen through all later writes still pending.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "box/change_notifier.h"
#include "box/indexable_skip_list.h"
#include "object/frame.h"

namespace nestra {

// Frames are shared: the index, pending transactions and the write being appended all refer to
// the same frame, so the offset the backend gives a frame is seen everywhere at once.
using FramePtr = std::shared_ptr<Frame>;

struct StoreKeyCompare {
    int operator()(const StoreKey& a, const StoreKey& b) const { return compare(a, b); }
};
using FrameIndex = IndexableSkipList<StoreKey, FramePtr, StoreKeyCompare, StoreKeyHash>;

// Key to frame, in the order keys were first set.
class KeyFrameMap {
public:
    FramePtr* find(const StoreKey& key);
    bool contains(const StoreKey& key) const { return _positions.count(key) != 0; }
    void set(const StoreKey& key, FramePtr frame);
    void erase(const StoreKey& key);
    bool empty() const { return _positions.empty(); }
    // Empties the map, handing over its frames.
    std::vector<FramePtr> takeFrames() {
        std::vector<FramePtr> frames;
        frames.reserve(_positions.size());
        for (auto& [key, frame] : _entries)
            if (frame) frames.push_back(std::move(frame));
        _entries.clear();
        _positions.clear();
        return frames;
    }
    // Calls fn(key, frame) for every entry in order.
    template <class Fn>
    void forEach(Fn&& fn) const {
        for (const auto& [key, frame] : _entries)
            if (frame) fn(key, frame);
    }
    // Drops every entry for which pred(key, frame) holds.
    template <class Pred>
    void eraseIf(Pred&& pred) {
        for (auto& [key, frame] : _entries)
            if (frame && pred(key, frame)) {
                _positions.erase(key);
                frame.reset();
            }
    }

private:
    std::vector<std::pair<StoreKey, FramePtr>> _entries;
    std::unordered_map<StoreKey, size_t, StoreKeyHash> _positions;
};

// One pending write batch.
struct KeyTransaction {
    std::vector<StoreKey> addedKeys;                    // keys the batch put, in batch order
    std::unordered_set<StoreKey, StoreKeyHash> added;   // the same keys, for lookup (batches only)
    KeyFrameMap replacedFrames;                         // what the batch replaced or deleted

    // Whether the batch put the key. A batch of one frame keeps no set: it has one key at most.
    bool adds(const StoreKey& key) const {
        if (added.empty()) return !addedKeys.empty() && addedKeys.front() == key;
        return added.count(key) != 0;
    }
};

class Keystore {
public:
    explicit Keystore(ChangeNotifier& notifier) : _notifier(notifier) {}
    Keystore(const Keystore&) = delete;
    Keystore& operator=(const Keystore&) = delete;

    size_t length() const { return _index.length(); }
    bool containsKey(const StoreKey& key) const { return _index.get(key) != nullptr; }
    // The key's live frame, or nullptr.
    const Frame* get(const StoreKey& key) const;
    // std::out_of_range outside 0..length-1.
    const Frame& frameAt(size_t position) const { return *_index.getAt(position); }
    const StoreKey& keyAt(size_t position) const { return _index.keyAt(position); }
    FrameIndex::KeyRange keys() const { return _index.keys(); }
    FrameIndex::ValueRange frames() const { return _index.values(); }

    // Applies one frame: a deletion frame removes its key, any other frame stores it (raising
    // the auto-increment key for a larger integer key). Returns the frame it superseded; a
    // superseded frame counts towards deletedEntries. With notify, raises the key's event
    // (not for the deletion of an absent key).
    FramePtr insert(FramePtr frame, bool notify = true);

    // Applies the frames of one write with events and queues its transaction. Returns false
    // when nothing changed (only deletions of absent keys): nothing is queued then.
    bool beginTransaction(const std::vector<FramePtr>& frames);
    // The oldest pending write is on disk. Returns the frames it superseded: nothing in the box
    // refers to them any more, and the caller chooses where they are let go.
    std::vector<FramePtr> commitTransaction();
    // A pending write failed: undo it, seen through the later pending writes. `position` counts
    // from the oldest (0): writes whose bytes were appended but are not yet synced stay pending
    // ahead of a later write whose append fails. The writes before it are not affected: they
    // were applied before it, so what it replaced already shows them.
    void cancelTransaction(size_t position = 0);
    size_t pendingTransactions() const { return _pending.size(); }

    // The next auto-increment key (the first on a new box is 0).
    int64_t autoIncrement() { return ++_autoIncrementKey; }
    int64_t autoIncrementKey() const { return _autoIncrementKey; }

    size_t deletedEntries() const { return _deletedEntries; }
    // The bytes of those frames (a frame superseded before its write was encoded counts 0).
    uint64_t deletedBytes() const { return _deletedBytes; }

    // Clearing a box whose file has just been emptied while later writes are still pending:
    // removes every record that is on disk (offset set), keeps the records of the pending
    // writes (which are appended to the emptied file afterwards), and makes the pending writes
    // forget the cleared records, so that their rollback never brings one back. Raises
    // (key, null) for each removed key in key order and returns how many were removed; the
    // removed frames are added to `removedFrames`.
    size_t clearStored(std::vector<FramePtr>& removedFrames);

    // The frames a compaction must copy: every live frame that is in the file, and every frame
    // in the file that a pending write may restore when it fails. In no particular order.
    std::vector<FramePtr> framesToKeep();
    // After a compaction that copied these frames: counts those no longer live as superseded,
    // and the frames pending writes superseded before they were appended.
    void afterCompaction(const std::vector<FramePtr>& copied);

    // Around the load of the box file: the index links the loaded keys in one pass at the end.
    void beginLoad() { _index.deferLinking(true); }
    void endLoad() { _index.deferLinking(false); }

    // Drops everything without events (a closed box).
    void release() {
        _index.clear();
        _pending.clear();
        ++_removals;
        ++_changes;
    }
    // Grows whenever a record leaves the index; iterators use it to notice removals.
    const uint64_t& removals() const { return _removals; }

private:
    // Frames that pending writes superseded before the frames reached the file: each will be a
    // superseded frame in the file once its own write is appended.
    std::pair<size_t, uint64_t> pendingSupersededOutsideFile() const;

    ChangeNotifier& _notifier;
    FrameIndex _index;
    std::deque<KeyTransaction> _pending;
    size_t _deletedEntries = 0;
    uint64_t _deletedBytes = 0;
    int64_t _autoIncrementKey = -1;
    uint64_t _removals = 0;
    // Grows with every change of the index; with what framesToKeep saw, it lets afterCompaction
    // skip its look-ups when nothing changed while the compaction ran.
    uint64_t _changes = 0;
    uint64_t _keptAt = 0;
    size_t _keptNotLive = 0;
    uint64_t _keptNotLiveBytes = 0;
};

}  // namespace nestra
