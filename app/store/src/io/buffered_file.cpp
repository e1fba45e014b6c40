/*
 * The reader keeps a window of the file in memory: loadBytes slides the unread tail to the front
 * and refills behind it, and skipTo either moves within the window or drops it. The writer queues
 * bytes and writes them at its running flushed offset once 64000 are queued, or on flush.
 */
#include "io/buffered_file.h"

#include <cstring>

namespace nestra {

BufferedFileReader::BufferedFileReader(FileHandle& file, uint64_t startOffset, size_t bufferSize)
    : _file(file), _buffer(bufferSize), _fileRead(startOffset) {}

size_t BufferedFileReader::loadBytes(size_t n) {
    size_t left = remaining();
    if (left >= n) return left;
    // The buffer grows to exactly n, so a frame larger than the buffer can still be viewed whole;
    // e.g. a 100000-byte request with 10 bytes left copies those 10 and reads up to 99990 more.
    if (_buffer.size() < n) {
        std::vector<uint8_t> bigger(n);
        std::memcpy(bigger.data(), _buffer.data() + _position, left);
        _buffer.swap(bigger);
    } else if (left > 0) {
        std::memmove(_buffer.data(), _buffer.data() + _position, left);
    }
    _position = 0;
    _length = left;
    size_t got = _file.read(_fileRead, std::span<uint8_t>(_buffer.data() + left, _buffer.size() - left));
    _length += got;
    _fileRead += got;
    return _length;
}

void BufferedFileReader::skipTo(uint64_t fileOffset) {
    if (fileOffset <= offset()) return;
    uint64_t gap = fileOffset - offset();
    if (gap <= remaining()) {
        _position += static_cast<size_t>(gap);
        return;
    }
    // A target past the buffered bytes empties the buffer, and the next loadBytes reads from
    // fileOffset itself.
    _position = 0;
    _length = 0;
    _fileRead = fileOffset;
}

void BufferedFileWriter::write(std::span<const uint8_t> bytes) {
    _pending.insert(_pending.end(), bytes.begin(), bytes.end());
    if (_pending.size() >= kFlushThreshold) flush();
}

void BufferedFileWriter::flush() {
    if (_pending.empty()) return;
    _file.write(_flushed, _pending);
    _flushed += _pending.size();
    _pending.clear();
}

}  // namespace nestra
