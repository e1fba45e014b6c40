// Serialises frames and values into one growable buffer, so that a whole write batch reaches
// the box file with a single file write.
#pragma once

#include <cstddef>
#include <cstdint>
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

    explicit BinaryWriterImpl(const TypeRegistryImpl& registry);
    ~BinaryWriterImpl();
    BinaryWriterImpl(const BinaryWriterImpl&) = delete;
    BinaryWriterImpl& operator=(const BinaryWriterImpl&) = delete;

    // Appends one frame, sets frame.length and returns it. A key or value that the format cannot
    // hold raises a NestraError and leaves the buffer as it was before the call.
    uint32_t writeFrame(Frame& frame);
    // The same without touching the frame: returns the length it would be given (for a writer
    // on another thread than the one that owns the frame).
    uint32_t encodeFrame(const Frame& frame);
    // Appends a type id and the value's payload.
    void write(const Value& value);
    // Appends keyType and the key bytes.
    void writeKey(const StoreKey& key);

    // The bytes written so far (a view into the buffer, valid until the next write).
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
    void reserve(size_t needed);
    void writeCount(size_t count);
    void putWord(uint32_t value);
    void putDouble(double value);

    const TypeRegistryImpl& _registry;
    std::unique_ptr<uint8_t[]> _buffer;
    size_t _capacity = 0;
    size_t _position = 0;
    int _depth = 0;
};

}  // namespace nestra
