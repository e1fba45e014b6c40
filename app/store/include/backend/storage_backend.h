// The owner of one box's files: the box file (the append log), the compaction file and the
// lock file. It locks the box, cleans up after an interrupted compaction, loads and repairs
// the box file, appends the frames of each write, empties the file for clear, rewrites it
// without superseded frames (compaction) and releases everything at close.
//
// All methods do their file work synchronously; the box calls them from the tasks of its
// ReadWriteSync, so they run one at a time in call order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "box/keystore.h"
#include "io/file_system.h"

namespace nestra {

class TypeRegistryImpl;

struct BoxFiles {
    std::string folder;      // the home folder, without a trailing separator
    std::string name;        // the lower-cased box name
    std::string box;         // <folder>/<name>.nestra
    std::string compaction;  // <folder>/<name>.nestrac
    std::string lock;        // <folder>/<name>.lock

    static BoxFiles in(const std::string& folder, const std::string& name, char separator = '/');
};

class StorageBackend {
public:
    StorageBackend(std::shared_ptr<FileSystem> fs, BoxFiles files);
    ~StorageBackend();
    StorageBackend(const StorageBackend&) = delete;
    StorageBackend& operator=(const StorageBackend&) = delete;

    const std::string& path() const { return _files.box; }
    const BoxFiles& files() const { return _files; }
    uint64_t appendOffset() const { return _appendOffset; }

    // Takes the lock (failing at once when another process holds it), then finds the box file,
    // cleaning up after an interrupted compaction, and opens the file handles.
    void open();

    // Reads the whole box file into the keystore without events. A torn or damaged end is cut
    // off: its bytes are kept in a side file beside the box first, and the log says so.
    void initialize(const TypeRegistryImpl& registry, Keystore& keystore);

    // Appends the frames with one write and gives each its offset. On failure the file is cut
    // back to where the append began and the error is thrown; offsets stay unchanged.
    void writeFrames(const std::vector<FramePtr>& frames);

    // Rewrites the box file with just these frames (those with an offset; others are appended
    // later), in file order, and gives them their new offsets. The new file is synced before it
    // replaces the old one; on failure the old file and handles stay in use.
    void compact(std::vector<FramePtr> frames);
    bool compactionRunning = false;
    // How many compactions replaced the box file so far.
    uint64_t compactions() const { return _compactions; }

    // Empties the box file.
    void clear();

    // Closes the handles and deletes the lock file (only when this backend holds the lock).
    // Safe to call more than once, and after a failed open.
    void close();

    // Where the side file of a repaired box goes; for tests.
    const std::string& lastSideFile() const { return _lastSideFile; }

private:
    void lock();
    void findBoxFileAndCleanUp();
    void openHandles();
    void ensureCleanTail();
    void keepDamagedTail(const std::vector<uint8_t>& image, uint64_t from);

    std::shared_ptr<FileSystem> _fs;
    BoxFiles _files;
    std::unique_ptr<FileHandle> _readRaf;
    std::unique_ptr<FileHandle> _writeRaf;
    std::unique_ptr<FileHandle> _lockRaf;
    bool _locked = false;
    bool _tailDirty = false;  // a failed append left bytes past _appendOffset that could not be cut
    uint64_t _appendOffset = 0;
    const TypeRegistryImpl* _registry = nullptr;
    std::string _lastSideFile;
    uint64_t _compactions = 0;
};

// Makes backends for the boxes of one home folder.
class BackendManager {
public:
    explicit BackendManager(std::shared_ptr<FileSystem> fs, char separator = '/')
        : _fs(std::move(fs)), _separator(separator) {}

    // Creates the home folder when missing and opens the backend of the box (lower-cased name).
    // NestraError when there is no home folder.
    std::unique_ptr<StorageBackend> open(const std::string& name, const std::string& homeDirectory);

    char separator() const { return _separator; }

private:
    std::shared_ptr<FileSystem> _fs;
    char _separator;
};

}  // namespace nestra
