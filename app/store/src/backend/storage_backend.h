// The owner of one box's files: the box file (the append log), the compaction file and the
// lock file. It locks the box, cleans up after an interrupted compaction, loads and repairs
// the box file, appends the frames of each write, empties the file for clear, rewrites it
// without superseded frames (compaction) and releases everything at close.
//
// All methods do their file work synchronously; the box calls them from the tasks of its
// ReadWriteSync, so they run one at a time in call order. The one exception is syncJob(): the
// flush of appended bytes to the storage device, which the box runs on the sync worker while it
// holds its chain, so that nothing else touches the file meanwhile.
//
// Durability: an append is on disk once a sync that started after it has finished
// (syncedOffset() covers it). Whatever a power cut can take is past syncedOffset(), so a failed
// sync cuts the file back to it.
//
// Damage: the load takes a frame only where the writer put one: at the start of the file, and
// where the length of the frame before says the next begins. Past a frame that does not parse:
// - when its length field alone took the damage (one flipped bit: a length one bit away makes
//   its CRC match and its key and value read exactly up to the CRC), the next frame starts
//   where that length says;
// - when its length runs past the end of the file, it is a write cut short (a torn end):
//   everything from it on is cut off, and nothing inside it is looked at;
// - when its length lies inside the file, it is damage of its own extent: the next frame starts
//   where its length says, and nothing inside it is taken;
// - a length of zero was never written (what a power cut leaves in space the file grew into):
//   a torn end as well;
// - only a length too short for any frame gives no place to go on. Then the load searches for
//   the first offset from which whole frames, each exactly as the writer writes one, follow one
//   another up to the end of the file, and goes on there; bytes of a value that only look like
//   frames are followed by the rest of the value, which does not read as frames. The notice
//   names the records read after such a search. With no such offset, it is a torn end.
// The damaged bytes are set aside in a side file (when that fails, the box still opens), and
// the file is rewritten without them the way compaction rewrites it, or cut at a torn end. Of
// the side files beside a box, the newest kKeptSideFiles are kept, no more of them than fit in
// kKeptSideFileBytes together (the newest always); older ones go when a new one is made.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "box/keystore.h"
#include "box/store_notice.h"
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
    uint64_t syncedOffset() const { return _syncedOffset; }
    // The box file could only be opened for reading: writes are refused.
    bool readOnly() const { return _readOnly; }

    // Takes the lock (failing at once when another process holds it), then finds the box file,
    // cleaning up after an interrupted compaction, and opens the file handles. A box file that
    // is read-only on disk is opened for reading only.
    void open();

    // Reads the whole box file into the keystore without events, repairing damage (see above).
    // The log says "Recovering corrupted box."; what the user must know is in takeNotices().
    void initialize(const TypeRegistryImpl& registry, Keystore& keystore);

    // One write's frames, serialised into `bytes` (their lengths set), for appendAll.
    struct Append {
        const std::vector<FramePtr>* frames;
        std::span<const uint8_t> bytes;
        std::exception_ptr error;  // set when this write could not be appended
    };
    // Appends writes back to back, each as if appended on its own after the one before, with as
    // few file writes as the file allows: a write whose bytes cannot be written gets the error,
    // the file is cut back to where it began, and the writes after it are appended in its place.
    // Each write appended gives its frames their offsets. The bytes are durable only after a
    // sync (syncJob).
    void appendAll(std::span<Append> appends);
    // The two halves of appending one write for the sync worker. writeAppendInPieces does the
    // file work alone (it touches no frame and leaves appendOffset() as it was), so the worker may
    // run it while the box holds its chain: `produce` hands the bytes, in order, to the function
    // it is given, which writes each piece behind the one before; when `produce` or a write
    // throws, the file is cut back to where the append began. placeAppended then gives the frames
    // their offsets and moves appendOffset() past them.
    using AppendPiece = std::function<void(std::span<const uint8_t>)>;
    void writeAppendInPieces(const std::function<void(const AppendPiece&)>& produce);
    void placeAppended(const std::vector<FramePtr>& frames);

    // The flush of everything appended so far, to run on the sync worker. Nothing else may use
    // the backend until it has finished; then markSynced (with appendOffset() as it was when the
    // job was made) or, when it failed, discardUnsynced.
    std::function<void()> syncJob();
    // False when syncs reach no storage device (see FileSystem::syncsToDevice): appends are as
    // durable as they will get once written.
    bool syncsToDevice() const { return _fs->syncsToDevice(); }
    void markSynced(uint64_t upTo) { _syncedOffset = std::max(_syncedOffset, upTo); }
    // Cuts the file back to the synced end: the appends after it failed.
    void discardUnsynced();

    // Rewrites the box file with just these frames (those with an offset; others are appended
    // later), in file order, and gives them their new offsets; the list is sorted by offset and
    // left without the frames that have none. The new file is synced before it replaces the old
    // one; on failure the old file and handles stay in use. The handles on the old file are
    // kept for takeRetiredHandles().
    void compact(std::vector<FramePtr>& frames);
    // The handles on a file that a rewrite replaced: closing the last of them frees the old
    // file's space, which can take a while for a large file, so the caller does it off the path
    // of its writes.
    std::vector<std::unique_ptr<FileHandle>> takeRetiredHandles() { return std::exchange(_retired, {}); }
    bool compactionRunning = false;
    // How many compactions replaced the box file so far.
    uint64_t compactions() const { return _compactions; }

    // Empties the box file (durable after a syncJob).
    void clear();

    // Closes the handles and deletes the lock file (only when this backend holds the lock).
    // Safe to call more than once, and after a failed open.
    void close();

    // Where the side file of a repaired box goes; for tests.
    const std::string& lastSideFile() const { return _lastSideFile; }
    // The clock whose second (UTC) names the side files made from now on: the system's, unless
    // a test holds it still.
    std::function<std::chrono::system_clock::time_point()> clock = [] { return std::chrono::system_clock::now(); };
    // How many side files, and how many bytes of them, are kept beside a box (see above).
    static constexpr size_t kKeptSideFiles = 4;
    static constexpr uint64_t kKeptSideFileBytes = uint64_t{64} << 20;

    // What the user must be told since the last call (repairs, a read-only file).
    std::vector<StoreNotice> takeNotices() { return std::exchange(_notices, {}); }

private:
    // A part of the box file that holds no valid frame, the key its first frame seems to name
    // (when its length could be read and the bytes there still read as a key), and whether its
    // end was found by a search (see above).
    struct Damage {
        uint64_t from;
        uint64_t to;
        std::optional<StoreKey> key;
        bool endSearched = false;
    };
    // A range of the box file [from, to) that goes into a rewritten file.
    struct Run {
        uint64_t from;
        uint64_t to;
    };

    void lock();
    void findBoxFileAndCleanUp();
    void openHandles();
    // Throws when the box file cannot take an append now (read-only, closed, a tail left by a
    // failed append that still cannot be cut off).
    void checkAppendable();
    void ensureCleanTail();
    // Loads the frames of the image that follow the invalid frame at `from`, passing damage by
    // the rules above; returns the damaged parts, and in `searchedKeys` the keys of the frames
    // read after a search, in file order, each once.
    std::vector<Damage> passDamage(std::span<const uint8_t> image, uint64_t from, Keystore& keystore,
                                   std::vector<StoreKey>& searchedKeys);
    // Cuts the file back to appendOffset() after a failed append; when that fails too, the tail
    // is cut before the next append.
    void cutBack() noexcept;
    // A side file of this box: <box file>.corrupt-<YYYYMMDD-HHMMSS>, with -<n> after the time
    // for the n-th made in that second (the first has none: n is 1).
    struct SideFile {
        std::string path;
        std::string stamp;
        unsigned long n;
    };
    // The side files in the box's folder; throws when the folder cannot be listed.
    std::vector<SideFile> sideFiles() const;
    // Sets the damaged bytes aside in a new side file; returns its path, or throws (leaving no
    // side file behind).
    std::string keepDamagedBytes(std::span<const uint8_t> image, const std::vector<Damage>& damage);
    // Deletes the side files of this box that are no longer kept (see above); `kept` stays.
    void pruneSideFiles(const std::string& kept);
    void repair(std::span<const uint8_t> image, const std::vector<Damage>& damage, const std::vector<StoreKey>& searchedKeys,
                Keystore& keystore);
    // Writes the runs of the box file into the compaction file, syncs it and puts it in the box
    // file's place with new handles; returns the new length. On failure the box file and its
    // handles stay as they were.
    uint64_t rewrite(const std::vector<Run>& runs);
    void notice(StoreNotice::Kind kind, std::string text);

    std::shared_ptr<FileSystem> _fs;
    BoxFiles _files;
    std::unique_ptr<FileHandle> _readRaf;
    std::unique_ptr<FileHandle> _writeRaf;
    std::unique_ptr<FileHandle> _lockRaf;
    bool _locked = false;
    bool _tailDirty = false;  // a failed append left bytes past _appendOffset that could not be cut
    bool _readOnly = false;
    uint64_t _appendOffset = 0;
    uint64_t _syncedOffset = 0;
    const TypeRegistryImpl* _registry = nullptr;
    std::string _lastSideFile;
    uint64_t _compactions = 0;
    std::vector<StoreNotice> _notices;
    std::vector<std::unique_ptr<FileHandle>> _retired;
    std::vector<std::span<const uint8_t>> _pieces;  // appendAll's, kept for its capacity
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
