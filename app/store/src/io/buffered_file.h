// Buffered sequential access for compaction: it streams the box file through a 64000-byte
// read buffer and writes the copy in chunks of at least 64000 bytes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "io/file_system.h"

namespace nestra {

class BufferedFileReader {
public:
    static constexpr size_t kBufferSize = 64000;

    explicit BufferedFileReader(FileHandle& file, uint64_t startOffset = 0, size_t bufferSize = kBufferSize);

    // Ensures that at least n bytes are buffered if the file has them; returns the bytes now
    // available in the buffer (fewer than n only at the end of the file).
    size_t loadBytes(size_t n);
    size_t remaining() const { return _length - _position; }
    // Steps over n buffered bytes (n <= remaining()).
    void skip(size_t n) { _position += n; }
    // Moves forward to a file offset at or after offset(); bytes in between are not read.
    void skipTo(uint64_t fileOffset);
    // The next n buffered bytes (n <= remaining()), without consuming them.
    std::span<const uint8_t> view(size_t n) const { return {_buffer.data() + _position, n}; }
    // The file offset of the next unread byte.
    uint64_t offset() const { return _fileRead - remaining(); }

private:
    FileHandle& _file;
    std::vector<uint8_t> _buffer;
    size_t _length = 0;    // bytes held in the buffer
    size_t _position = 0;  // read position within the buffer
    uint64_t _fileRead;    // file offset just past the bytes read into the buffer
};

class BufferedFileWriter {
public:
    static constexpr size_t kFlushThreshold = 64000;

    explicit BufferedFileWriter(FileHandle& file) : _file(file) {}

    void write(std::span<const uint8_t> bytes);
    void flush();
    // Bytes written so far, flushed or not.
    uint64_t size() const { return _flushed + _pending.size(); }

private:
    FileHandle& _file;
    std::vector<uint8_t> _pending;
    uint64_t _flushed = 0;
};

}  // namespace nestra
