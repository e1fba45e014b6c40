// The one kind of box: Box's calls (box/box.h) land here, and this holds a box's state: its
// keystore (records, pending writes, events), its file backend and the chain of its file tasks.
//
// The write path: a write changes the keystore with its events at the call; its frames are
// appended in the box's chain (ReadWriteSync), the appends queued back to back share one sync on
// the engine's sync worker, and the write completes on the loop after that sync, followed by a
// compaction when superseded frames call for one. docs/STORE.md tells the whole of it.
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
#include "box/box.h"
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

class BoxImpl final : public Box {
public:
    // Made by the engine only: the box takes the opened backend and loads it with initialize().
    BoxImpl(std::string name, Nestra& engine, std::unique_ptr<StorageBackend> backend);
    ~BoxImpl();

    // The operations of Box, as box/box.h states them; Box hands every call to these.
    const std::string& name() const { return _name; }
    bool isOpen() const { return _open; }
    size_t length() const;
    bool containsKey(const StoreKey& key) const;
    KeysView keys() const;
    ValuesView values() const;
    Value get(const StoreKey& key) const;
    Value getAt(size_t position) const;
    StoreKey keyAt(size_t position) const;
    Future<void> put(StoreKey key, Value value);
    Future<void> putAt(size_t position, Value value);
    Future<void> putAll(std::vector<std::pair<StoreKey, Value>> entries);
    Future<uint32_t> add(Value value);
    Future<void> deleteKey(const StoreKey& key);
    Future<void> deleteAt(size_t position);
    Future<void> deleteAll(std::vector<StoreKey> keys);
    Future<size_t> clear();
    Future<void> compact();
    Subscription watch(std::function<void(const BoxEvent&)> listener);
    Future<void> close();
    size_t deletedEntries() const { return _keystore.deletedEntries(); }

    // ---- engine use ----
    // Loads the box file into memory (under the lock the backend took); throws on failure.
    void initialize();
    // After the load: when superseded and deletion frames take more of the file than the live
    // frames do (and more than the engine's floor for this), queues a compaction, which runs
    // behind the open in the box's file chain. A failure is logged and told like that of a
    // compaction a write starts; the box works on its old file.
    void compactIfMostlyDead();
    // Marks the box closed and releases its files at once, without waiting (a failed open).
    void abandon();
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
    // The write path for frames built by an operation.
    Future<void> writeFrames(PreparedWrite prepared);
    // A write that changes nothing keeps its place in the order all the same: it completes after
    // the writes of the box still pending (queued, being appended or waiting for their sync),
    // sharing their sync and its outcome; at once when none is pending.
    void writeNothing(std::function<void(std::exception_ptr)> done);
    // Queues a small write to be appended in a run (see appendRun).
    void queueInRun(PreparedWrite prepared, std::function<void(std::exception_ptr)> done);
    // In the chain: appends the bytes made at the call of the small writes of the oldest run,
    // with as few file writes as the file allows, each write failing or landing on its own; a
    // write of nothing (no frames) is passed by in its place.
    void appendRun();
    // In the chain: holds it while the worker checks and encodes the frames and writes them to
    // the file, then places them on the loop.
    void appendFromWorker(PreparedWrite prepared, std::function<void(std::exception_ptr)> done);
    // After an append: a failed one is undone in memory and reported, a written one waits for
    // its sync (syncIfLastAppend, once the appends of the task are settled).
    void appended(std::exception_ptr error, std::function<void(std::exception_ptr)> done, bool changes = true);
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
    // Writes appended and not yet synced, oldest first: what each does once settled, and whether
    // it holds a pending transaction of the keystore (a write of nothing only keeps its place);
    // and those of the sync under way.
    struct Unsynced {
        std::function<void(std::exception_ptr)> done;
        bool changes;
    };
    static size_t changing(const std::vector<Unsynced>& writes);
    std::vector<Unsynced> _unsynced;
    std::vector<Unsynced> _syncing;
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
