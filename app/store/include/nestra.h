// The store engine: one per application. It knows the home folder, opens boxes by name, hands
// out open boxes by name and is the type registry of the box file format.
//
// Box names are compared lower-cased; only names that are safe as one file name are accepted:
// after lower-casing, 1 to 200 characters from a-z, 0-9 and "_".
//
// Everything runs on the executor's thread but the engine's own file work (the syncs of box
// files, the encoding of large writes, compaction, the freeing of large superseded records),
// which runs on its sync worker, one thread started when first needed; a write completes on the
// executor's thread after its sync. The engine starts no timer.
//
// The files of a box, their format, their repair and how writes become durable: docs/STORE.md.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "async/executor.h"
#include "async/future.h"
#include "async/subscription.h"
#include "box/box.h"
#include "box/box_event.h"
#include "box/store_notice.h"
#include "io/file_system.h"
#include "object/value.h"
#include "registry/type_registry.h"
#include "util/nestra_error.h"

namespace nestra {

class BackendManager;
class BoxImpl;
class SyncWorker;

class Nestra : public TypeRegistryImpl {
public:
    static constexpr size_t kMaxBoxNameLength = 200;

    // Registers the built-in adapters. Files go through `fs` (the platform's when empty).
    explicit Nestra(Executor& executor, std::shared_ptr<FileSystem> fs = {});
    // Finishes the file work of every write made before, on the calling thread (the executor's),
    // so that none is lost when the program ends: see the destructor.
    ~Nestra() override;
    Nestra(const Nestra&) = delete;
    Nestra& operator=(const Nestra&) = delete;

    // Sets the folder of all box files; nothing is created on disk until a box opens.
    void init(std::string homeDirectory);
    // The folder set by init; empty before.
    const std::string& homeDirectory() const { return _homeDirectory; }

    // The open box of that name, opening (and if needed creating) it first. Opens of one name
    // that overlap are joined. Fails with a NestraError for a name that is not safe as a file
    // name, before init, when another process holds the box's lock, or on a file error.
    Future<Box*> openBox(std::string_view name);
    // NestraError "Box not found. Did you forget to call Nestra.openBox()?" unless open.
    Box& box(std::string_view name);
    // Whether the box is open (a box still being opened is not).
    bool isBoxOpen(std::string_view name) const;
    // Forgets the name (used by Box::close).
    void unregisterBox(std::string_view name);
    // The box of that name is closing until `closed` completes: an open of the name waits for
    // it instead of finding the box's lock still held (used by Box::close).
    void boxClosing(std::string_view name, Future<void> closed);
    // The open box of that name, or nullptr.
    Box* getBoxWithoutCheckInternal(std::string_view name) const;

    // Closes every open box; completes when their files are released. For tests that reset
    // the engine between cases.
    Future<void> closeAll();

    // What the user must be told about the boxes (a repaired or read-only data file, damaged
    // bytes that could not be kept, a compaction that keeps failing), in the order it happened.
    // The handler gets each notice on the executor's thread as it arises; notices raised while
    // no handler is set wait and go to the next handler set, or to takeNotices().
    void setNoticeHandler(std::function<void(const StoreNotice&)> handler);
    std::vector<StoreNotice> takeNotices() { return std::exchange(_notices, {}); }
    // Raises a notice (used by boxes).
    void notice(StoreNotice notice);

    // Writes whose frames take more than this many bytes are checked, encoded and written to the
    // file on the sync worker instead of at the call (see Box). 64 KiB unless set; tests set 0 to
    // send every write that way.
    static constexpr size_t kDefaultWorkerEncodingThreshold = 64 * 1024;
    size_t workerEncodingThreshold() const { return _workerEncodingThreshold; }
    void setWorkerEncodingThreshold(size_t bytes) { _workerEncodingThreshold = bytes; }

    // Superseded frames taking more than this many bytes, and more than half of a box file,
    // make a write compact the box even when they are too few for the rule by count (more than
    // 60 superseded frames and more than 15 % of the live records). 16 MiB unless set.
    static constexpr uint64_t kDefaultCompactionDeadBytes = 16u << 20;
    uint64_t compactionDeadBytes() const { return _compactionDeadBytes; }
    void setCompactionDeadBytes(uint64_t bytes) { _compactionDeadBytes = bytes; }

    // A box whose file holds more bytes of superseded and deletion frames than of live ones is
    // compacted when it is opened, whatever its size, once those bytes exceed this floor (so
    // that a small file is not rewritten at every start for a few dead bytes). 16 KiB unless set.
    static constexpr uint64_t kDefaultOpenCompactionDeadBytes = 16u << 10;
    uint64_t openCompactionDeadBytes() const { return _openCompactionDeadBytes; }
    void setOpenCompactionDeadBytes(uint64_t bytes) { _openCompactionDeadBytes = bytes; }

    Executor& executor() const { return _executor; }
    SyncWorker& syncWorker() { return *_worker; }
    const std::shared_ptr<FileSystem>& fileSystem() const { return _fs; }

    // The name as boxes are keyed and files named: lower-cased.
    static std::string normalizeName(std::string_view name);
    // NestraError unless the lower-cased name is safe as a file name (see above).
    static void validateBoxName(const std::string& normalizedName);

private:
    // Opens the box of the (validated, lower-cased) name and settles the promise.
    void openNow(const std::string& name, Promise<Box*> promise);

    Executor& _executor;
    std::shared_ptr<FileSystem> _fs;
    std::unique_ptr<BackendManager> _manager;
    std::string _homeDirectory;
    std::map<std::string, std::unique_ptr<BoxImpl>, std::less<>> _openBoxes;
    std::map<std::string, Future<Box*>, std::less<>> _openingBoxes;
    std::map<std::string, Future<void>, std::less<>> _closingBoxes;
    std::vector<std::unique_ptr<BoxImpl>> _closedBoxes;  // kept so that references stay valid
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    std::function<void(const StoreNotice&)> _noticeHandler;
    std::vector<StoreNotice> _notices;
    size_t _workerEncodingThreshold = kDefaultWorkerEncodingThreshold;
    uint64_t _compactionDeadBytes = kDefaultCompactionDeadBytes;
    uint64_t _openCompactionDeadBytes = kDefaultOpenCompactionDeadBytes;
    // Last, so that it stops first: a sync still running finishes while every box's files are
    // still open.
    std::unique_ptr<SyncWorker> _worker;
};

}  // namespace nestra
