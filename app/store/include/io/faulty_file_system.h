// A file system that fails on purpose: it passes every call to another file system and makes
// chosen calls fail (a write that fails after writing a prefix, a full disk, a failed rename,
// truncate or sync). Used by tests to check what the store does when the disk misbehaves.
#pragma once

#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "io/file_system.h"

namespace nestra {

enum class FaultOp { Open, Read, Write, Truncate, Sync, Lock, Rename, Remove, SyncDirectory };

struct Fault {
    FaultOp op = FaultOp::Write;
    int nth = 1;                 // the nth matching call from now fails (1 = the next one)
    int error = EIO;             // errno of the failure (ENOSPC for a full disk)
    size_t bytesWritten = 0;     // a failing write first writes this many bytes (a short write)
    bool sticky = false;         // keep failing every matching call after the first failure
    std::string pathSuffix;      // only calls on paths ending with this text count ("" = all)
};

class FaultyFileSystem : public FileSystem {
public:
    explicit FaultyFileSystem(std::shared_ptr<FileSystem> inner = posixFileSystem());

    void inject(Fault fault);
    // Called before every counted call, with the operation and the path (tests use it to play
    // another process at a chosen moment).
    std::function<void(FaultOp, const std::string&)> onCall;
    void clearFaults();
    // How many calls of the operation were made (failed ones included).
    int calls(FaultOp op) const;

    std::unique_ptr<FileHandle> open(const std::string& path, OpenMode mode) override;
    std::vector<uint8_t> readAll(const std::string& path) override;
    void rename(const std::string& from, const std::string& to) override;
    void remove(const std::string& path) override;
    bool exists(const std::string& path) override;
    void createDirectories(const std::string& path) override;
    void syncDirectory(const std::string& path) override;
    std::optional<FileIdentity> identity(const std::string& path) override;

    // Counts the call and, when a fault fires, returns it (the caller then fails).
    const Fault* check(FaultOp op, const std::string& path);
    [[noreturn]] static void raise(const Fault& fault, const std::string& path);

private:
    struct Rule {
        Fault fault;
        int remaining;
        bool fired = false;
    };
    std::shared_ptr<FileSystem> _inner;
    std::vector<Rule> _rules;
    std::map<FaultOp, int> _calls;
};

}  // namespace nestra
