// A file system that fails on purpose: it passes every call to another file system and makes
// chosen calls fail (a write that fails after writing a prefix, a full disk, a failed rename,
// truncate or sync). Used by tests to check what the store does when the disk misbehaves.
//
// It can also model a power cut. With modelPowerCuts on, it remembers what the storage device
// holds for certain: a file's bytes as of its last sync, and the names in a folder as of its last
// folder sync (files and names it had not touched yet count as durable as they were). powerCut()
// then puts every file it has seen back to that state (optionally keeping a torn part of the
// bytes appended since the last sync) and fails every later call until powerOn(): the program
// that was running can no longer change anything, as after a real cut.
//
// Calls may come from the store's sync worker as well as from the test's thread.
#pragma once

#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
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
    std::string pathContains;    // only calls on paths containing this text count ("" = all)
};

class FaultyFileSystem : public FileSystem {
public:
    explicit FaultyFileSystem(std::shared_ptr<FileSystem> inner = posixFileSystem());

    void inject(Fault fault);
    // Called before every counted call, with the operation and the path (tests use it to play
    // another process at a chosen moment, or to cut the power). Not under any lock: it may call
    // back into this file system.
    std::function<void(FaultOp, const std::string&)> onCall;
    void clearFaults();
    // How many calls of the operation were made (failed ones included).
    int calls(FaultOp op) const;

    // Remember what is durable from now on (see above). Turn it on before the store starts.
    bool modelPowerCuts = false;
    // Cuts the power: every file seen goes back to its durable state, plus the first
    // `keepUnsynced` fraction (0 to 1) of the bytes appended to it since its last sync (a torn
    // write; 0 loses them all). Every later call fails with EIO until powerOn().
    void powerCut(double keepUnsynced = 0);
    // Power is back: calls pass again, and what is on disk now counts as durable.
    void powerOn();

    std::unique_ptr<FileHandle> open(const std::string& path, OpenMode mode) override;
    std::vector<uint8_t> readAll(const std::string& path) override;
    void rename(const std::string& from, const std::string& to) override;
    void remove(const std::string& path) override;
    bool exists(const std::string& path) override;
    void createDirectories(const std::string& path) override;
    void syncDirectory(const std::string& path) override;
    std::optional<FileIdentity> identity(const std::string& path) override;
    std::vector<std::string> list(const std::string& folder) override;
    bool syncsToDevice() const override { return _inner->syncsToDevice(); }

    // Counts the call and, when a fault fires (or the power is cut), returns it; the caller
    // then fails.
    std::optional<Fault> check(FaultOp op, const std::string& path);
    [[noreturn]] static void raise(const Fault& fault, const std::string& path);

    // ---- the power-cut model, for the files' handles ----
    // Before a call changes the path's file or name: remembers its durable state if it is new.
    void see(const std::string& path);
    // After a sync of the open file: its current bytes are durable.
    void synced(FileHandle& file);

private:
    using Id = std::pair<uint64_t, uint64_t>;
    struct Rule {
        Fault fault;
        int remaining;
        bool fired = false;
    };
    void seeLocked(const std::string& path);

    std::shared_ptr<FileSystem> _inner;
    mutable std::mutex _mutex;
    std::vector<Rule> _rules;
    std::map<FaultOp, int> _calls;
    bool _cut = false;
    std::set<std::string> _seen;                      // every path touched since the model started
    std::map<std::string, Id> _durableNames;          // path -> file, as of the last folder sync
    std::map<Id, std::vector<uint8_t>> _durableData;  // file -> bytes, as of its last sync
};

}  // namespace nestra
