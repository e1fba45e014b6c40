// Serialises frames and values into one growable buffer, so that a whole write batch reaches
// the box file with a single file write; or, for a large write, streams them to a sink through
// a small buffer that is handed on whenever it fills.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "object/frame.h"
#include "object/value.h"

namespace nestra {

class TypeRegistryImpl;

class BinaryWriterImpl {
public:
    static constexpr size_t kInitialCapacity = 4096;
    // The buffer of a streaming writer. A buffer the size of a large value costs more to touch
    // the first time (a page fault per page) than encoding into it, and the kernel copies out
    // of it more slowly than out of a small one that stays in the cache.
    static constexpr size_t kStreamChunk = 1 << 18;
    using Sink = std::function<void(std::span<const uint8_t>)>;

    explicit BinaryWriterImpl(const TypeRegistryImpl& registry);
    // A streaming writer: the bytes go to `sink`, in order, in pieces, whenever the buffer fills
    // and at flush(). When a write throws, pieces of it may have reached the sink already: the
    // caller drops all that it was given.
    BinaryWriterImpl(const TypeRegistryImpl& registry, Sink sink);
    ~BinaryWriterImpl();
    BinaryWriterImpl(const BinaryWriterImpl&) = delete;
    BinaryWriterImpl& operator=(const BinaryWriterImpl&) = delete;

    // Appends one frame, sets frame.length and returns it. A key or value that the format cannot
    // hold raises a NestraError and leaves the buffer as it was before the call.
    uint32_t writeFrame(Frame& frame);
    // The same without touching the frame: returns the length it would be given (for a writer
    // on another thread than the one that owns the frame).
    uint32_t encodeFrame(const Frame& frame);
    // Hands the buffered bytes to the sink (a streaming writer; nothing otherwise).
    void flush();

    // What a writer with a limit throws instead of growing its buffer past the limit. The frame
    // being written is dropped as by any refused frame. So learning that frames are too large for
    // the buffer costs at most the limit, however large their values.
    struct LimitReached {};
    // Caps the buffer: size() never passes `bytes`. A streaming writer has no limit.
    void limitTo(size_t bytes) {
        if (_sink) return;
        _limit = bytes;
        _room = std::min(_capacity, _limit);
    }
    // Appends a type id and the value's payload.
    void write(const Value& value);
    // Appends keyType and the key bytes.
    void writeKey(const StoreKey& key);

    // The bytes written so far (a view into the buffer, valid until the next write; of a
    // streaming writer, those not yet handed to the sink).
    std::span<const uint8_t> toBytes() const { return {_buffer.get(), _position}; }
    size_t size() const { return _position; }
    size_t capacity() const { return _capacity; }

    // Payload writers, for write() and the adapters.
    void writeByte(uint8_t byte);
    void writeWord(uint32_t value);                 // 4 bytes, little-endian
    void writeInt(int64_t value);                   // as the nearest binary64 number
    void writeDouble(double value);                 // 8 bytes, little-endian
    void writeBool(bool value);
    void writeString(std::string_view utf8, bool withCount = true);
    void writeByteList(std::span<const uint8_t> bytes, bool withCount = true);
    void writeIntList(const Value::IntList& list);
    void writeDoubleList(const Value::DoubleList& list);
    void writeBoolList(const Value::BoolList& list);
    void writeStringList(const Value::StringList& list);
    void writeList(const Value::List& list);
    void writeMap(const Value::Map& map);
    void writeRefList(const RefList& list);

private:
    // Makes room for `needed` more bytes (a streaming writer hands its buffer on instead of
    // growing it past its size, unless one field needs more).
    void reserve(size_t needed) {
        if (_room - _position < needed) grow(needed);
    }
    void grow(size_t needed);
    void putBytes(const void* data, size_t size);
    void handOn();
    uint32_t streamFrame(const Frame& frame);
    void writeCount(size_t count);
    void putWord(uint32_t value);
    void putDouble(double value);

    const TypeRegistryImpl& _registry;
    std::unique_ptr<uint8_t[]> _buffer;
    size_t _capacity = 0;
    size_t _room = 0;  // the capacity, or the limit when that is lower
    size_t _position = 0;
    int _depth = 0;
    size_t _limit = SIZE_MAX;
    // Streaming: the sink, and while a frame is written, the CRC of its bytes handed on and
    // where in the buffer its bytes not yet in that CRC begin.
    Sink _sink;
    uint64_t _handedOn = 0;
    bool _inFrame = false;
    uint32_t _crc = 0;
    size_t _crcFrom = 0;
};

}  // namespace nestra
