#include "util/small_file.h"

#include "util/errors.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane::files {

namespace {

[[noreturn]] void unreadable(int error) { throw FormatError(std::string("cannot be read: ") + std::strerror(error)); }

[[noreturn]] void tooLarge(qint64 maxBytes) {
    throw FormatError("is larger than " + std::to_string(maxBytes) + " bytes");
}

class Descriptor {
public:
    explicit Descriptor(int fd) : _fd(fd) {}
    ~Descriptor() { ::close(_fd); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return _fd; }

private:
    int _fd;
};

}  // namespace

std::optional<QByteArray> readSmallFile(const QString& path, qint64 maxBytes) {
    // Non-blocking, so that opening a FIFO without a writer returns at once; the type is then
    // checked on what was opened, not on a name that may change in between.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        unreadable(errno);
    }
    const Descriptor file(fd);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) unreadable(errno);
    if (!S_ISREG(info.st_mode)) throw FormatError("is not a regular file");
    if (info.st_size > maxBytes) tooLarge(maxBytes);

    QByteArray bytes(static_cast<qsizetype>(info.st_size), Qt::Uninitialized);
    qint64 done = 0;
    while (done < info.st_size) {
        const ssize_t n = ::read(file.get(), bytes.data() + done, static_cast<size_t>(info.st_size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) unreadable(errno);
        if (n == 0) break;  // shrank while being read: what is there is the file
        done += n;
    }
    bytes.truncate(static_cast<qsizetype>(done));
    // Grown since fstat: a file that does not hold still is not read past the size it had.
    char extra = 0;
    ssize_t more = 0;
    do {
        more = ::read(file.get(), &extra, 1);
    } while (more < 0 && errno == EINTR);
    if (more > 0) throw FormatError("cannot be read: it changed while being read");
    return bytes;
}

}  // namespace quorvane::files
