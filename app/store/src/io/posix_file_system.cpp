/*
 * Implements the file system interface on POSIX calls. Each file wraps a descriptor and reads and
 * writes at explicit offsets, so no shared file position is involved. Calls interrupted by a
 * signal are retried, and other failures throw FileSystemError with the path and errno.
 * posixFileSystem hands out one shared instance, and FileSystem::list is defined here on
 * std::filesystem.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "io/file_system.h"

namespace nestra {

namespace {

// The message is the action, the path and the strerror text; the code is kept so that callers can
// tell errors apart.
[[noreturn]] void fail(const std::string& what, const std::string& path, int code) {
    throw FileSystemError(what + " " + path + ": " + std::strerror(code), code);
}

class PosixFile : public FileHandle {
public:
    PosixFile(int fd, std::string path) : _fd(fd), _path(std::move(path)) {}
    ~PosixFile() override { close(); }

    // Loops because pread may return fewer bytes than asked; a return of 0 is end of file, so the
    // result is below out.size() only when the file ends first.
    size_t read(uint64_t offset, std::span<uint8_t> out) override {
        size_t done = 0;
        while (done < out.size()) {
            ssize_t n = ::pread(checked(), out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
            if (n < 0) {
                if (errno == EINTR) continue;
                fail("Cannot read", _path, errno);
            }
            if (n == 0) break;
            done += static_cast<size_t>(n);
        }
        return done;
    }

    void write(uint64_t offset, std::span<const uint8_t> data) override {
        size_t done = 0;
        while (done < data.size()) {
            ssize_t n = ::pwrite(checked(), data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
            if (n < 0) {
                if (errno == EINTR) continue;
                fail("Cannot write", _path, errno);
            }
            // A write of zero bytes would otherwise loop forever, so it is reported as EIO.
            if (n == 0) fail("Cannot write", _path, EIO);
            done += static_cast<size_t>(n);
        }
    }

    // pwritev: one call for many pieces, which after a short write goes on from the byte where it
    // stopped.
    void writeAll(uint64_t offset, std::span<const std::span<const uint8_t>> pieces, size_t& whole) override {
        // At most IOV_MAX pieces go into one call; whole is updated as bytes land, so after a
        // throw it still tells the caller how many pieces were written completely.
        constexpr size_t kBatch = IOV_MAX;  // the most one call takes
        iovec iov[kBatch];
        whole = 0;
        size_t skip = 0;  // bytes of pieces[whole] written already
        for (;;) {
            // Steps past finished pieces, empty ones included, before building the next vector.
            while (whole < pieces.size() && pieces[whole].size() == skip) {
                ++whole;
                skip = 0;
            }
            if (whole == pieces.size()) return;
            int count = 0;
            for (size_t i = whole; i < pieces.size() && count < static_cast<int>(kBatch); ++i, ++count) {
                // The first piece resumes at skip; e.g. pieces of 10 and 20 bytes after a 15-byte
                // write give whole 1 and skip 5, so the next call starts with the last 15 bytes of
                // the second piece.
                const size_t from = i == whole ? skip : 0;
                iov[count].iov_base = const_cast<uint8_t*>(pieces[i].data() + from);
                iov[count].iov_len = pieces[i].size() - from;
            }
            const ssize_t n = ::pwritev(checked(), iov, count, static_cast<off_t>(offset));
            if (n < 0) {
                if (errno == EINTR) continue;
                fail("Cannot write", _path, errno);
            }
            if (n == 0) fail("Cannot write", _path, EIO);
            offset += static_cast<uint64_t>(n);
            // Walks the n written bytes across the pieces to find where the next call must begin.
            for (auto left = static_cast<size_t>(n); left > 0;) {
                const size_t step = std::min(left, pieces[whole].size() - skip);
                left -= step;
                skip += step;
                if (skip == pieces[whole].size()) {
                    ++whole;
                    skip = 0;
                }
            }
        }
    }

    void truncate(uint64_t length) override {
        while (::ftruncate(checked(), static_cast<off_t>(length)) != 0) {
            if (errno != EINTR) fail("Cannot truncate", _path, errno);
        }
    }

    uint64_t size() override {
        struct stat st {};
        if (::fstat(checked(), &st) != 0) fail("Cannot read the size of", _path, errno);
        return static_cast<uint64_t>(st.st_size);
    }

    void sync() override {
        if (::fsync(checked()) != 0) fail("Cannot sync", _path, errno);
    }

    // fdatasync flushes the data and the metadata needed to read it back, but may leave out
    // metadata such as timestamps that fsync includes.
    void syncData() override {
        if (::fdatasync(checked()) != 0) fail("Cannot sync", _path, errno);
    }

    bool tryLockExclusive() override {
        // Non-blocking: a lock held elsewhere returns false at once instead of waiting; an
        // interrupt retries.
        while (::flock(checked(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) return false;
            if (errno != EINTR) fail("Cannot lock", _path, errno);
        }
        return true;
    }

    FileIdentity identity() override {
        struct stat st {};
        if (::fstat(checked(), &st) != 0) fail("Cannot inspect", _path, errno);
        // Device and inode together identify the file, so two paths or handles naming the same
        // file give equal identities.
        return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    }

    void close() override {
        // A second close does nothing, and the destructor relies on that; a later call through
        // checked throws EBADF.
        if (_fd >= 0) {
            ::close(_fd);
            _fd = -1;
        }
    }

private:
    int checked() const {
        if (_fd < 0) fail("Cannot use the closed file", _path, EBADF);
        return _fd;
    }

    int _fd;
    std::string _path;
};

class PosixFileSystem : public FileSystem {
public:
    std::unique_ptr<FileHandle> open(const std::string& path, OpenMode mode) override {
        int flags = O_CLOEXEC;
        switch (mode) {
            case OpenMode::Read: flags |= O_RDONLY; break;
            case OpenMode::ReadWrite: flags |= O_RDWR; break;
            case OpenMode::Create: flags |= O_RDWR | O_CREAT; break;
            // Create opens or makes the file, CreateNew fails with EEXIST when it exists, and
            // Replace empties an existing one; new files get mode 0644.
            case OpenMode::CreateNew: flags |= O_RDWR | O_CREAT | O_EXCL; break;
            case OpenMode::Replace: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
        }
        int fd;
        do {
            fd = ::open(path.c_str(), flags, 0644);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) fail("Cannot open", path, errno);
        return std::make_unique<PosixFile>(fd, path);
    }

    std::vector<uint8_t> readAll(const std::string& path) override {
        auto file = open(path, OpenMode::Read);
        // The vector is sized from fstat and shrunk to what read returned, so a file that shrank
        // between the two calls yields only the bytes read.
        std::vector<uint8_t> bytes(file->size());
        size_t n = file->read(0, bytes);
        bytes.resize(n);
        return bytes;
    }

    void rename(const std::string& from, const std::string& to) override {
        if (::rename(from.c_str(), to.c_str()) != 0) fail("Cannot rename " + from + " to", to, errno);
    }

    void remove(const std::string& path) override {
        // A file that is already gone counts as deleted.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) fail("Cannot delete", path, errno);
    }

    bool exists(const std::string& path) override {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0;
    }

    void createDirectories(const std::string& path) override {
        if (path.empty()) return;
        struct stat st {};
        // An existing path that is not a folder throws ENOTDIR.
        if (::stat(path.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) return;
            fail("Cannot create the folder", path, ENOTDIR);
        }
        auto slash = path.find_last_of('/');
        // Parents are created first by recursing on the part before the last slash; a slash at
        // index 0 ends the recursion, and EEXIST from a folder created meanwhile is accepted.
        if (slash != std::string::npos && slash > 0) createDirectories(path.substr(0, slash));
        if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) fail("Cannot create the folder", path, errno);
    }

    void syncDirectory(const std::string& path) override {
        int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) fail("Cannot open the folder", path, errno);
        int rc = ::fsync(fd);
        // errno is saved before close, which may overwrite it.
        int code = errno;
        ::close(fd);
        if (rc != 0) fail("Cannot sync the folder", path, code);
    }

    std::optional<FileIdentity> identity(const std::string& path) override {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) return std::nullopt;
            fail("Cannot inspect", path, errno);
        }
        return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    }
};

}  // namespace

std::vector<std::string> FileSystem::list(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // Uses error codes instead of exceptions and stops at the first error, which is then thrown as
    // FileSystemError.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    if (error) fail("Cannot list the folder", folder, error.value());
    return names;
}

std::shared_ptr<FileSystem> posixFileSystem() {
    // A function-local static, created on the first call and shared by all callers.
    static std::shared_ptr<FileSystem> instance = std::make_shared<PosixFileSystem>();
    return instance;
}

}  // namespace nestra
