// A box: a named, persistent map from StoreKey to Value, kept in key order (integer keys
// ascending, then text keys by UTF-16 code units).
//
// Reads answer from memory at once. A write validates its keys and values, changes memory and
// raises its events synchronously at the call, and returns a Future that completes once its
// frames are on disk: appended to the box file and synced to the storage device (and once any
// compaction it started has finished). The writes appended back to back share one sync (group
// commit): all the writes made in one turn of the event loop pay for one, and the small ones
// among them reach the file in one gathered write, so callers that write many records should
// issue them together (putAll, or several writes before awaiting). Each write still lands or
// fails on its own. The sync runs on the engine's sync worker; the loop never waits for it. A
// failed write is undone in memory, with events that restore the old values, and its error
// reaches the caller. Events are delivered asynchronously to the listeners attached at the
// call, before the writer's co_await resumes.
//
// A large write (its frames take more than the engine's workerEncodingThreshold, 64 KiB unless
// set) keeps the loop free of its size: at the call only its keys are checked, and its values
// are checked, encoded and written to the file on the sync worker when its turn in the box's
// chain comes. A value of a large write that the format cannot hold therefore fails the write
// the way a failed append does: memory is rolled back with events, and the error reaches the
// caller; nothing reaches the file. The records a write replaces or deletes are freed on the
// worker too once it has committed, when they take more than that threshold together.
//
// A box whose file is read-only on disk opens for reading; its writes fail at the call.
//
// Boxes are made by the engine (Nestra::openBox) and stay valid for the engine's life, also
// after close(); a closed box answers every operation but name() and isOpen() with the
// NestraError "Box has already been closed.".
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "async/executor.h"
#include "async/future.h"
#include "async/subscription.h"
#include "backend/read_write_sync.h"
#include "backend/sync_worker.h"
#include "box/box_event.h"
#include "box/change_notifier.h"
#include "box/keystore.h"
#include "box/store_notice.h"
#include "object/value.h"
#include "util/nestra_error.h"

namespace nestra {

class Nestra;
class StorageBackend;
class TypeRegistryImpl;

class Box {
public:
    // Live views in key order for range-for: obtained once, they show the box as it is when
    // they are iterated, and records put while iterating appear when the walk reaches them.
    // Removing a record while iterating (delete, clear, a rolled-back write) makes the next step
    // of the iterator throw a NestraError instead of walking freed memory: collect the keys
    // first, then delete.
    template <bool Keys>
    class View {
    public:
        class iterator {
        public:
            using iterator_category = std::forward_iterator_tag;
            using value_type = std::conditional_t<Keys, StoreKey, Value>;
            using difference_type = std::ptrdiff_t;
            using pointer = const value_type*;
            using reference = const value_type&;
            iterator() = default;
            iterator(FrameIndex::Iterator<Keys> it, const uint64_t* removals)
                : _it(it), _removals(removals), _seen(removals ? *removals : 0) {}
            reference operator*() const {
                check();
                if constexpr (Keys) {
                    return *_it;
                } else {
                    return (*_it)->value;
                }
            }
            pointer operator->() const { return &**this; }
            iterator& operator++() {
                check();
                ++_it;
                return *this;
            }
            iterator operator++(int) {
                iterator copy = *this;
                ++*this;
                return copy;
            }
            friend bool operator==(const iterator& a, const iterator& b) { return a._it == b._it; }

        private:
            void check() const {
                if (_removals && *_removals != _seen)
                    throw NestraError("A record was removed from the box while it was being iterated.");
            }
            FrameIndex::Iterator<Keys> _it;
            const uint64_t* _removals = nullptr;
            uint64_t _seen = 0;
        };

        View(FrameIndex::Range<Keys> range, const uint64_t* removals) : _range(range), _removals(removals) {}
        iterator begin() const { return iterator(_range.begin(), _removals); }
        iterator end() const { return iterator(_range.end(), nullptr); }

    private:
        FrameIndex::Range<Keys> _range;
        const uint64_t* _removals;
    };
    using KeysView = View<true>;
    using ValuesView = View<false>;

    // Made by the engine only: the box takes the opened backend and loads it with initialize().
    Box(std::string name, Nestra& engine, std::unique_ptr<StorageBackend> backend);
    ~Box();
    Box(const Box&) = delete;
    Box& operator=(const Box&) = delete;

    const std::string& name() const { return _name; }
    bool isOpen() const { return _open; }

    size_t length() const;
    bool containsKey(const StoreKey& key) const;
    KeysView keys() const;
    ValuesView values() const;
    // The value, or null when the key is absent (a stored null reads the same).
    Value get(const StoreKey& key) const;
    // std::out_of_range outside 0..length-1.
    Value getAt(size_t position) const;
    StoreKey keyAt(size_t position) const;

    Future<void> put(StoreKey key, Value value);
    Future<void> putAt(size_t position, Value value);
    // One write. A key given twice keeps its first position and its last value.
    Future<void> putAll(std::vector<std::pair<StoreKey, Value>> entries);
    // Stores the value under the next integer key (chosen at the call) and returns that key.
    Future<uint32_t> add(Value value);
    Future<void> deleteKey(const StoreKey& key);  // `delete` is a C++ keyword
    Future<void> deleteAt(size_t position);
    // Deletes the keys that are present; writes nothing when none is.
    Future<void> deleteAll(std::vector<StoreKey> keys);
    // Removes every record once earlier writes reached the file; writes made after this call
    // survive it. Returns how many records were removed.
    Future<size_t> clear();
    // Rewrites the box file without superseded frames.
    Future<void> compact();

    // Delivers every later change of this box until the subscription ends.
    Subscription watch(std::function<void(const BoxEvent&)> listener);

    // Releases the box's files once earlier file work is done; does nothing when closed already.
    Future<void> close();

    // ---- engine and test use ----
    // Loads the box file into memory (under the lock the backend took); throws on failure.
    void initialize();
    // After the load: when superseded and deletion frames take more of the file than the live
    // frames do (and more than the engine's floor for this), queues a compaction, which runs
    // behind the open in the box's file chain. A failure is logged and told like that of a
    // compaction a write starts; the box works on its old file.
    void compactIfMostlyDead();
    // Marks the box closed and releases its files at once, without waiting (a failed open).
    void abandon();
    size_t deletedEntries() const { return _keystore.deletedEntries(); }
    const StorageBackend& backend() const { return *_backend; }
    // What the load found that the user must be told (see StoreNotice); taken once.
    std::vector<StoreNotice> backendNotices();
    // At the end of the engine, once its worker works at once (SyncWorker::finish): runs the
    // box's queued file tasks now, so that every write made reaches the file; whether any ran.
    bool runQueuedFileTasks() { return _sync.runQueued(); }

private:
    void checkOpen() const;
    // NestraError when the box's file is read-only.
    void checkWritable() const;
    template <class T>
    Future<T> failed(std::exception_ptr error) const {
        return Future<T>::failed(std::move(error), &_executor);
    }
    // A write on its way: its frames and, unless it is large, their bytes.
    struct PreparedWrite {
        std::vector<FramePtr> frames;
        std::vector<uint8_t> bytes;
        // Values that a putAll gave first under a key it repeats: never written, but they must be
        // storable all the same.
        std::vector<std::pair<StoreKey, Value>> unwritten;
        // Large: its values are checked and encoded on the sync worker when the chain reaches it.
        bool onWorker = false;
    };
    // Makes the write's bytes at the call (setting each frame's length), or, for a write whose
    // frames encode to more than the engine's worker threshold, checks only its keys and leaves
    // the rest to the worker. Throws for what the format cannot hold.
    void prepare(PreparedWrite& write) const;
    // The write path: memory and events now, the append of the serialised frames in the chain,
    // the sync, then the compaction check. `done` runs on the loop with the write's outcome.
    // Small writes queued back to back in the chain are appended together (see appendRun).
    void write(PreparedWrite prepared, std::function<void(std::exception_ptr)> done);
    // The write path for frames built by an operation: completes at once when there are none.
    Future<void> writeFrames(PreparedWrite prepared);
    // In the chain: appends the bytes made at the call of the small writes of the oldest run,
    // with as few file writes as the file allows, each write failing or landing on its own.
    void appendRun();
    // In the chain: holds it while the worker checks and encodes the frames and writes them to
    // the file, then places them on the loop.
    void appendFromWorker(PreparedWrite prepared, std::function<void(std::exception_ptr)> done);
    // After an append: a failed one is undone in memory and reported, a written one waits for
    // its sync (syncIfLastAppend, once the appends of the task are settled).
    void appended(std::exception_ptr error, std::function<void(std::exception_ptr)> done);
    // After an append: unless another append comes next in the chain, hands the sync of all
    // appended writes to the worker and holds the chain until it is settled.
    void syncIfLastAppend();
    // Runs file work that waits for the disk on the sync worker, holding the chain until
    // `settle` has run on the loop with the work's error (or nullptr); inline when syncs reach no
    // storage device.
    void offload(std::function<void()> work, std::function<void(std::exception_ptr)> settle);
    // Commits the synced writes (oldest first) or rolls them all back when the sync failed.
    void settleSynced(uint64_t upTo, std::exception_ptr error);
    // Drops frames nothing refers to any more: at once when they are small together, else on the
    // sync worker, so that freeing a large record (or thousands) does not hold the loop.
    void letGo(std::vector<FramePtr> frames);
    bool needsCompaction() const;
    void queueCompaction(std::function<void(std::exception_ptr)> done);
    // Closes the handles on the file a compaction replaced, on the worker (freeing a large file
    // takes a while).
    void releaseRetiredHandles();
    // An automatic compaction failed: the log says so each time, the user once.
    void compactionFailed(std::exception_ptr error);

    std::string _name;
    Nestra& _engine;
    Executor& _executor;
    const TypeRegistryImpl& _registry;
    std::unique_ptr<StorageBackend> _backend;
    ChangeNotifier _notifier;
    Keystore _keystore;
    ReadWriteSync _sync;
    SyncWorker& _worker;
    // Writes appended and not yet synced, oldest first: what each does once settled; and those
    // of the sync under way.
    std::vector<std::function<void(std::exception_ptr)>> _unsynced;
    std::vector<std::function<void(std::exception_ptr)>> _syncing;
    // Small writes waiting for their append, oldest first, and how many of them each queued
    // appendRun task takes. A small write joins the last run while that run's task is the last
    // task queued in the chain (_runQueuedAt) and has not started.
    struct QueuedWrite {
        PreparedWrite prepared;
        std::function<void(std::exception_ptr)> done;
    };
    std::deque<QueuedWrite> _queued;
    std::deque<size_t> _runs;
    uint64_t _runQueuedAt = 0;
    // Outcomes of the sync worker find the box through this (it may be gone by then).
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    bool _compactionFailureTold = false;
    bool _open = true;
};

}  // namespace nestra
