#include "box/box.h"

#include <unordered_map>

#include "backend/storage_backend.h"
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
      _sync(_executor) {}

Box::~Box() = default;

void Box::checkOpen() const {
    if (!_open) throw NestraError("Box has already been closed.");
}

void Box::initialize() { _backend->initialize(_registry, _keystore); }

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

Future<void> Box::putAll(std::vector<std::pair<StoreKey, Value>> entries) {
    std::vector<FramePtr> frames;
    try {
        checkOpen();
        // A key given twice keeps its first position and its last value; a single entry needs
        // no look-up.
        std::unordered_map<StoreKey, size_t, StoreKeyHash> positions;
        const bool several = entries.size() > 1;
        frames.reserve(entries.size());
        for (auto& [key, value] : entries) {
            validateForWrite(_registry, key, value);
            if (several) {
                auto [it, isNew] = positions.emplace(key, frames.size());
                if (!isNew) {
                    frames[it->second]->value = std::move(value);
                    continue;
                }
            }
            auto frame = std::make_shared<Frame>();
            frame->key = key;
            frame->value = std::move(value);
            frames.push_back(std::move(frame));
        }
    } catch (...) {
        return failed<void>(std::current_exception());
    }
    return writeFrames(std::move(frames));
}

Future<uint32_t> Box::add(Value value) {
    int64_t key;
    try {
        checkOpen();
        const int64_t next = _keystore.autoIncrementKey() + 1;
        if (next > kMaxIntegerKey)
            throw NestraError("Cannot add to box \"" + _name + "\": every integer key up to 4294967295 is used.");
        validateForWrite(_registry, StoreKey(next), value);
        key = _keystore.autoIncrement();
    } catch (...) {
        return failed<uint32_t>(std::current_exception());
    }
    auto frame = std::make_shared<Frame>();
    frame->key = StoreKey(key);
    frame->value = std::move(value);
    Promise<uint32_t> promise(_executor);
    write({std::move(frame)}, [promise, key](std::exception_ptr error) mutable {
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
    try {
        checkOpen();
        std::unordered_map<StoreKey, bool, StoreKeyHash> seen;
        for (auto& key : keys) {
            // A key the format cannot hold was never stored, so it is absent like any other.
            if (!key.isStorable() || !_keystore.containsKey(key) || !seen.emplace(key, true).second) continue;
            frames.push_back(std::make_shared<Frame>(Frame::deletedFrame(std::move(key))));
        }
    } catch (...) {
        return failed<void>(std::current_exception());
    }
    return writeFrames(std::move(frames));
}

Future<void> Box::writeFrames(std::vector<FramePtr> frames) {
    if (frames.empty()) return Future<void>::ready(&_executor);
    Promise<void> promise(_executor);
    write(std::move(frames), [promise](std::exception_ptr error) mutable { promise.complete(error); });
    return promise.future();
}

void Box::write(std::vector<FramePtr> frames, std::function<void(std::exception_ptr)> done) {
    if (!_keystore.beginTransaction(frames)) {
        done(nullptr);
        return;
    }
    _sync.syncWrite([this, frames = std::move(frames), done = std::move(done)] {
        try {
            _backend->writeFrames(frames);
        } catch (...) {
            _keystore.cancelTransaction();
            done(std::current_exception());
            return;
        }
        _keystore.commitTransaction();
        if (!_open || !needsCompaction()) {
            done(nullptr);
            return;
        }
        // The write waits for the compaction it started, but it is committed: a failed
        // compaction is logged and tried again at a later write, not reported as this write's
        // failure.
        queueCompaction([this, done](std::exception_ptr error) {
            if (error) logLine("Compaction of box " + _name + " failed: " + describe(error));
            done(nullptr);
        });
    });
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
    _sync.syncReadWrite([this, done = std::move(done)] {
        std::exception_ptr error;
        const uint64_t before = _backend->compactions();
        auto frames = _keystore.framesToKeep();
        try {
            _backend->compact(frames);
        } catch (...) {
            error = std::current_exception();
        }
        if (_backend->compactions() != before) _keystore.afterCompaction(frames);
        _backend->compactionRunning = false;
        done(error);
    });
}

Future<size_t> Box::clear() {
    try {
        checkOpen();
    } catch (...) {
        return failed<size_t>(std::current_exception());
    }
    Promise<size_t> promise(_executor);
    _sync.syncReadWrite([this, promise]() mutable {
        try {
            _backend->clear();
        } catch (...) {
            promise.setError(std::current_exception());
            return;
        }
        promise.setValue(_keystore.clearStored());
    });
    return promise.future();
}

Future<void> Box::compact() {
    try {
        checkOpen();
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
