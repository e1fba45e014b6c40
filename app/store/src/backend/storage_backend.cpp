#include "backend/storage_backend.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string_view>
#include <tuple>

#include "binary/frame_helper.h"
#include "util/logger.h"
#include "util/nestra_error.h"

namespace nestra {

namespace {

constexpr uint64_t kCompactionChunk = 1 << 20;

std::string keyText(const StoreKey& key) {
    if (key.isInt()) return key.toString();
    std::string text = "\"";
    text += key.toString();
    text += '"';
    return text;
}

// The keys, quoted where they are texts, the first 20 of them.
std::string keyList(const std::vector<StoreKey>& keys) {
    constexpr size_t kListed = 20;
    std::string text;
    for (size_t i = 0; i < keys.size() && i < kListed; ++i) {
        if (i) text += ", ";
        text += keyText(keys[i]);
    }
    if (keys.size() > kListed) text += " and " + std::to_string(keys.size() - kListed) + " more";
    return text;
}

std::string byteCount(uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

std::string reasonOf(const std::exception& e) {
    if (auto* nestra = dynamic_cast<const NestraError*>(&e)) return nestra->message();
    return e.what();
}

}  // namespace

BoxFiles BoxFiles::in(const std::string& folder, const std::string& name, char separator) {
    std::string base = folder + separator + name;
    return BoxFiles{folder, name, base + ".nestra", base + ".nestrac", base + ".lock"};
}

StorageBackend::StorageBackend(std::shared_ptr<FileSystem> fs, BoxFiles files)
    : _fs(std::move(fs)), _files(std::move(files)) {}

StorageBackend::~StorageBackend() {
    try {
        close();
    } catch (...) {
    }
}

void StorageBackend::open() {
    lock();
    findBoxFileAndCleanUp();
    openHandles();
}

void StorageBackend::lock() {
    // Another process may delete and recreate the lock file between our open and our lock (it
    // deletes it while closing its box). A lock on a file no longer at the path protects
    // nothing, so after locking we check that the locked file is still the one at the path.
    for (int attempt = 0; attempt < 10; ++attempt) {
        std::unique_ptr<FileHandle> handle;
        try {
            handle = _fs->open(_files.lock, OpenMode::Create);
        } catch (const FileSystemError& e) {
            // On a read-only file system nobody can change the box: it opens for reading
            // without a lock (openHandles finds the box file read-only as well).
            if (e.code() == EROFS) return;
            if (e.code() == EACCES || e.code() == EPERM)
                throw FileSystemError("Cannot open the box \"" + _files.name + "\": the folder " + _files.folder +
                                          " does not let this program create its lock file (" + std::strerror(e.code()) + ").",
                                      e.code());
            throw;
        }
        if (!handle->tryLockExclusive()) {
            throw FileSystemError("Cannot lock " + _files.lock + ": the box is open in another process (" +
                                      std::strerror(EWOULDBLOCK) + ")",
                                  EWOULDBLOCK);
        }
        auto atPath = _fs->identity(_files.lock);
        if (atPath && *atPath == handle->identity()) {
            _lockRaf = std::move(handle);
            _locked = true;
            return;
        }
        handle->close();
    }
    throw NestraError("Cannot lock " + _files.lock + ": the lock file keeps being replaced by another process.");
}

void StorageBackend::findBoxFileAndCleanUp() {
    if (_fs->exists(_files.box)) {
        // A compaction file beside a box file is an unfinished copy: the box file is current.
        if (_fs->exists(_files.compaction)) _fs->remove(_files.compaction);
        return;
    }
    if (_fs->exists(_files.compaction)) {
        logLine("Restoring compacted file.");
        _fs->rename(_files.compaction, _files.box);
    } else {
        _fs->open(_files.box, OpenMode::Create)->close();
    }
    // The new name must survive a power cut like the frames that will be synced into the file.
    _fs->syncDirectory(_files.folder);
}

void StorageBackend::openHandles() {
    _readRaf = _fs->open(_files.box, OpenMode::Read);
    try {
        _writeRaf = _fs->open(_files.box, OpenMode::ReadWrite);
    } catch (const FileSystemError& e) {
        if (e.code() != EACCES && e.code() != EROFS && e.code() != EPERM) throw;
        _readOnly = true;
        notice(StoreNotice::Kind::ReadOnly,
               "The data file " + _files.box + " is read-only: its records can be read, but no change to them can be saved. "
               "Make the file writable and start the program again to make changes.");
    }
    _appendOffset = _readRaf->size();
    _syncedOffset = _appendOffset;
}

void StorageBackend::notice(StoreNotice::Kind kind, std::string text) {
    _notices.push_back(StoreNotice{kind, _files.name, std::move(text)});
}

void StorageBackend::initialize(const TypeRegistryImpl& registry, Keystore& keystore) {
    if (_registry) throw NestraError("The box's storage is already initialised.");
    _registry = &registry;

    // The file is read front to back once, in pieces; a whole file sound to its end (the common
    // case) is never held in memory at once.
    const int64_t firstInvalid = FrameHelper::framesFromFile(*_readRaf, _readRaf->size(), registry, [&keystore](Frame&& frame) {
        keystore.insert(std::make_shared<Frame>(std::move(frame)), false);
    });
    if (firstInvalid < 0) return;

    // Damage: where valid frames resume, and the damaged bytes to set aside, are found in the
    // whole file.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[static_cast<size_t>(_readRaf->size())]);
    const std::span<const uint8_t> image(bytes.get(), _readRaf->read(0, {bytes.get(), static_cast<size_t>(_readRaf->size())}));
    std::vector<StoreKey> searchedKeys;
    const std::vector<Damage> damage =
        passDamage(image, std::min<uint64_t>(static_cast<uint64_t>(firstInvalid), image.size()), keystore, searchedKeys);
    if (damage.empty()) return;

    logLine("Recovering corrupted box.");
    if (_readOnly) {
        notice(StoreNotice::Kind::Repaired, "The data file " + _files.box +
                                                " is damaged and read-only, so it was not repaired: the records that could be read are shown.");
        return;
    }
    if (damage.size() == 1 && damage.front().to == image.size()) {
        // A torn end (a write cut short): nothing valid follows, so it is cut off.
        const uint64_t from = damage.front().from;
        try {
            keepDamagedBytes(image, damage);
        } catch (const std::exception& e) {
            notice(StoreNotice::Kind::DamagedBytesLost,
                   "The data file " + _files.box + " had a damaged end (" + byteCount(image.size() - from) +
                       "), which was cut off; every readable record was kept. The damaged bytes could not be kept: " +
                       reasonOf(e));
        }
        _writeRaf->truncate(from);
        _appendOffset = from;
        _syncedOffset = from;
        return;
    }
    repair(image, damage, searchedKeys, keystore);
}

std::string StorageBackend::keepDamagedBytes(std::span<const uint8_t> image, const std::vector<Damage>& damage) {
    std::time_t now = std::chrono::system_clock::to_time_t(clock());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
    const std::string base = _files.box + ".corrupt-" + stamp;

    // A side file made in the same second as others takes a number above all of theirs: one that
    // pruning freed would order it before the older ones still kept.
    unsigned long n = 1;
    try {
        for (const SideFile& other : sideFiles())
            if (other.stamp == stamp) n = std::max(n, other.n + 1);
    } catch (const std::exception&) {
        // Unlisted: the names are tried from the first on.
    }
    std::unique_ptr<FileHandle> side;
    std::string path;
    for (int tries = 1; !side; ++n, ++tries) {
        path = n == 1 ? base : base + "-" + std::to_string(n);
        try {
            side = _fs->open(path, OpenMode::CreateNew);
        } catch (const FileSystemError& e) {
            if (e.code() != EEXIST || tries >= 1000) throw;
        }
    }
    uint64_t kept = 0;
    try {
        for (const Damage& d : damage) {
            side->write(kept, image.subspan(static_cast<size_t>(d.from), static_cast<size_t>(d.to - d.from)));
            kept += d.to - d.from;
        }
        side->sync();
        side->close();
        _fs->syncDirectory(_files.folder);
    } catch (...) {
        // A partial side file helps nobody and takes the space the next attempt needs.
        side->close();
        try {
            _fs->remove(path);
        } catch (const std::exception&) {
        }
        throw;
    }
    _lastSideFile = path;
    logLine("The damaged bytes of " + _files.box + " (" + byteCount(kept) + ") were kept in " + path + ".");
    pruneSideFiles(path);
    return path;
}

std::vector<StorageBackend::SideFile> StorageBackend::sideFiles() const {
    const std::string prefix = _files.box.substr(_files.folder.size() + 1) + ".corrupt-";
    const char separator = _files.box[_files.folder.size()];  // the box file is <folder><separator><name>
    auto digits = [](std::string_view text) {
        return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
    };
    std::vector<SideFile> sides;
    for (const std::string& name : _fs->list(_files.folder)) {
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string_view rest = std::string_view(name).substr(prefix.size());
        const bool stamped = rest.size() >= 15 && digits(rest.substr(0, 8)) && rest[8] == '-' && digits(rest.substr(9, 6));
        const std::string_view count = rest.size() > 15 ? rest.substr(16) : std::string_view();
        if (!stamped || (rest.size() > 15 && (rest[15] != '-' || !digits(count) || count.size() > 6))) continue;
        sides.push_back(SideFile{_files.folder + separator + name, std::string(rest.substr(0, 15)),
                                 count.empty() ? 1 : std::stoul(std::string(count))});
    }
    return sides;
}

void StorageBackend::pruneSideFiles(const std::string& kept) {
    // The time and the number after it order the side files (keepDamagedBytes). Other files stay.
    try {
        std::vector<SideFile> sides = sideFiles();
        // Newest first; the file just made leads whatever the clock said before.
        std::sort(sides.begin(), sides.end(), [&kept](const SideFile& a, const SideFile& b) {
            if ((a.path == kept) != (b.path == kept)) return a.path == kept;
            return std::tie(a.stamp, a.n) > std::tie(b.stamp, b.n);
        });
        uint64_t bytes = 0;
        for (size_t i = 0; i < sides.size(); ++i) {
            const uint64_t size = _fs->open(sides[i].path, OpenMode::Read)->size();
            if (sides[i].path == kept || (i < kKeptSideFiles && bytes + size <= kKeptSideFileBytes)) {
                bytes += size;
                continue;
            }
            // Once one goes, every older one goes too.
            for (size_t j = i; j < sides.size(); ++j) {
                _fs->remove(sides[j].path);
                logLine("An older side file of " + _files.box + " was deleted: " + sides[j].path + ".");
            }
            break;
        }
    } catch (const std::exception& e) {
        logLine("The older side files of " + _files.box + " could not be tidied: " + reasonOf(e));
    }
}

void StorageBackend::repair(std::span<const uint8_t> image, const std::vector<Damage>& damage,
                            const std::vector<StoreKey>& searchedKeys, Keystore& keystore) {
    uint64_t damagedBytes = 0;
    std::vector<StoreKey> keys;
    bool unknownKeys = false;
    for (const Damage& d : damage) {
        damagedBytes += d.to - d.from;
        if (!d.key) {
            unknownKeys = true;
        } else if (std::find(keys.begin(), keys.end(), *d.key) == keys.end()) {
            keys.push_back(*d.key);
        }
    }
    std::string text = "The data file " + _files.box + " was damaged and has been repaired: every readable record was kept";

    try {
        const std::string side = keepDamagedBytes(image, damage);
        text += ", and the " + byteCount(damagedBytes) + " that could not be read were set aside in " + side + ".";
    } catch (const std::exception& e) {
        text += ". The " + byteCount(damagedBytes) + " that could not be read could not be kept: " + reasonOf(e);
        if (text.back() != '.') text += '.';
    }

    // The file without the damaged bytes, in the place of the old one.
    std::vector<Run> runs;
    uint64_t at = 0;
    for (const Damage& d : damage) {
        if (d.from > at) runs.push_back(Run{at, d.from});
        at = d.to;
    }
    if (at < image.size()) runs.push_back(Run{at, image.size()});
    try {
        _appendOffset = rewrite(runs);
        _syncedOffset = _appendOffset;
        for (auto& handle : takeRetiredHandles()) handle->close();
        // Each frame moves back by the damaged bytes before it.
        for (const FramePtr& frame : keystore.frames()) {
            uint64_t removed = 0;
            for (const Damage& d : damage)
                if (d.to <= static_cast<uint64_t>(frame->offset)) removed += d.to - d.from;
            frame->offset -= static_cast<int64_t>(removed);
        }
    } catch (const std::exception& e) {
        // The box works on the old file: its frames keep their offsets, and the damaged bytes
        // are found again at the next open.
        text += " The file could not be rewritten without the damaged bytes (" + reasonOf(e) +
                "); this repair is tried again the next time the box is opened.";
    }

    if (unknownKeys && keys.empty()) {
        text += " Which records lost their latest change could not be read: any record of this box may show an older state.";
    } else {
        text += keys.size() == 1 && !unknownKeys ? " This record may have lost its latest change: "
                                                 : " These records may have lost their latest change: ";
        text += keyList(keys);
        if (unknownKeys) text += ", and others whose keys could not be read";
        text += ".";
    }
    text += " Where a lost change was a deletion, the older record is back.";
    if (!searchedKeys.empty()) {
        // What was read after a search stands only on the frames having run whole to the end.
        text += " After damage whose length could not be read, reading went on where whole records run to the end of the "
                "file; check these records, which were read from there: " +
                keyList(searchedKeys) + ".";
    }
    notice(StoreNotice::Kind::Repaired, std::move(text));
}

void StorageBackend::ensureCleanTail() {
    if (!_tailDirty) return;
    _writeRaf->truncate(_appendOffset);
    _tailDirty = false;
}

void StorageBackend::checkAppendable() {
    if (_readOnly) throw NestraError("The data file " + _files.box + " is read-only.");
    if (!_writeRaf || !_registry) throw NestraError("Box has already been closed.");
    ensureCleanTail();
}

// Cuts off whatever part of a failed append reached the file: a later, shorter append would
// otherwise leave whole frames of the failed write behind it, and they would come back at the
// next open.
void StorageBackend::cutBack() noexcept {
    try {
        _writeRaf->truncate(_appendOffset);
    } catch (...) {
        _tailDirty = true;
    }
}

void StorageBackend::appendAll(std::span<Append> appends) {
    for (size_t next = 0; next < appends.size();) {
        try {
            checkAppendable();
        } catch (...) {
            for (size_t i = next; i < appends.size(); ++i) appends[i].error = std::current_exception();
            return;
        }
        _pieces.clear();
        for (size_t i = next; i < appends.size(); ++i) _pieces.push_back(appends[i].bytes);
        size_t whole = 0;
        std::exception_ptr error;
        try {
            _writeRaf->writeAll(_appendOffset, _pieces, whole);
        } catch (...) {
            error = std::current_exception();
        }
        for (size_t i = 0; i < whole; ++i) placeAppended(*appends[next + i].frames);
        next += whole;
        if (!error) return;
        cutBack();
        appends[next++].error = error;
    }
}

void StorageBackend::writeAppendInPieces(const std::function<void(const AppendPiece&)>& produce) {
    checkAppendable();
    try {
        uint64_t at = _appendOffset;
        produce([this, &at](std::span<const uint8_t> piece) {
            _writeRaf->write(at, piece);
            at += piece.size();
        });
    } catch (...) {
        cutBack();
        throw;
    }
}

void StorageBackend::placeAppended(const std::vector<FramePtr>& frames) {
    uint64_t offset = _appendOffset;
    for (const FramePtr& frame : frames) {
        frame->offset = static_cast<int64_t>(offset);
        offset += frame->length;
    }
    _appendOffset = offset;
}

std::function<void()> StorageBackend::syncJob() {
    FileHandle* file = _writeRaf.get();
    if (!file) throw NestraError("Box has already been closed.");
    return [file] { file->syncData(); };
}

void StorageBackend::discardUnsynced() {
    _appendOffset = _syncedOffset;
    try {
        _writeRaf->truncate(_syncedOffset);
        _tailDirty = false;
    } catch (const std::exception&) {
        _tailDirty = true;
    }
}

void StorageBackend::compact(std::vector<FramePtr>& frames) {
    if (!_writeRaf || !_readRaf) throw NestraError("Box has already been closed.");
    ensureCleanTail();
    std::erase_if(frames, [](const FramePtr& f) { return f->offset < 0; });
    std::sort(frames.begin(), frames.end(), [](const FramePtr& a, const FramePtr& b) { return a->offset < b->offset; });

    // Frames that lie back to back in the box file are copied as one run.
    std::vector<Run> runs;
    for (const FramePtr& frame : frames) {
        const auto offset = static_cast<uint64_t>(frame->offset);
        const uint64_t end = offset + frame->length;
        if (!runs.empty() && offset < runs.back().to) throw NestraError("Could not compact box: frames overlap.");
        if (!runs.empty() && offset == runs.back().to) {
            runs.back().to = end;
        } else {
            runs.push_back(Run{offset, end});
        }
    }
    rewrite(runs);
    ++_compactions;
    uint64_t offset = 0;
    for (const FramePtr& frame : frames) {
        frame->offset = static_cast<int64_t>(offset);
        offset += frame->length;
    }
    // The rename is only durable once the folder is synced; the box already works on the new
    // file either way, so a failure here is reported but changes nothing in memory.
    _fs->syncDirectory(_files.folder);
}

uint64_t StorageBackend::rewrite(const std::vector<Run>& runs) {
    auto out = _fs->open(_files.compaction, OpenMode::Replace);
    std::unique_ptr<FileHandle> newRead;
    std::unique_ptr<FileHandle> newWrite;
    uint64_t newLength = 0;
    try {
        std::vector<uint8_t> chunk;
        for (const Run& run : runs) {
            for (uint64_t from = run.from; from < run.to;) {
                const auto n = static_cast<size_t>(std::min<uint64_t>(run.to - from, kCompactionChunk));
                if (chunk.size() < n) chunk.resize(n);
                const std::span<uint8_t> part(chunk.data(), n);
                if (_readRaf->read(from, part) < n) throw NestraError("Could not compact box: Unexpected EOF.");
                out->write(newLength, part);
                newLength += n;
                from += n;
            }
        }
        out->sync();
        // Handles on the new file before it takes the box file's name: once the rename has
        // happened nothing is left that can fail and leave the box without usable handles.
        newRead = _fs->open(_files.compaction, OpenMode::Read);
        newWrite = _fs->open(_files.compaction, OpenMode::ReadWrite);
        out->close();
        _fs->rename(_files.compaction, _files.box);
    } catch (...) {
        out->close();
        try {
            _fs->remove(_files.compaction);
        } catch (...) {
        }
        throw;
    }

    // Prefer handles opened under the box file's own name (their errors then name the right
    // file); the handles taken before the rename serve the same file if that fails.
    try {
        auto byName = _fs->open(_files.box, OpenMode::Read);
        auto byNameWrite = _fs->open(_files.box, OpenMode::ReadWrite);
        newRead = std::move(byName);
        newWrite = std::move(byNameWrite);
    } catch (const std::exception&) {
    }
    _retired.push_back(std::move(_readRaf));
    _retired.push_back(std::move(_writeRaf));
    _readRaf = std::move(newRead);
    _writeRaf = std::move(newWrite);
    _appendOffset = newLength;
    _syncedOffset = newLength;
    _tailDirty = false;
    return newLength;
}

void StorageBackend::clear() {
    if (_readOnly) throw NestraError("The data file " + _files.box + " is read-only.");
    if (!_writeRaf) throw NestraError("Box has already been closed.");
    _writeRaf->truncate(0);
    _appendOffset = 0;
    _syncedOffset = 0;
    _tailDirty = false;
}

void StorageBackend::close() {
    for (auto& handle : _retired) handle->close();
    _retired.clear();
    if (_readRaf) _readRaf->close();
    if (_writeRaf) _writeRaf->close();
    _readRaf.reset();
    _writeRaf.reset();
    if (_locked) {
        // Delete the lock file while still holding the lock, so that nobody can lock the file
        // we are about to unlink (see lock()).
        _locked = false;
        try {
            _fs->remove(_files.lock);
        } catch (const std::exception& e) {
            logLine(std::string("Could not delete the lock file: ") + e.what());
        }
    }
    if (_lockRaf) _lockRaf->close();
    _lockRaf.reset();
}

std::unique_ptr<StorageBackend> BackendManager::open(const std::string& name, const std::string& homeDirectory) {
    if (homeDirectory.empty()) throw NestraError("You need to initialize Nestra or provide a path to store the box.");
    std::string folder = homeDirectory;
    if (folder.size() > 1 && folder.back() == _separator) folder.pop_back();
    _fs->createDirectories(folder);
    auto backend = std::make_unique<StorageBackend>(_fs, BoxFiles::in(folder, name, _separator));
    try {
        backend->open();
    } catch (...) {
        backend->close();
        throw;
    }
    return backend;
}

}  // namespace nestra
