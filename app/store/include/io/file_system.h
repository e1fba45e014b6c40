// The file layer under the store: the few file operations the backend needs, behind an
// interface so that tests can inject failures (failed or short writes, a full disk, a failed
// rename or sync) and so that the engine does not depend on one platform's calls.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "util/nestra_error.h"

namespace nestra {

// A failed file operation. The message names the operation, the path and the system's reason.
class FileSystemError : public NestraError {
public:
    FileSystemError(std::string message, int code) : NestraError(std::move(message)), _code(code) {}
    // The system error number (errno), 0 when there is none.
    int code() const noexcept { return _code; }

private:
    int _code;
};

// Identifies a file independently of its path (device and inode on POSIX).
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// An open file. Reads and writes take explicit offsets; nothing depends on a shared position.
class FileHandle {
public:
    virtual ~FileHandle() = default;

    // Reads up to out.size() bytes at the offset; fewer only at the end of the file.
    virtual size_t read(uint64_t offset, std::span<uint8_t> out) = 0;
    // Writes all bytes at the offset, or throws. A failure may leave a prefix of the bytes written.
    virtual void write(uint64_t offset, std::span<const uint8_t> data) = 0;
    // Writes the pieces back to back from the offset, as write() would write each after the one
    // before, in as few calls to the system as it allows. When a piece cannot be written it
    // throws, `whole` telling how many pieces before it were written (a prefix of the failing
    // piece may have reached the file); otherwise `whole` ends as the number of pieces.
    virtual void writeAll(uint64_t offset, std::span<const std::span<const uint8_t>> pieces, size_t& whole) {
        for (whole = 0; whole < pieces.size(); ++whole) {
            write(offset, pieces[whole]);
            offset += pieces[whole].size();
        }
    }
    // Cuts (or extends) the file to the length.
    virtual void truncate(uint64_t length) = 0;
    virtual uint64_t size() = 0;
    // Flushes the file's data and metadata to the storage device.
    virtual void sync() = 0;
    // Flushes the file's data, and the metadata needed to read it back (its length), to the
    // storage device: what an append needs to be durable.
    virtual void syncData() { sync(); }
    // Takes an exclusive lock on the whole file without waiting: false when another open file
    // (in this process or another) holds it; throws on other errors.
    virtual bool tryLockExclusive() = 0;
    virtual FileIdentity identity() = 0;
    // Closes the handle; further calls fail. Closing twice does nothing.
    virtual void close() = 0;
};

enum class OpenMode {
    Read,          // an existing file, for reading
    ReadWrite,     // an existing file, for reading and writing
    Create,        // read and write; created when missing, kept as it is otherwise
    CreateNew,     // read and write; fails when the file exists
    Replace,       // read and write; created when missing, emptied otherwise
};

class FileSystem {
public:
    virtual ~FileSystem() = default;

    virtual std::unique_ptr<FileHandle> open(const std::string& path, OpenMode mode) = 0;
    // The whole file's content.
    virtual std::vector<uint8_t> readAll(const std::string& path) = 0;
    // Renames, replacing an existing file at the target.
    virtual void rename(const std::string& from, const std::string& to) = 0;
    // Deletes a file; a missing file is not an error.
    virtual void remove(const std::string& path) = 0;
    virtual bool exists(const std::string& path) = 0;
    // Creates the folder with all missing parents.
    virtual void createDirectories(const std::string& path) = 0;
    // Makes the folder's entries (creations, renames) durable.
    virtual void syncDirectory(const std::string& path) = 0;
    // The identity of the file at the path, or nothing when there is none.
    virtual std::optional<FileIdentity> identity(const std::string& path) = 0;
    // The names (not paths) of the entries of the folder, in no particular order. The platform's
    // listing unless a file system says otherwise.
    virtual std::vector<std::string> list(const std::string& folder);
    // Whether sync() and syncData() reach a storage device. A file system without one (in
    // memory, or a benchmark's that measures the write path alone) answers false; the store then
    // settles its writes without handing syncs to its worker.
    virtual bool syncsToDevice() const { return true; }
};

// The platform's file system (POSIX calls: pread, pwrite, ftruncate, fsync, fdatasync, flock,
// rename).
std::shared_ptr<FileSystem> posixFileSystem();

}  // namespace nestra
