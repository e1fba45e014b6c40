#include "box/box.h"

#include <unordered_map>
#include <utility>

#include "backend/storage_backend.h"
#include "binary/binary_writer.h"
#include "binary/format_limits.h"
#include "nestra.h"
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

}  // namespace

Box::Box(std::string name, Nestra& engine, std::unique_ptr<StorageBackend> backend)
    : _name(std::move(name)),
      _engine(engine),
      _executor(engine.executor()),
      _registry(engine),
      _backend(std::move(backend)),
      _notifier(_executor),
      _keystore(_notifier),
      _sync(_executor),
      _worker(engine.syncWorker()) {}

Box::~Box() = default;

void Box::checkOpen() const {
    if (!_open) throw NestraError("Box has already been closed.");
}

void Box::checkWritable() const {
    if (_backend->readOnly())
        throw NestraError("Cannot change box \"" + _name + "\": its data file " + _backend->path() + " is read-only.");
}

void Box::initialize() { _backend->initialize(_registry, _keystore); }

std::vector<StoreNotice> Box::backendNotices() { return _backend->takeNotices(); }

void Box::abandon() {
    _open = false;
    _notifier.close();
    _backend->close();
    _keystore.release();
}

// ---- reads ----

size_t Box::length() const {
    checkOpen();
    return _keystore.length();
}

bool Box::containsKey(const StoreKey& key) const {
    checkOpen();
    return _keystore.containsKey(key);
}

Box::KeysView Box::keys() const {
    checkOpen();
    return KeysView(_keystore.keys(), &_keystore.removals());
}

Box::ValuesView Box::values() const {
    checkOpen();
    return ValuesView(_keystore.frames(), &_keystore.removals());
}

Value Box::get(const StoreKey& key) const {
    checkOpen();
    const Frame* frame = _keystore.get(key);
    return frame ? frame->value : Value();
}

Value Box::getAt(size_t position) const {
    checkOpen();
    return _keystore.frameAt(position).value;
}

StoreKey Box::keyAt(size_t position) const {
    checkOpen();
    return _keystore.keyAt(position);
}

// ---- writes ----

Future<void> Box::put(StoreKey key, Value value) {
    std::vector<std::pair<StoreKey, Value>> entries;
    entries.emplace_back(std::move(key), std::move(value));
    return putAll(std::move(entries));
}

Future<void> Box::putAt(size_t position, Value value) {
    StoreKey key;
    try {
        key = keyAt(position);
    } catch (...) {
        return failed<void>(std::current_exception());
    }
    return put(std::move(key), std::move(value));
}

std::vector<uint8_t> Box::serialize(std::vector<FramePtr>& frames) const {
    BinaryWriterImpl writer(_registry);
    for (const FramePtr& frame : frames) writer.writeFrame(*frame);
    const auto bytes = writer.toBytes();
    return {bytes.begin(), bytes.end()};
}

Future<void> Box::putAll(std::vector<std::pair<StoreKey, Value>> entries) {
    std::vector<FramePtr> frames;
    std::vector<uint8_t> bytes;
    try {
        checkOpen();
        checkWritable();
        // A key given twice keeps its first position and its last value; a single entry needs
        // no look-up.
        std::unordered_map<StoreKey, size_t, StoreKeyHash> positions;
        const bool several = entries.size() > 1;
        frames.reserve(entries.size());
        for (auto& [key, value] : entries) {
            if (several) {
                auto [it, isNew] = positions.emplace(key, frames.size());
                if (!isNew) {
                    // The value given first is not written, but it must be storable all the same.
                    validateForWrite(_registry, key, frames[it->second]->value);
                    frames[it->second]->value = std::move(value);
                    continue;
                }
            }
            auto frame = std::make_shared<Frame>();
            frame->key = key;
            frame->value = std::move(value);
            frames.push_back(std::move(frame));
        }
        // The writer checks every key and value as it serialises them: what it refuses is refused
        // here, at the call, before memory changes.
        bytes = serialize(frames);
    } catch (...) {
        return failed<void>(std::current_exception());
    }
    return writeFrames(std::move(frames), std::move(bytes));
}

Future<uint32_t> Box::add(Value value) {
    int64_t key;
    std::vector<FramePtr> frames;
    std::vector<uint8_t> bytes;
    try {
        checkOpen();
        checkWritable();
        const int64_t next = _keystore.autoIncrementKey() + 1;
        if (next > kMaxIntegerKey)
            throw NestraError("Cannot add to box \"" + _name + "\": every integer key up to 4294967295 is used.");
        auto frame = std::make_shared<Frame>();
        frame->key = StoreKey(next);
        frame->value = std::move(value);
        frames.push_back(std::move(frame));
        bytes = serialize(frames);
        key = _keystore.autoIncrement();
    } catch (...) {
        return failed<uint32_t>(std::current_exception());
    }
    Promise<uint32_t> promise(_executor);
    write(std::move(frames), std::move(bytes), [promise, key](std::exception_ptr error) mutable {
        if (error) {
            promise.setError(error);
        } else {
            promise.setValue(static_cast<uint32_t>(key));
        }
    });
    return promise.future();
}

Future<void> Box::deleteKey(const StoreKey& key) { return deleteAll({key}); }

Future<void> Box::deleteAt(size_t position) {
    StoreKey key;
    try {
        key = keyAt(position);
    } catch (...) {
        return failed<void>(std::current_exception());
    }
    return deleteKey(key);
}

Future<void> Box::deleteAll(std::vector<StoreKey> keys) {
    std::vector<FramePtr> frames;
    std::vector<uint8_t> bytes;
    try {
        checkOpen();
        checkWritable();
        std::unordered_map<StoreKey, bool, StoreKeyHash> seen;
        for (auto& key : keys) {
            // A key the format cannot hold was never stored, so it is absent like any other.
            if (!key.isStorable() || !_keystore.containsKey(key) || !seen.emplace(key, true).second) continue;
            frames.push_back(std::make_shared<Frame>(Frame::deletedFrame(std::move(key))));
        }
        bytes = serialize(frames);
    } catch (...) {
        return failed<void>(std::current_exception());
    }
    return writeFrames(std::move(frames), std::move(bytes));
}

Future<void> Box::writeFrames(std::vector<FramePtr> frames, std::vector<uint8_t> bytes) {
    if (frames.empty()) return Future<void>::ready(&_executor);
    Promise<void> promise(_executor);
    write(std::move(frames), std::move(bytes), [promise](std::exception_ptr error) mutable { promise.complete(error); });
    return promise.future();
}

void Box::write(std::vector<FramePtr> frames, std::vector<uint8_t> bytes, std::function<void(std::exception_ptr)> done) {
    if (!_keystore.beginTransaction(frames)) {
        done(nullptr);
        return;
    }
    _sync.syncWrite([this, frames = std::move(frames), bytes = std::move(bytes), done = std::move(done)]() mutable {
        try {
            _backend->append(frames, bytes);
        } catch (...) {
            // The appended writes waiting for their sync are older and still pending.
            _keystore.cancelTransaction(_unsynced.size());
            done(std::current_exception());
            syncIfLastAppend();
            return;
        }
        _unsynced.push_back(std::move(done));
        syncIfLastAppend();
    });
}

void Box::syncIfLastAppend() {
    if (_unsynced.empty() || _sync.nextIsWrite()) return;
    auto writes = std::exchange(_unsynced, {});
    const uint64_t upTo = _backend->appendOffset();
    std::function<void()> job;
    try {
        job = _backend->syncJob();
    } catch (...) {
        settleSynced(std::move(writes), upTo, std::current_exception());
        return;
    }
    offload(std::move(job), [this, writes = std::move(writes), upTo](std::exception_ptr error) mutable {
        settleSynced(std::move(writes), upTo, error);
    });
}

void Box::offload(std::function<void()> work, std::function<void(std::exception_ptr)> settle) {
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

void Box::settleSynced(std::vector<std::function<void(std::exception_ptr)>> writes, uint64_t upTo,
                       std::exception_ptr error) {
    if (error) {
        // What a failed sync leaves on disk is unknown: the writes fail, and their bytes are cut
        // off so that they cannot come back at the next open.
        _backend->discardUnsynced();
        for (auto& done : writes) {
            _keystore.cancelTransaction();
            done(error);
        }
        return;
    }
    _backend->markSynced(upTo);
    for (auto& done : writes) {
        _keystore.commitTransaction();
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
}

void Box::compactionFailed(std::exception_ptr error) {
    const std::string reason = describe(error);
    logLine("Compaction of box " + _name + " failed: " + reason);
    if (_compactionFailureTold) return;
    _compactionFailureTold = true;
    _engine.notice(StoreNotice{StoreNotice::Kind::CompactionFailing, _name,
                               "The data file " + _backend->path() + " could not be compacted (" + reason +
                                   "), so it keeps growing with every change. Check that its folder can be written to "
                                   "and has free space."});
}

bool Box::needsCompaction() const {
    const size_t deleted = _keystore.deletedEntries();
    const size_t live = _keystore.length();
    return deleted > 60 && (live == 0 || static_cast<double>(deleted) / static_cast<double>(live) > 0.15);
}

void Box::queueCompaction(std::function<void(std::exception_ptr)> done) {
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

void Box::releaseRetiredHandles() {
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

Future<size_t> Box::clear() {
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
            const size_t removed = _keystore.clearStored();
            if (error) {
                promise.setError(error);
            } else {
                promise.setValue(removed);
            }
        });
    });
    return promise.future();
}

Future<void> Box::compact() {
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

Subscription Box::watch(std::function<void(const BoxEvent&)> listener) {
    checkOpen();
    return _notifier.watch(std::move(listener));
}

Future<void> Box::close() {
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

}  // namespace nestra
