// Things that lie where a test expects a file: a FIFO with no writer (opening it for reading
// blocks for ever) and a file just over a size cap; and a way to run a read that must not
// block, failing loudly instead of hanging when it does.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane::testing {

inline bool makeFifo(const QString& path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }

inline bool writeFileOfSize(const QString& path, qint64 size, char fill = ' ') {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(QByteArray(size, fill)) == size;
}

// Runs `read` on another thread and waits up to 20 s. When it has not returned by then, the
// test fails and `fifo` (when given) gets a writer, so that a read blocked on it ends.
template <class F>
void expectReturnsWithoutBlocking(F read, const QString& fifo = {}) {
    auto done = std::async(std::launch::async, std::move(read));
    if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) {
        done.get();
        return;
    }
    ADD_FAILURE() << "the read blocked";
    if (!fifo.isEmpty()) {
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
    done.wait();
}

}  // namespace quorvane::testing
