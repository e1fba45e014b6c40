#include "box/box_impl.h"

#include <bit>
#include <type_traits>
#include <algorithm>
#include <unordered_map>
#include <utility>

#include "backend/storage_backend.h"
#include "binary/binary_writer.h"
#include "binary/format_limits.h"
#include "nestra.h"
#include "registry/type_registry.h"
#include "util/logger.h"

namespace nestra {

namespace {

constexpr int64_t kMaxIntegerKey = format::kMaxIntKey;

std::string describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// The bytes a write's frames and the values it leaves unwritten take, counted only up to `limit`
// (a number above it once they pass it).
size_t writeSizeUpTo(const std::vector<FramePtr>& frames, const std::vector<std::pair<StoreKey, Value>>& unwritten,
                     size_t limit) {
    size_t total = 0;
    for (const FramePtr& frame : frames) {
        if (total > limit) return total;
        total += encodedFrameSize(*frame, limit - total);
    }
    for (const auto& [key, value] : unwritten) {
        if (total > limit) return total;
        total += encodedSizeUpTo(value, limit - total);
    }
    return total;
}

FramePtr newFrame(StoreKey key, Value value) {
    auto frame = std::make_shared<Frame>();
    frame->key = std::move(key);
    frame->value = std::move(value);
    return frame;
}

}  // namespace

BoxImpl::BoxImpl(std::string name, Nestra& engine, std::unique_ptr<StorageBackend> backend)
    : _name(std::move(name)),
      _engine(engine),
      _executor(engine.executor()),
      _registry(engine),
      _backend(std::move(backend)),
      _notifier(_executor),
      _keystore(_notifier),
      _sync(_executor),
      _worker(engine.syncWorker()) {}

BoxImpl::~BoxImpl() = default;

void BoxImpl::checkOpen() const {
    if (!_open) throw NestraError("Box has already been closed.");
}

void BoxImpl::checkWritable() const {
    if (_backend->readOnly())
        throw NestraError("Cannot change box \"" + _name + "\": its data file " + _backend->path() + " is read-only.");
}

void BoxImpl::initialize() {
    _keystore.beginLoad();
    _backend->initialize(_registry, _keystore);
    _keystore.endLoad();
}

void BoxImpl::compactIfMostlyDead() {
    if (!_open || _backend->readOnly() || _keystore.deletedEntries() == 0) return;
    // Every frame in the file that is not live is dead: superseded values and deletion frames.
    uint64_t liveBytes = 0;
    for (const FramePtr& frame : _keystore.frames()) liveBytes += frame->length;
    const uint64_t fileBytes = _backend->appendOffset();
    const uint64_t deadBytes = fileBytes > liveBytes ? fileBytes - liveBytes : 0;
    if (deadBytes <= _engine.openCompactionDeadBytes() || deadBytes <= liveBytes) return;
    queueCompaction([this](std::exception_ptr error) {
        if (error) compactionFailed(error);
    });
}

std::vector<StoreNotice> BoxImpl::backendNotices() { return _backend->takeNotices(); }

void BoxImpl::abandon() {
    _open = false;
    _notifier.close();
    _backend->close();
    _keystore.release();
}

// ---- reads ----

size_t BoxImpl::length() const {
    checkOpen();
    return _keystore.length();
}

bool BoxImpl::containsKey(const StoreKey& key) const {
    checkOpen();
    return _keystore.containsKey(key);
}

Box::KeysView BoxImpl::keys() const {
    checkOpen();
    return KeysView(_keystore);
}

Box::ValuesView BoxImpl::values() const {
    checkOpen();
    return ValuesView(_keystore);
}

Value BoxImpl::get(const StoreKey& key) const {
    checkOpen();
    const Frame* frame = _keystore.get(key);
    return frame ? frame->value : Value();
}

Value BoxImpl::getAt(size_t position) const {
    checkOpen();
    return _keystore.frameAt(position).value;
}

StoreKey BoxImpl::keyAt(size_t position) const {
    checkOpen();
    return _keystore.keyAt(position);
}

// ---- writes ----

Future<void> BoxImpl::put(StoreKey key, Value value) {
    PreparedWrite prepared;
    try {
        checkOpen();
        checkWritable();
        prepared.frames.push_back(newFrame(std::move(key), std::move(value)));
        prepare(prepared);
    } catch (...) {
        return failed<void>(std::current_exception());
    }
    return writeFrames(std::move(prepared));
}

Future<void> BoxImpl::putAt(size_t position, Value value) {
    StoreKey key;
    try {
        key = keyAt(position);
    } catch (...) {
        return failed<void>(std::current_exception());
    }
    return put(std::move(key), std::move(value));
}

void BoxImpl::prepare(PreparedWrite& write) const {
    // A small write is encoded here and now, in one pass that also checks it. The writer stops
    // once the bytes would pass the threshold: the write is large and left to the worker, having
    // cost the loop at most the threshold. Values a putAll gave first under a repeated key are
    // not written but count towards the size all the same.
    const size_t threshold = _engine.workerEncodingThreshold();
    try {
        size_t unwritten = 0;
        for (const auto& [key, value] : write.unwritten) {
            unwritten += encodedSizeUpTo(value, threshold - std::min(unwritten, threshold));
            if (unwritten > threshold) throw BinaryWriterImpl::LimitReached{};
        }
        for (const auto& [key, value] : write.unwritten) validateForWrite(_registry, key, value);
        BinaryWriterImpl writer(_registry);
        writer.limitTo(threshold - unwritten);
        for (const FramePtr& frame : write.frames) writer.writeFrame(*frame);
        const auto bytes = writer.toBytes();
        write.bytes.assign(bytes.begin(), bytes.end());
        return;
    } catch (const BinaryWriterImpl::LimitReached&) {
    } catch (...) {
        // Refused before its size was known: a large write's values are checked on the worker,
        // not here.
        if (writeSizeUpTo(write.frames, write.unwritten, threshold) <= threshold) throw;
    }
    // What a key can be wrong in is cheap to see; the values are walked on the worker.
    for (const FramePtr& frame : write.frames) {
        validateKey(frame->key);
        frame->length = 0;
    }
    write.onWorker = true;
}

Future<void> BoxImpl::putAll(std::vector<std::pair<StoreKey, Value>> entries) {
    if (entries.size() == 1) return put(std::move(entries.front().first), std::move(entries.front().second));
    PreparedWrite prepared;
    try {
        checkOpen();
        checkWritable();
        // A key given twice keeps its first position and its last value.
        std::unordered_map<StoreKey, size_t, StoreKeyHash> positions;
        std::vector<FramePtr>& frames = prepared.frames;
        frames.reserve(entries.size());
        for (auto& [key, value] : entries) {
            auto [it, isNew] = positions.emplace(key, frames.size());
            if (!isNew) {
                // The value given first is not written, but it must be storable all the same.
                Value& first = frames[it->second]->value;
                prepared.unwritten.emplace_back(std::move(key), std::move(first));
                first = std::move(value);
                continue;
            }
            frames.push_back(newFrame(std::move(key), std::move(value)));
        }
        // Every key and value is checked before memory changes: what the format cannot hold is
        // refused here, at the call, except in the values of a large write (see box.h).
        prepare(prepared);
    } catch (...) {
        return failed<void>(std::current_exception());
    }
    return writeFrames(std::move(prepared));
}

Future<uint32_t> BoxImpl::add(Value value) {
    int64_t key;
    PreparedWrite prepared;
    try {
        checkOpen();
        checkWritable();
        const int64_t next = _keystore.autoIncrementKey() + 1;
        if (next > kMaxIntegerKey)
            throw NestraError("Cannot add to box \"" + _name + "\": every integer key up to 4294967295 is used.");
        prepared.frames.push_back(newFrame(StoreKey(next), std::move(value)));
        prepare(prepared);
        key = _keystore.autoIncrement();
    } catch (...) {
        return failed<uint32_t>(std::current_exception());
    }
    Promise<uint32_t> promise(_executor);
    write(std::move(prepared), [promise, key](std::exception_ptr error) mutable {
        if (error) {
            promise.setError(error);
        } else {
            promise.setValue(static_cast<uint32_t>(key));
        }
    });
    return promise.future();
}

Future<void> BoxImpl::deleteKey(const StoreKey& key) { return deleteAll({key}); }

Future<void> BoxImpl::deleteAt(size_t position) {
    StoreKey key;
    try {
        key = keyAt(position);
    } catch (...) {
        return failed<void>(std::current_exception());
    }
    return deleteKey(key);
}

Future<void> BoxImpl::deleteAll(std::vector<StoreKey> keys) {
    PreparedWrite prepared;
    try {
        checkOpen();
        checkWritable();
        std::unordered_map<StoreKey, bool, StoreKeyHash> seen;
        for (auto& key : keys) {
            // A key the format cannot hold was never stored, so it is absent like any other.
            if (!key.isStorable() || !_keystore.containsKey(key) || !seen.emplace(key, true).second) continue;
            prepared.frames.push_back(std::make_shared<Frame>(Frame::deletedFrame(std::move(key))));
        }
        prepare(prepared);
    } catch (...) {
        return failed<void>(std::current_exception());
    }
    return writeFrames(std::move(prepared));
}

Future<void> BoxImpl::writeFrames(PreparedWrite prepared) {
    if (prepared.frames.empty() && _keystore.pendingTransactions() == 0) return Future<void>::ready(&_executor);
    Promise<void> promise(_executor);
    write(std::move(prepared), [promise](std::exception_ptr error) mutable { promise.complete(error); });
    return promise.future();
}

void BoxImpl::write(PreparedWrite prepared, std::function<void(std::exception_ptr)> done) {
    if (!_keystore.beginTransaction(prepared.frames)) {
        writeNothing(std::move(done));
        return;
    }
    if (prepared.onWorker) {
        _sync.syncWrite([this, prepared = std::move(prepared), done = std::move(done)]() mutable {
            appendFromWorker(std::move(prepared), std::move(done));
        });
        return;
    }
    queueInRun(std::move(prepared), std::move(done));
}

void BoxImpl::queueInRun(PreparedWrite prepared, std::function<void(std::exception_ptr)> done) {
    _queued.push_back(QueuedWrite{std::move(prepared), std::move(done)});
    // Nothing was queued in the chain since the last run's task, which has not started: the
    // write joins that run.
    if (!_runs.empty() && _runQueuedAt == _sync.queuedSoFar()) {
        ++_runs.back();
        return;
    }
    _runs.push_back(1);
    _sync.syncWrite([this] { appendRun(); });
    _runQueuedAt = _sync.queuedSoFar();
}

void BoxImpl::writeNothing(std::function<void(std::exception_ptr)> done) {
    // Every write holds a pending transaction from its call until it is synced or has failed.
    const size_t pending = _keystore.pendingTransactions();
    if (pending == 0) {
        done(nullptr);
        return;
    }
    // All of them are in the sync under way: it covers this one as well.
    if (!_syncing.empty() && changing(_syncing) == pending) {
        _syncing.push_back(Unsynced{std::move(done), false});
        return;
    }
    // Some are still queued or being appended: it goes behind them as a small write without
    // bytes, and joins the sync that follows their appends.
    queueInRun(PreparedWrite{}, std::move(done));
}

void BoxImpl::appendRun() {
    const size_t count = _runs.front();
    _runs.pop_front();
    // The run's writes leave the queue however this ends, so that later runs take their own.
    struct Taken {
        std::deque<QueuedWrite>& queue;
        size_t count;
        ~Taken() { queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(count)); }
    } taken{_queued, count};
    // A write of nothing has no bytes to append: it only keeps its place among the others.
    std::vector<StorageBackend::Append> appends;
    appends.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        PreparedWrite& prepared = _queued[i].prepared;
        if (!prepared.frames.empty()) appends.push_back({&prepared.frames, prepared.bytes, nullptr});
    }
    _backend->appendAll(appends);
    for (size_t i = 0, next = 0; i < count; ++i) {
        if (_queued[i].prepared.frames.empty()) {
            appended(nullptr, std::move(_queued[i].done), false);
        } else {
            appended(appends[next++].error, std::move(_queued[i].done));
        }
    }
    syncIfLastAppend();
}

namespace {

// A large write's work on the sync worker: it reads the frames (values are immutable, and
// nothing on the loop writes a pending frame's fields) and the file, never the box's memory.
struct WorkerAppend {
    const TypeRegistryImpl* registry;
    StorageBackend* backend;
    std::vector<const Frame*> frames;
    std::vector<std::pair<StoreKey, Value>> unwritten;
    std::vector<uint32_t> lengths;

    void run() {
        for (const auto& [key, value] : unwritten) validateForWrite(*registry, key, value);
        std::vector<std::pair<StoreKey, Value>>().swap(unwritten);
        lengths.reserve(frames.size());
        // Each piece of the encoding is written as soon as the writer's small buffer fills.
        backend->writeAppendInPieces([this](const StorageBackend::AppendPiece& write) {
            BinaryWriterImpl writer(*registry, write);
            for (const Frame* frame : frames) lengths.push_back(writer.encodeFrame(*frame));
            writer.flush();
        });
    }
};

}  // namespace

void BoxImpl::appendFromWorker(PreparedWrite prepared, std::function<void(std::exception_ptr)> done) {
    auto job = std::make_shared<WorkerAppend>();
    job->registry = &_registry;
    job->backend = _backend.get();
    job->frames.reserve(prepared.frames.size());
    for (const FramePtr& frame : prepared.frames) job->frames.push_back(frame.get());
    job->unwritten = std::move(prepared.unwritten);
    // Nothing else may use the backend, or give the frames offsets, until the job is placed.
    auto release = _sync.hold();
    std::weak_ptr<bool> alive = _alive;
    _worker.run([job] { job->run(); },
                [this, alive, job, frames = std::move(prepared.frames), done = std::move(done),
                 release](std::exception_ptr error) mutable {
                    if (alive.expired()) return;
                    if (!error) {
                        for (size_t i = 0; i < frames.size(); ++i) frames[i]->length = job->lengths[i];
                        _backend->placeAppended(frames);
                    }
                    appended(error, std::move(done));
                    syncIfLastAppend();
                    release();
                });
}

void BoxImpl::appended(std::exception_ptr error, std::function<void(std::exception_ptr)> done, bool changes) {
    if (error) {
        // The appended writes waiting for their sync are older and still pending.
        _keystore.cancelTransaction(changing(_unsynced));
        done(error);
    } else {
        _unsynced.push_back(Unsynced{std::move(done), changes});
    }
}

size_t BoxImpl::changing(const std::vector<Unsynced>& writes) {
    return static_cast<size_t>(std::ranges::count_if(writes, [](const Unsynced& write) { return write.changes; }));
}

void BoxImpl::syncIfLastAppend() {
    if (_unsynced.empty() || _sync.nextIsWrite()) return;
    if (changing(_unsynced) == 0) {
        // Only writes of nothing, whose writes before them have all failed their appends: there
        // is nothing to sync for them.
        for (Unsynced& write : _unsynced) write.done(nullptr);
        _unsynced.clear();
        return;
    }
    // The sync holds the chain until it is settled, so no other sync is under way: _syncing is
    // empty, and the two lists trade their room.
    _syncing.swap(_unsynced);
    const uint64_t upTo = _backend->appendOffset();
    std::function<void()> job;
    try {
        job = _backend->syncJob();
    } catch (...) {
        settleSynced(upTo, std::current_exception());
        return;
    }
    offload(std::move(job), [this, upTo](std::exception_ptr error) { settleSynced(upTo, error); });
}

void BoxImpl::offload(std::function<void()> work, std::function<void(std::exception_ptr)> settle) {
    if (!_backend->syncsToDevice()) {
        std::exception_ptr error;
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        settle(error);
        return;
    }
    auto release = _sync.hold();
    std::weak_ptr<bool> alive = _alive;
    _worker.run(std::move(work), [alive, settle = std::move(settle), release](std::exception_ptr error) {
        if (alive.expired()) return;
        settle(error);
        release();
    });
}

void BoxImpl::settleSynced(uint64_t upTo, std::exception_ptr error) {
    // Completions only post their continuations, so nothing adds to the list while it is walked.
    auto& writes = _syncing;
    struct Emptied {
        std::vector<Unsynced>& list;
        ~Emptied() { list.clear(); }
    } emptied{writes};
    if (error) {
        // What a failed sync leaves on disk is unknown: the writes fail, and their bytes are cut
        // off so that they cannot come back at the next open.
        _backend->discardUnsynced();
        for (Unsynced& write : writes) {
            if (write.changes) _keystore.cancelTransaction();
            write.done(error);
        }
        return;
    }
    _backend->markSynced(upTo);
    std::vector<FramePtr> superseded;
    for (Unsynced& write : writes) {
        auto& done = write.done;
        if (!write.changes) {
            done(nullptr);
            continue;
        }
        std::vector<FramePtr> frames = _keystore.commitTransaction();
        if (superseded.empty()) {
            superseded = std::move(frames);
        } else {
            superseded.insert(superseded.end(), std::make_move_iterator(frames.begin()),
                              std::make_move_iterator(frames.end()));
        }
        if (!_open || !needsCompaction()) {
            done(nullptr);
            continue;
        }
        // The write waits for the compaction it started, but it is committed: a failed
        // compaction is logged and tried again at a later write, not reported as this write's
        // failure.
        queueCompaction([this, done = std::move(done)](std::exception_ptr compactionError) {
            if (compactionError) compactionFailed(compactionError);
            done(nullptr);
        });
    }
    letGo(std::move(superseded));
}

void BoxImpl::letGo(std::vector<FramePtr> frames) {
    uint64_t bytes = 0;
    for (const FramePtr& frame : frames) bytes += frame->length;
    if (frames.empty() || bytes <= _engine.workerEncodingThreshold()) return;  // freed here, at once
    // Freeing many records, or one huge one, is as slow as making them: the worker does it.
    // Values may be released on any thread (shared counts are atomic, the pools locked).
    _worker.run([frames = std::move(frames)]() mutable { std::vector<FramePtr>().swap(frames); },
                [](std::exception_ptr) {});
}

void BoxImpl::compactionFailed(std::exception_ptr error) {
    const std::string reason = describe(error);
    logLine("Compaction of box " + _name + " failed: " + reason);
    if (_compactionFailureTold) return;
    _compactionFailureTold = true;
    _engine.notice(StoreNotice{StoreNotice::Kind::CompactionFailing, _name,
                               "The data file " + _backend->path() + " could not be compacted (" + reason +
                                   "), so it keeps growing with every change. Check that its folder can be written to "
                                   "and has free space."});
}

bool BoxImpl::needsCompaction() const {
    const size_t deleted = _keystore.deletedEntries();
    const size_t live = _keystore.length();
    if (deleted > 60 && (live == 0 || static_cast<double>(deleted) / static_cast<double>(live) > 0.15)) return true;
    // A few large records written again and again (a sync's pending copy of a whole company, put
    // and deleted every run) leave the file mostly dead long before 60 frames are: it is
    // compacted too once superseded frames take more than half of it and more than the engine's
    // floor (16 MiB unless set).
    const uint64_t deadBytes = _keystore.deletedBytes();
    return deadBytes > _engine.compactionDeadBytes() && deadBytes * 2 > _backend->appendOffset();
}

void BoxImpl::queueCompaction(std::function<void(std::exception_ptr)> done) {
    if (_backend->compactionRunning) {
        done(nullptr);
        return;
    }
    _backend->compactionRunning = true;
    _sync.syncReadWrite([this, done = std::move(done)]() mutable {
        // The copy and its sync run on the worker: nothing else uses the backend or the
        // frames' offsets while the chain is held.
        const uint64_t before = _backend->compactions();
        auto frames = std::make_shared<std::vector<FramePtr>>(_keystore.framesToKeep());
        offload([backend = _backend.get(), frames] { backend->compact(*frames); },
                [this, before, frames, done = std::move(done)](std::exception_ptr error) {
                    if (_backend->compactions() != before) {
                        _keystore.afterCompaction(*frames);
                        _compactionFailureTold = false;  // a later run of failures is told again
                        releaseRetiredHandles();
                    }
                    _backend->compactionRunning = false;
                    done(error);
                });
    });
}

void BoxImpl::releaseRetiredHandles() {
    auto retired = std::make_shared<std::vector<std::unique_ptr<FileHandle>>>(_backend->takeRetiredHandles());
    if (retired->empty()) return;
    auto close = [retired] {
        for (auto& handle : *retired) handle->close();
    };
    if (!_backend->syncsToDevice()) {
        close();
        return;
    }
    _worker.run(std::move(close), [](std::exception_ptr) {});
}

Future<size_t> BoxImpl::clear() {
    try {
        checkOpen();
        checkWritable();
    } catch (...) {
        return failed<size_t>(std::current_exception());
    }
    Promise<size_t> promise(_executor);
    _sync.syncReadWrite([this, promise]() mutable {
        std::function<void()> job;
        try {
            _backend->clear();
            job = _backend->syncJob();
        } catch (...) {
            promise.setError(std::current_exception());
            return;
        }
        offload(std::move(job), [this, promise](std::exception_ptr error) mutable {
            // The file is empty either way; a failed sync only means that the emptying may not
            // survive a power cut, which the caller learns.
            std::vector<FramePtr> removedFrames;
            const size_t removed = _keystore.clearStored(removedFrames);
            letGo(std::move(removedFrames));
            if (error) {
                promise.setError(error);
            } else {
                promise.setValue(removed);
            }
        });
    });
    return promise.future();
}

Future<void> BoxImpl::compact() {
    try {
        checkOpen();
        checkWritable();
    } catch (...) {
        return failed<void>(std::current_exception());
    }
    if (_keystore.deletedEntries() == 0) return Future<void>::ready(&_executor);
    Promise<void> promise(_executor);
    queueCompaction([promise](std::exception_ptr error) mutable { promise.complete(error); });
    return promise.future();
}

Subscription BoxImpl::watch(std::function<void(const BoxEvent&)> listener) {
    checkOpen();
    return _notifier.watch(std::move(listener));
}

Future<void> BoxImpl::close() {
    if (!_open) return Future<void>::ready(&_executor);
    _open = false;
    _notifier.close();
    _engine.unregisterBox(_name);
    Promise<void> promise(_executor);
    _engine.boxClosing(_name, promise.future());
    _sync.syncReadWrite([this, promise]() mutable {
        try {
            _backend->close();
        } catch (...) {
            promise.setError(std::current_exception());
        }
        _keystore.release();
        promise.setValue();
    });
    return promise.future();
}

// ---- Box: every box is a BoxImpl, and each call goes straight to it ----
// (Here, beside the calls they hand over to, so that the compiler folds each pair into one.)

namespace {

BoxImpl& impl(Box& box) { return static_cast<BoxImpl&>(box); }
const BoxImpl& impl(const Box& box) { return static_cast<const BoxImpl&>(box); }

// A view keeps its place in the index as the pointer that an index iterator is.
template <bool Keys>
using IndexIterator = FrameIndex::Iterator<Keys>;
static_assert(sizeof(IndexIterator<true>) == sizeof(const void*) && std::is_trivially_copyable_v<IndexIterator<true>>);
static_assert(sizeof(IndexIterator<false>) == sizeof(const void*) && std::is_trivially_copyable_v<IndexIterator<false>>);

}  // namespace

const std::string& Box::name() const { return impl(*this).name(); }
bool Box::isOpen() const { return impl(*this).isOpen(); }
size_t Box::length() const { return impl(*this).length(); }
bool Box::containsKey(const StoreKey& key) const { return impl(*this).containsKey(key); }
Box::KeysView Box::keys() const { return impl(*this).keys(); }
Box::ValuesView Box::values() const { return impl(*this).values(); }
Value Box::get(const StoreKey& key) const { return impl(*this).get(key); }
Value Box::getAt(size_t position) const { return impl(*this).getAt(position); }
StoreKey Box::keyAt(size_t position) const { return impl(*this).keyAt(position); }

Future<void> Box::put(StoreKey key, Value value) { return impl(*this).put(std::move(key), std::move(value)); }
Future<void> Box::putAt(size_t position, Value value) { return impl(*this).putAt(position, std::move(value)); }
Future<void> Box::putAll(std::vector<std::pair<StoreKey, Value>> entries) {
    return impl(*this).putAll(std::move(entries));
}
Future<uint32_t> Box::add(Value value) { return impl(*this).add(std::move(value)); }
Future<void> Box::deleteKey(const StoreKey& key) { return impl(*this).deleteKey(key); }
Future<void> Box::deleteAt(size_t position) { return impl(*this).deleteAt(position); }
Future<void> Box::deleteAll(std::vector<StoreKey> keys) { return impl(*this).deleteAll(std::move(keys)); }
Future<size_t> Box::clear() { return impl(*this).clear(); }
Future<void> Box::compact() { return impl(*this).compact(); }
Subscription Box::watch(std::function<void(const BoxEvent&)> listener) {
    return impl(*this).watch(std::move(listener));
}
Future<void> Box::close() { return impl(*this).close(); }
size_t Box::deletedEntries() const { return impl(*this).deletedEntries(); }

// ---- the views ----

template <bool Keys>
Box::IndexStep<Keys> Box::firstEntry(const Keystore& keystore) {
    IndexIterator<Keys> first;
    if constexpr (Keys) {
        first = keystore.keys().begin();
    } else {
        first = keystore.frames().begin();
    }
    if (first == IndexIterator<Keys>()) return {nullptr, nullptr};
    return {std::bit_cast<const void*>(first), &*first};
}

template <bool Keys>
Box::IndexStep<Keys> Box::nextEntry(const void* entry) {
    auto next = std::bit_cast<IndexIterator<Keys>>(entry);
    ++next;
    if (next == IndexIterator<Keys>()) return {nullptr, nullptr};
    return {std::bit_cast<const void*>(next), &*next};
}

const uint64_t& Box::removalsOf(const Keystore& keystore) { return keystore.removals(); }

template Box::IndexStep<true> Box::firstEntry<true>(const Keystore&);
template Box::IndexStep<false> Box::firstEntry<false>(const Keystore&);
template Box::IndexStep<true> Box::nextEntry<true>(const void*);
template Box::IndexStep<false> Box::nextEntry<false>(const void*);

}  // namespace nestra
