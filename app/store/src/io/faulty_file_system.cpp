/*
 * Wraps a file system so that tests can make chosen operations throw. Every checked call, on the
 * file system or on a file it opened, goes through check, which counts the call, reports it to
 * onCall and matches it against the injected rules by operation and path suffix. A matching rule
 * fires on its nth matching call, and afterwards again only when sticky. exists, createDirectories
 * and identity on the file system, and size, identity and close on a file, pass through unchecked.
 */
#include "io/faulty_file_system.h"

#include <algorithm>
#include <cstring>

namespace nestra {

namespace {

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
            // A write fault can first let bytesWritten bytes of the data through, leaving a torn
            // write on the inner file before the throw; e.g. bytesWritten 5 on a 12-byte write
            // stores 5 bytes at offset.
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
    // A count below 1 is raised to 1.
    int nth = fault.nth < 1 ? 1 : fault.nth;
    _rules.push_back(Rule{std::move(fault), nth});
}

void FaultyFileSystem::clearFaults() { _rules.clear(); }

int FaultyFileSystem::calls(FaultOp op) const {
    auto it = _calls.find(op);
    return it == _calls.end() ? 0 : it->second;
}

const Fault* FaultyFileSystem::check(FaultOp op, const std::string& path) {
    ++_calls[op];
    if (onCall) onCall(op, path);
    const Fault* firing = nullptr;
    // Every matching rule is visited even after one fires, so each one counts the call; the first
    // rule in injection order that fires is the one raised.
    for (auto& rule : _rules) {
        if (rule.fault.op != op) continue;
        const std::string& suffix = rule.fault.pathSuffix;
        // An empty suffix matches any path.
        if (!suffix.empty() && (path.size() < suffix.size() || path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0))
            continue;
        if (rule.fired) {
            if (rule.fault.sticky && !firing) firing = &rule.fault;
            continue;
        }
        // Counts down from nth: with nth 3 the rule fires on the third matching call; after that
        // only a sticky rule fires again.
        if (--rule.remaining == 0) {
            rule.fired = true;
            if (!firing) firing = &rule.fault;
        }
    }
    return firing;
}

void FaultyFileSystem::raise(const Fault& fault, const std::string& path) {
    // The exception carries the fault's error code, as the errors of the POSIX layer do.
    throw FileSystemError("Injected failure on " + path + ": " + std::strerror(fault.error), fault.error);
}

std::unique_ptr<FileHandle> FaultyFileSystem::open(const std::string& path, OpenMode mode) {
    if (auto f = check(FaultOp::Open, path)) raise(*f, path);
    return std::make_unique<FaultyFile>(*this, _inner->open(path, mode), path);
}

std::vector<uint8_t> FaultyFileSystem::readAll(const std::string& path) {
    if (auto f = check(FaultOp::Read, path)) raise(*f, path);
    return _inner->readAll(path);
}

void FaultyFileSystem::rename(const std::string& from, const std::string& to) {
    // Rename faults match against the source path only.
    if (auto f = check(FaultOp::Rename, from)) raise(*f, from);
    _inner->rename(from, to);
}

void FaultyFileSystem::remove(const std::string& path) {
    if (auto f = check(FaultOp::Remove, path)) raise(*f, path);
    _inner->remove(path);
}

bool FaultyFileSystem::exists(const std::string& path) { return _inner->exists(path); }

void FaultyFileSystem::createDirectories(const std::string& path) { _inner->createDirectories(path); }

void FaultyFileSystem::syncDirectory(const std::string& path) {
    if (auto f = check(FaultOp::SyncDirectory, path)) raise(*f, path);
    _inner->syncDirectory(path);
}

std::optional<FileIdentity> FaultyFileSystem::identity(const std::string& path) { return _inner->identity(path); }

}  // namespace nestra
