#include "backend/storage_backend.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "binary/binary_writer.h"
#include "binary/frame_helper.h"
#include "util/logger.h"
#include "util/nestra_error.h"

namespace nestra {

namespace {
constexpr uint64_t kCompactionChunk = 1 << 20;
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
        auto handle = _fs->open(_files.lock, OpenMode::Create);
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
        return;
    }
    _fs->open(_files.box, OpenMode::Create)->close();
}

void StorageBackend::openHandles() {
    _readRaf = _fs->open(_files.box, OpenMode::Read);
    _writeRaf = _fs->open(_files.box, OpenMode::ReadWrite);
    _appendOffset = _writeRaf->size();
}

void StorageBackend::initialize(const TypeRegistryImpl& registry, Keystore& keystore) {
    if (_registry) throw NestraError("The box's storage is already initialised.");
    _registry = &registry;

    std::vector<uint8_t> image(static_cast<size_t>(_readRaf->size()));
    image.resize(_readRaf->read(0, image));
    int64_t invalidAt = FrameHelper::framesFromBytes(image, registry, [&keystore](Frame&& frame) {
        keystore.insert(std::make_shared<Frame>(std::move(frame)), false);
    });
    if (invalidAt < 0) return;

    logLine("Recovering corrupted box.");
    keepDamagedTail(image, static_cast<uint64_t>(invalidAt));
    _writeRaf->truncate(static_cast<uint64_t>(invalidAt));
    _appendOffset = static_cast<uint64_t>(invalidAt);
}

void StorageBackend::keepDamagedTail(const std::vector<uint8_t>& image, uint64_t from) {
    std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
    const std::string base = _files.box + ".corrupt-" + stamp;

    std::unique_ptr<FileHandle> side;
    std::string path;
    for (int n = 1; !side; ++n) {
        path = n == 1 ? base : base + "-" + std::to_string(n);
        try {
            side = _fs->open(path, OpenMode::CreateNew);
        } catch (const FileSystemError& e) {
            if (e.code() != EEXIST || n >= 1000) throw;
        }
    }
    auto tail = std::span<const uint8_t>(image).subspan(static_cast<size_t>(from));
    side->write(0, tail);
    side->sync();
    side->close();
    _fs->syncDirectory(_files.folder);
    _lastSideFile = path;
    logLine("The damaged end of " + _files.box + " (" + std::to_string(tail.size()) + " bytes) was kept in " + path +
            ".");
}

void StorageBackend::ensureCleanTail() {
    if (!_tailDirty) return;
    _writeRaf->truncate(_appendOffset);
    _tailDirty = false;
}

void StorageBackend::writeFrames(const std::vector<FramePtr>& frames) {
    if (!_writeRaf || !_registry) throw NestraError("Box has already been closed.");
    ensureCleanTail();
    BinaryWriterImpl writer(*_registry);
    for (const FramePtr& frame : frames) writer.writeFrame(*frame);
    try {
        _writeRaf->write(_appendOffset, writer.toBytes());
    } catch (...) {
        // Cut off whatever part of the append reached the file: a later, shorter append would
        // otherwise leave whole frames of this failed write behind it, and they would come back
        // at the next open.
        try {
            _writeRaf->truncate(_appendOffset);
        } catch (...) {
            _tailDirty = true;
        }
        throw;
    }
    uint64_t offset = _appendOffset;
    for (const FramePtr& frame : frames) {
        frame->offset = static_cast<int64_t>(offset);
        offset += frame->length;
    }
    _appendOffset = offset;
}

void StorageBackend::compact(std::vector<FramePtr> frames) {
    if (!_writeRaf || !_readRaf) throw NestraError("Box has already been closed.");
    ensureCleanTail();
    std::erase_if(frames, [](const FramePtr& f) { return f->offset < 0; });
    std::sort(frames.begin(), frames.end(), [](const FramePtr& a, const FramePtr& b) { return a->offset < b->offset; });

    auto out = _fs->open(_files.compaction, OpenMode::Replace);
    std::unique_ptr<FileHandle> newRead;
    std::unique_ptr<FileHandle> newWrite;
    uint64_t newLength = 0;
    try {
        // Frames that lie back to back in the box file are copied as one run, in large chunks.
        std::vector<uint8_t> chunk;
        auto copyRun = [&](uint64_t from, uint64_t to) {
            while (from < to) {
                const auto n = static_cast<size_t>(std::min<uint64_t>(to - from, kCompactionChunk));
                if (chunk.size() < n) chunk.resize(n);
                const std::span<uint8_t> part(chunk.data(), n);
                if (_readRaf->read(from, part) < n) throw NestraError("Could not compact box: Unexpected EOF.");
                out->write(newLength, part);
                newLength += n;
                from += n;
            }
        };
        uint64_t runStart = 0;
        uint64_t runEnd = 0;  // end of the previous frame in the box file
        for (const FramePtr& frame : frames) {
            const auto offset = static_cast<uint64_t>(frame->offset);
            if (offset < runEnd) throw NestraError("Could not compact box: frames overlap.");
            if (offset > runEnd) {
                copyRun(runStart, runEnd);
                runStart = offset;
            }
            runEnd = offset + frame->length;
        }
        copyRun(runStart, runEnd);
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
    _readRaf->close();
    _writeRaf->close();
    _readRaf = std::move(newRead);
    _writeRaf = std::move(newWrite);
    _appendOffset = newLength;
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

void StorageBackend::clear() {
    if (!_writeRaf) throw NestraError("Box has already been closed.");
    _writeRaf->truncate(0);
    _appendOffset = 0;
    _tailDirty = false;
}

void StorageBackend::close() {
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
