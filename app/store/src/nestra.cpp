#include "nestra.h"

#include "adapters/built_in_adapters.h"
#include "backend/storage_backend.h"
#include "backend/sync_worker.h"
#include "box/box_impl.h"

namespace nestra {

Nestra::Nestra(Executor& executor, std::shared_ptr<FileSystem> fs)
    : _executor(executor),
      _fs(fs ? std::move(fs) : posixFileSystem()),
      _manager(std::make_unique<BackendManager>(_fs, '/')),
      _worker(std::make_unique<SyncWorker>(_executor)) {
    registerBuiltInAdapters(*this);
}

Nestra::~Nestra() {
    // Every write made so far reaches its box file, wherever it is on its way: the worker runs
    // the jobs it holds and their outcomes, and then does its work at once while each box's
    // queued file tasks run here. A task may queue more (a write's sync, a compaction it calls
    // for), so this goes on until no box has one left. Completions and events are only posted:
    // nothing waiting on them runs before the engine is gone.
    _worker->finish();
    for (bool ran = true; ran;) {
        ran = false;
        for (auto& [name, box] : _openBoxes) ran = box->runQueuedFileTasks() || ran;
        for (auto& box : _closedBoxes) ran = box->runQueuedFileTasks() || ran;
    }
}

void Nestra::init(std::string homeDirectory) { _homeDirectory = std::move(homeDirectory); }

std::string Nestra::normalizeName(std::string_view name) {
    std::string lowered(name);
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lowered;
}

void Nestra::validateBoxName(const std::string& name) {
    bool safe = !name.empty() && name.size() <= kMaxBoxNameLength;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) safe = false;
    if (!safe)
        throw NestraError("Invalid box name \"" + name + "\": a box name must have 1 to " +
                          std::to_string(kMaxBoxNameLength) + " characters, each a letter, a digit or \"_\".");
}

Future<Box*> Nestra::openBox(std::string_view rawName) {
    std::string name = normalizeName(rawName);
    try {
        validateBoxName(name);
    } catch (...) {
        return Future<Box*>::failed(std::current_exception(), &_executor);
    }
    if (auto it = _openBoxes.find(name); it != _openBoxes.end()) return Future<Box*>::ready(it->second.get(), &_executor);
    if (auto it = _openingBoxes.find(name); it != _openingBoxes.end()) return it->second;

    Promise<Box*> promise(_executor);
    _openingBoxes.emplace(name, promise.future());
    std::weak_ptr<bool> alive = _alive;
    auto closing = _closingBoxes.find(name);
    if (closing != _closingBoxes.end() && !closing->second.isReady()) {
        // This process still holds the box's lock until its close has finished.
        closing->second.then([this, alive, name, promise](std::exception_ptr) mutable {
            if (!alive.expired()) openNow(name, std::move(promise));
        });
    } else {
        _executor.post([this, alive, name, promise]() mutable {
            if (!alive.expired()) openNow(name, std::move(promise));
        });
    }
    return promise.future();
}

void Nestra::openNow(const std::string& name, Promise<Box*> promise) {
    _closingBoxes.erase(name);
    std::unique_ptr<BoxImpl> box;
    try {
        box = std::make_unique<BoxImpl>(name, *this, _manager->open(name, _homeDirectory));
        box->initialize();
        box->compactIfMostlyDead();
        BoxImpl* opened = box.get();
        _openBoxes.emplace(name, std::move(box));
        _openingBoxes.erase(name);
        for (StoreNotice& n : opened->backendNotices()) notice(std::move(n));
        promise.setValue(opened);
    } catch (...) {
        // The half-opened box releases what it took (its lock file only if it locked it).
        if (box) box->abandon();
        _openingBoxes.erase(name);
        promise.setError(std::current_exception());
    }
}

void Nestra::boxClosing(std::string_view name, Future<void> closed) {
    _closingBoxes.insert_or_assign(normalizeName(name), std::move(closed));
}

void Nestra::setNoticeHandler(std::function<void(const StoreNotice&)> handler) {
    _noticeHandler = std::move(handler);
    if (!_noticeHandler) return;
    for (const StoreNotice& waiting : std::exchange(_notices, {})) _noticeHandler(waiting);
}

void Nestra::notice(StoreNotice notice) {
    if (_noticeHandler) {
        _noticeHandler(notice);
    } else {
        _notices.push_back(std::move(notice));
    }
}

Box& Nestra::box(std::string_view name) {
    if (Box* open = getBoxWithoutCheckInternal(name)) return *open;
    throw NestraError("Box not found. Did you forget to call Nestra.openBox()?");
}

bool Nestra::isBoxOpen(std::string_view name) const { return getBoxWithoutCheckInternal(name) != nullptr; }

Box* Nestra::getBoxWithoutCheckInternal(std::string_view name) const {
    auto it = _openBoxes.find(normalizeName(name));
    return it == _openBoxes.end() ? nullptr : it->second.get();
}

void Nestra::unregisterBox(std::string_view rawName) {
    std::string name = normalizeName(rawName);
    if (auto it = _openBoxes.find(name); it != _openBoxes.end()) {
        _closedBoxes.push_back(std::move(it->second));
        _openBoxes.erase(it);
    }
    _openingBoxes.erase(name);
}

Future<void> Nestra::closeAll() {
    std::vector<Box*> boxes;
    for (auto& [name, box] : _openBoxes) boxes.push_back(box.get());
    if (boxes.empty()) return Future<void>::ready(&_executor);

    struct Join {
        Promise<void> promise;
        size_t left;
        std::exception_ptr error;
    };
    auto join = std::make_shared<Join>(Join{Promise<void>(_executor), boxes.size(), nullptr});
    for (Box* box : boxes) {
        box->close().then([join](std::exception_ptr error) {
            if (error && !join->error) join->error = error;
            if (--join->left == 0) join->promise.complete(join->error);
        });
    }
    return join->promise.future();
}

}  // namespace nestra
