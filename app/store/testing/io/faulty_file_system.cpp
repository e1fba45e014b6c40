/*
 * Wraps another file system so that tests can make chosen calls fail and can simulate a power cut.
 * Every counted operation, whether on the file system or on a FaultyFile handle, first calls
 * check(), which counts it, runs onCall and returns any fault to throw through raise(). With
 * modelPowerCuts on, see() records a path's file identity and bytes before the first change to it.
 * synced() and syncDirectory() move that durable state forward, and powerCut() rewrites every seen
 * path to it. _cut then makes every check fail until powerOn() clears the model.
 */
#include "io/faulty_file_system.h"

#include <algorithm>
#include <cstring>

namespace nestra {

namespace {

// Returns the text before the last slash, or empty for a bare name; syncDirectory compares it with
// the synced folder, e.g. "/a/b.txt" gives "/a".
std::string folderOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Reads the whole file from offset 0; shrinking to the count actually read keeps a short read from
// leaving zero bytes at the end.
std::vector<uint8_t> contentOf(FileHandle& file) {
    std::vector<uint8_t> bytes(static_cast<size_t>(file.size()));
    bytes.resize(file.read(0, bytes));
    return bytes;
}

// A handle that checks each operation with the owning FaultyFileSystem before passing it on; size,
// identity and close are never counted or failed.
class FaultyFile : public FileHandle {
public:
    FaultyFile(FaultyFileSystem& fs, std::unique_ptr<FileHandle> inner, std::string path)
        : _fs(fs), _inner(std::move(inner)), _path(std::move(path)) {}

    size_t read(uint64_t offset, std::span<uint8_t> out) override {
        if (auto f = _fs.check(FaultOp::Read, _path)) FaultyFileSystem::raise(*f, _path);
        return _inner->read(offset, out);
    }
    void write(uint64_t offset, std::span<const uint8_t> data) override {
        if (auto f = _fs.check(FaultOp::Write, _path)) {
            // A failing write first passes on min(bytesWritten, data size) bytes, e.g.
            // bytesWritten 10 on a 4-byte write writes all 4, and only then throws, so a real
            // prefix lands on disk.
            size_t prefix = std::min(f->bytesWritten, data.size());
            if (prefix > 0) _inner->write(offset, data.first(prefix));
            FaultyFileSystem::raise(*f, _path);
        }
        _inner->write(offset, data);
    }
    void truncate(uint64_t length) override {
        if (auto f = _fs.check(FaultOp::Truncate, _path)) FaultyFileSystem::raise(*f, _path);
        _inner->truncate(length);
    }
    uint64_t size() override { return _inner->size(); }
    void sync() override {
        if (auto f = _fs.check(FaultOp::Sync, _path)) FaultyFileSystem::raise(*f, _path);
        _inner->sync();
        // Reached only after the inner sync succeeded, so a sync that failed by injection leaves
        // the model's durable bytes as they were.
        _fs.synced(*_inner);
    }
    void syncData() override {
        if (auto f = _fs.check(FaultOp::Sync, _path)) FaultyFileSystem::raise(*f, _path);
        _inner->syncData();
        _fs.synced(*_inner);
    }
    bool tryLockExclusive() override {
        if (auto f = _fs.check(FaultOp::Lock, _path)) FaultyFileSystem::raise(*f, _path);
        return _inner->tryLockExclusive();
    }
    FileIdentity identity() override { return _inner->identity(); }
    void close() override { _inner->close(); }

private:
    FaultyFileSystem& _fs;
    std::unique_ptr<FileHandle> _inner;
    std::string _path;
};

}  // namespace

FaultyFileSystem::FaultyFileSystem(std::shared_ptr<FileSystem> inner) : _inner(std::move(inner)) {}

void FaultyFileSystem::inject(Fault fault) {
    // nth below 1 is treated as 1; the rule's remaining count starts there and drops by one on
    // each matching call.
    int nth = fault.nth < 1 ? 1 : fault.nth;
    std::lock_guard lock(_mutex);
    _rules.push_back(Rule{std::move(fault), nth});
}

void FaultyFileSystem::clearFaults() {
    std::lock_guard lock(_mutex);
    _rules.clear();
}

int FaultyFileSystem::calls(FaultOp op) const {
    std::lock_guard lock(_mutex);
    auto it = _calls.find(op);
    return it == _calls.end() ? 0 : it->second;
}

std::optional<Fault> FaultyFileSystem::check(FaultOp op, const std::string& path) {
    {
        std::lock_guard lock(_mutex);
        ++_calls[op];
    }
    if (onCall) onCall(op, path);
    // The lock is taken again after onCall, so a powerCut made from inside onCall already fails
    // this very call.
    std::lock_guard lock(_mutex);
    // During a cut every call fails with EIO, and rule counts do not advance.
    if (_cut) return Fault{op, 1, EIO};
    std::optional<Fault> firing;
    // Every matching rule counts the call even when an earlier rule already fires; the first
    // firing rule in injection order decides the fault. With nth 2, the first matching call takes
    // remaining to 1 and the second takes it to 0 and fails.
    for (auto& rule : _rules) {
        if (rule.fault.op != op) continue;
        const std::string& suffix = rule.fault.pathSuffix;
        if (!suffix.empty() && (path.size() < suffix.size() || path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0))
            continue;
        if (!rule.fault.pathContains.empty() && path.find(rule.fault.pathContains) == std::string::npos) continue;
        // A fired rule that is not sticky stays in the list but never fires again.
        if (rule.fired) {
            if (rule.fault.sticky && !firing) firing = rule.fault;
            continue;
        }
        if (--rule.remaining == 0) {
            rule.fired = true;
            if (!firing) firing = rule.fault;
        }
    }
    return firing;
}

void FaultyFileSystem::raise(const Fault& fault, const std::string& path) {
    throw FileSystemError("Injected failure on " + path + ": " + std::strerror(fault.error), fault.error);
}

// ---- the power-cut model ----

void FaultyFileSystem::see(const std::string& path) {
    if (!modelPowerCuts) return;
    std::lock_guard lock(_mutex);
    seeLocked(path);
}

void FaultyFileSystem::seeLocked(const std::string& path) {
    // Only a path's first sighting records anything, so the state kept is the one from before its
    // first change; nothing is recorded during a cut.
    if (_cut || !_seen.insert(path).second) return;
    auto id = _inner->identity(path);
    // A path with no file yet stays in _seen without a durable name, so powerCut removes whatever
    // it holds then.
    if (!id) return;
    const Id key{id->device, id->inode};
    _durableNames[path] = key;
    // Bytes are keyed by file identity, so a file seen under two names, before and after a rename,
    // keeps the bytes recorded first.
    if (!_durableData.count(key)) _durableData[key] = _inner->readAll(path);
}

void FaultyFileSystem::synced(FileHandle& file) {
    if (!modelPowerCuts) return;
    auto bytes = contentOf(file);
    const FileIdentity id = file.identity();
    std::lock_guard lock(_mutex);
    // The handle's full current content replaces the file's durable bytes; ignored once the power
    // is cut.
    if (!_cut) _durableData[Id{id.device, id.inode}] = std::move(bytes);
}

void FaultyFileSystem::powerCut(double keepUnsynced) {
    std::lock_guard lock(_mutex);
    // A second cut does nothing. _cut is set even without the model, so calls fail either way, but
    // files are rewritten only with modelPowerCuts on.
    if (_cut) return;
    _cut = true;
    if (!modelPowerCuts) return;
    std::map<std::string, std::optional<std::vector<uint8_t>>> after;
    for (const std::string& path : _seen) {
        auto name = _durableNames.find(path);
        if (name == _durableNames.end()) {
            after[path] = std::nullopt;
            continue;
        }
        // The durable bytes of the file that the path named at its last folder sync.
        std::vector<uint8_t> bytes = _durableData[name->second];
        // A torn write: part of what was appended since the last sync reached the disk.
        auto now = _inner->identity(path);
        // The torn part is kept only when the path still names that file and its current content
        // extends the durable bytes. With 100 durable bytes, 140 current bytes and keepUnsynced
        // 0.5, 20 of the 40 appended bytes are kept, giving 120.
        if (keepUnsynced > 0 && now && Id{now->device, now->inode} == name->second) {
            const auto current = _inner->readAll(path);
            if (current.size() > bytes.size() && std::equal(bytes.begin(), bytes.end(), current.begin())) {
                const auto extra = static_cast<size_t>(static_cast<double>(current.size() - bytes.size()) * keepUnsynced);
                bytes.insert(bytes.end(), current.begin() + static_cast<std::ptrdiff_t>(bytes.size()),
                             current.begin() + static_cast<std::ptrdiff_t>(bytes.size() + extra));
            }
        }
        after[path] = std::move(bytes);
    }
    // These writes go straight to _inner, so the cut, which fails every check, does not block
    // them.
    for (const auto& [path, bytes] : after) {
        if (!bytes) {
            _inner->remove(path);
            continue;
        }
        // A new file under the name: handles of the program that lost power keep the old one.
        const std::string fresh = path + ".powercut";
        auto file = _inner->open(fresh, OpenMode::Replace);
        file->write(0, *bytes);
        file->close();
        _inner->rename(fresh, path);
    }
}

void FaultyFileSystem::powerOn() {
    std::lock_guard lock(_mutex);
    // Clearing the model makes every path new again, so its on-disk state at the next see() counts
    // as durable.
    _cut = false;
    _seen.clear();
    _durableNames.clear();
    _durableData.clear();
}

// ---- calls ----

std::unique_ptr<FileHandle> FaultyFileSystem::open(const std::string& path, OpenMode mode) {
    if (auto f = check(FaultOp::Open, path)) raise(*f, path);
    // Recorded after the open check passes but before the inner open, so the state is taken before
    // a mode such as Replace changes the file.
    see(path);
    return std::make_unique<FaultyFile>(*this, _inner->open(path, mode), path);
}

std::vector<uint8_t> FaultyFileSystem::readAll(const std::string& path) {
    if (auto f = check(FaultOp::Read, path)) raise(*f, path);
    return _inner->readAll(path);
}

void FaultyFileSystem::rename(const std::string& from, const std::string& to) {
    if (auto f = check(FaultOp::Rename, from)) raise(*f, from);
    // Both names are recorded before the rename, so a cut can restore what each of them named.
    see(from);
    see(to);
    _inner->rename(from, to);
}

void FaultyFileSystem::remove(const std::string& path) {
    if (auto f = check(FaultOp::Remove, path)) raise(*f, path);
    see(path);
    _inner->remove(path);
}

// exists, createDirectories and identity are never counted or failed, not even during a cut.
bool FaultyFileSystem::exists(const std::string& path) { return _inner->exists(path); }

void FaultyFileSystem::createDirectories(const std::string& path) { _inner->createDirectories(path); }

void FaultyFileSystem::syncDirectory(const std::string& path) {
    if (auto f = check(FaultOp::SyncDirectory, path)) raise(*f, path);
    _inner->syncDirectory(path);
    // A folder sync makes the current name-to-file mapping durable for every seen path directly in
    // that folder; a seen path with no file now loses its durable name, so a cut removes it.
    if (!modelPowerCuts) return;
    std::lock_guard lock(_mutex);
    if (_cut) return;
    for (const std::string& seen : _seen) {
        if (folderOf(seen) != path) continue;
        auto id = _inner->identity(seen);
        if (id) {
            _durableNames[seen] = Id{id->device, id->inode};
        } else {
            _durableNames.erase(seen);
        }
    }
}

std::optional<FileIdentity> FaultyFileSystem::identity(const std::string& path) { return _inner->identity(path); }

std::vector<std::string> FaultyFileSystem::list(const std::string& folder) {
    // Listing a folder counts, and can fail, as a Read.
    if (auto f = check(FaultOp::Read, folder)) raise(*f, folder);
    return _inner->list(folder);
}

}  // namespace nestra
