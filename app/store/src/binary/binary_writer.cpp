/*
 * Encodes frames and values in the box format, either into one buffer that grows as needed or,
 * with a sink, into a fixed-size chunk that is handed on whenever it fills. write() dispatches on
 * the value's kind to the payload writers. Those all go through reserve(), putBytes() and the put
 * helpers. A kind with no built-in encoding goes to a registered adapter, which writes back
 * through the same public methods. encodeFrame() backfills the frame length and appends a CRC.
 * streamFrame() counts the length beforehand and builds the CRC piece by piece as chunks leave.
 */
#include "binary/binary_writer.h"

#include <bit>
#include <cstring>

#include "binary/format_limits.h"
#include "crypto/crc32.h"
#include "registry/type_adapter.h"
#include "registry/type_registry.h"
#include "util/nestra_error.h"

namespace nestra {

namespace {

// Every append makes a writer, so its first buffer is kept for the next one: allocating and
// freeing a fresh 4096-byte block per write lets the allocator hand out new, never touched pages
// again and again, and those page faults cost more than the serialising itself.
// The same holds for a streaming writer's buffer, on the threads that write large values.
thread_local std::unique_ptr<uint8_t[]> spareBuffer;
// The destructor refills each slot only with a buffer of exactly its fixed size, so a spare taken
// from it always matches the capacity the constructor records.
thread_local std::unique_ptr<uint8_t[]> spareStreamBuffer;

// Moves the thread's spare out, leaving the slot empty so a second live writer on the thread
// allocates its own; otherwise allocates `capacity` bytes.
std::unique_ptr<uint8_t[]> takeSpare(std::unique_ptr<uint8_t[]>& spare, size_t capacity) {
    return spare ? std::move(spare) : std::unique_ptr<uint8_t[]>(new uint8_t[capacity]);
}

}  // namespace

// An in-memory writer starts at 4096 bytes with no limit, so the usable room equals the capacity.
BinaryWriterImpl::BinaryWriterImpl(const TypeRegistryImpl& registry)
    : _registry(registry),
      _buffer(takeSpare(spareBuffer, kInitialCapacity)),
      _capacity(kInitialCapacity),
      _room(kInitialCapacity) {}

// A streaming writer keeps its chunk size unless a single field needs more than a whole chunk.
BinaryWriterImpl::BinaryWriterImpl(const TypeRegistryImpl& registry, Sink sink)
    : _registry(registry),
      _buffer(takeSpare(spareStreamBuffer, kStreamChunk)),
      _capacity(kStreamChunk),
      _room(kStreamChunk),
      _sink(std::move(sink)) {}

// A buffer goes back to the thread's slot only if it was never grown and the slot is empty; grown
// buffers and surplus ones are freed with the writer.
BinaryWriterImpl::~BinaryWriterImpl() {
    if (_sink) {
        if (_capacity == kStreamChunk && !spareStreamBuffer) spareStreamBuffer = std::move(_buffer);
    } else if (_capacity == kInitialCapacity && !spareBuffer) {
        spareBuffer = std::move(_buffer);
    }
}

// Sends the buffered bytes to the sink and restarts the buffer at 0. Inside a frame, the bytes
// from _crcFrom onward are first folded into the running CRC, and _crcFrom drops to 0 because the
// next bytes of the frame begin at the buffer's start. _handedOn plus _position stays the count of
// all bytes written.
void BinaryWriterImpl::handOn() {
    if (_inFrame) {
        _crc = Crc32::extend(_crc, _buffer.get() + _crcFrom, _position - _crcFrom);
        _crcFrom = 0;
    }
    if (_position > 0) _sink({_buffer.get(), _position});
    _handedOn += _position;
    _position = 0;
}

// For an in-memory writer the bytes stay readable through toBytes(), so there is nothing to do.
void BinaryWriterImpl::flush() {
    if (_sink) handOn();
}

// Copies directly when the bytes fit the room left. Example for a streaming writer of 262144 bytes
// at position 262000 with 1000 bytes to write: only 144 fit, so the buffer is handed on, and the
// 1000 bytes then fit at position 0.
void BinaryWriterImpl::putBytes(const void* data, size_t size) {
    if (size == 0) return;
    if (_room - _position >= size) {
        std::memcpy(_buffer.get() + _position, data, size);
        _position += size;
        return;
    }
    // A run longer than the whole chunk is sent to the sink as it stands, after the buffered bytes
    // so the order holds, and still counts toward the frame's CRC and _handedOn.
    if (_sink && size > _capacity - _position) {
        handOn();
        if (size > _capacity) {
            // Too large for the buffer: straight to the sink, without a copy.
            const auto* bytes = static_cast<const uint8_t*>(data);
            if (_inFrame) _crc = Crc32::extend(_crc, bytes, size);
            _sink({bytes, size});
            _handedOn += size;
            return;
        }
    }
    // For an in-memory writer this grows the buffer (or throws LimitReached). For a streaming
    // writer that has just handed on, it finds enough room at position 0.
    reserve(size);
    std::memcpy(_buffer.get() + _position, data, size);
    _position += size;
}

// A streaming writer first empties its buffer and grows only when one field needs more than the
// whole chunk, as a large number list does. New capacity is the power of two at or above twice the
// bytes needed, capped at the limit. Example: position 4000 and 200 needed give 8400, rounded to
// 16384. Only the written bytes are copied, and the room stays within the limit.
void BinaryWriterImpl::grow(size_t needed) {
    if (_sink) {
        handOn();
        if (_capacity >= needed) return;
    }
    if (_position + needed > _limit) throw LimitReached{};
    const size_t newCapacity = std::min(std::bit_ceil(2 * (_position + needed)), _limit);
    std::unique_ptr<uint8_t[]> grown(new uint8_t[newCapacity]);
    std::memcpy(grown.get(), _buffer.get(), _position);
    _buffer = std::move(grown);
    _capacity = newCapacity;
    _room = newCapacity;
}

// Writes without a bounds check: the caller must already have reserved 4 bytes. Least significant
// byte first.
void BinaryWriterImpl::putWord(uint32_t v) {
    uint8_t* p = _buffer.get() + _position;
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
    _position += 4;
}

// The IEEE bits, least significant byte first; the caller must have reserved 8 bytes.
void BinaryWriterImpl::putDouble(double value) {
    const auto bits = std::bit_cast<uint64_t>(value);
    uint8_t* p = _buffer.get() + _position;
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(bits >> (8 * i));
    _position += 8;
}

void BinaryWriterImpl::writeByte(uint8_t byte) {
    reserve(1);
    _buffer[_position++] = byte;
}

void BinaryWriterImpl::writeWord(uint32_t value) {
    reserve(4);
    putWord(value);
}

// checkCount is reached only for counts above the 4-byte maximum, so there it throws; the cast
// never truncates.
void BinaryWriterImpl::writeCount(size_t count) {
    if (count > format::kMaxCount) checkCount(count);
    writeWord(static_cast<uint32_t>(count));
}

// Integers beyond 2^53 do not all survive: 2^53 + 1 is written as 2^53.
void BinaryWriterImpl::writeInt(int64_t value) { writeDouble(static_cast<double>(value)); }

void BinaryWriterImpl::writeDouble(double value) {
    reserve(8);
    putDouble(value);
}

void BinaryWriterImpl::writeBool(bool value) { writeByte(value ? 1 : 0); }

// The UTF-8 check comes before the count, so refused text writes nothing.
void BinaryWriterImpl::writeString(std::string_view utf8, bool withCount) {
    if (!isValidUtf8(utf8)) throw NestraError("Cannot write a text that is not valid UTF-8.");
    if (withCount) writeCount(utf8.size());
    putBytes(utf8.data(), utf8.size());
}

void BinaryWriterImpl::writeByteList(std::span<const uint8_t> bytes, bool withCount) {
    if (withCount) writeCount(bytes.size());
    putBytes(bytes.data(), bytes.size());
}

// One reserve for all elements lets the loop write without per-element checks; each integer
// becomes a double, as in writeInt.
void BinaryWriterImpl::writeIntList(const Value::IntList& list) {
    writeCount(list.size());
    reserve(8 * list.size());
    for (int64_t v : list) putDouble(static_cast<double>(v));
}

void BinaryWriterImpl::writeDoubleList(const Value::DoubleList& list) {
    writeCount(list.size());
    reserve(8 * list.size());
    for (double v : list) putDouble(v);
}

// One byte per element, 1 or 0, after a single reserve.
void BinaryWriterImpl::writeBoolList(const Value::BoolList& list) {
    writeCount(list.size());
    reserve(list.size());
    for (bool v : list) _buffer[_position++] = v ? 1 : 0;
}

// Each element carries its own 4-byte byte count but no type id.
void BinaryWriterImpl::writeStringList(const Value::StringList& list) {
    writeCount(list.size());
    for (const auto& s : list) writeString(s);
}

// Elements are complete values with their own type ids; the guard counts this level and gives it
// back on exit or exception.
void BinaryWriterImpl::writeList(const Value::List& list) {
    DepthGuard guard(_depth, "write");
    writeCount(list.size());
    for (const auto& v : list) write(v);
}

// Each entry writes its key and then its value as complete values.
void BinaryWriterImpl::writeMap(const Value::Map& map) {
    DepthGuard guard(_depth, "write");
    writeCount(map.size());
    for (const auto& [k, v] : map) {
        write(k);
        write(v);
    }
}

// Converts the UTF-8 box name to one byte per character, then writes the key count, the name
// length byte, the name and the keys. The name and all keys are checked before any byte of the
// list is written.
void BinaryWriterImpl::writeRefList(const RefList& list) {
    // The box name is stored one byte per character: only characters up to U+00FF fit.
    std::string latin1;
    const std::string& name = list.boxName;
    if (!isValidUtf8(name)) throw NestraError("Cannot write a reference list whose box name is not valid UTF-8.");
    for (size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x80) latin1.push_back(static_cast<char>(c));
        else if ((c == 0xC2 || c == 0xC3) && i + 1 < name.size())
            latin1.push_back(static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(name[++i]) & 0x3F)));
        else throw NestraError("Cannot write a reference list whose box name has characters above U+00FF.");
    }
    if (latin1.size() > format::kMaxRefListNameChars)
        throw NestraError("Cannot write a reference list whose box name is longer than " +
                          std::to_string(format::kMaxRefListNameChars) + " characters.");
    for (const auto& key : list.keys) validateKey(key);
    writeCount(list.keys.size());
    writeByte(static_cast<uint8_t>(latin1.size()));
    writeByteList({reinterpret_cast<const uint8_t*>(latin1.data()), latin1.size()}, false);
    for (const auto& key : list.keys) writeKey(key);
}

// validateKey keeps a text key within 255 bytes and an integer key within 0..0xFFFFFFFF, so the
// one-byte length and the 32-bit cast below hold the whole value.
void BinaryWriterImpl::writeKey(const StoreKey& key) {
    validateKey(key);
    if (key.isString()) {
        const std::string& s = key.asString();
        // Type byte, length byte, then the text bytes; an empty key takes exactly those 2 bytes.
        reserve(2 + s.size());
        _buffer[_position++] = format::keyTypeByte(format::KeyType::String);
        _buffer[_position++] = static_cast<uint8_t>(s.size());
        if (!s.empty()) std::memcpy(_buffer.get() + _position, s.data(), s.size());
        _position += s.size();
    } else {
        reserve(5);
        _buffer[_position++] = format::keyTypeByte(format::KeyType::Int);
        putWord(static_cast<uint32_t>(key.asInt()));
    }
}

// Built-in kinds return from the switch. Date-times, big integers and any other kind fall through
// to the registry, whose adapter supplies its own type id byte and writes the payload back through
// this writer.
void BinaryWriterImpl::write(const Value& value) {
    using K = Value::Kind;
    using T = format::TypeId;
    auto id = [this](T t) { writeByte(format::typeIdByte(t)); };
    switch (value.kind()) {
    case K::Null: id(T::Null); return;
    case K::Int: id(T::Int); writeInt(value.asInt()); return;
    case K::Double: id(T::Double); writeDouble(value.asDouble()); return;
    case K::Bool: id(T::Bool); writeBool(value.asBool()); return;
    case K::String: id(T::String); writeString(value.asString()); return;
    case K::RefList: id(T::RefList); writeRefList(value.asRefList()); return;
    case K::Bytes: id(T::Bytes); writeByteList(value.asBytes()); return;
    case K::IntList: id(T::IntList); writeIntList(value.asIntList()); return;
    case K::DoubleList: id(T::DoubleList); writeDoubleList(value.asDoubleList()); return;
    case K::BoolList: id(T::BoolList); writeBoolList(value.asBoolList()); return;
    case K::StringList: id(T::StringList); writeStringList(value.asStringList()); return;
    case K::List: id(T::List); writeList(value.asList()); return;
    case K::Map: id(T::Map); writeMap(value.asMap()); return;
    case K::DateTime:
    case K::BigInt:
        break;
    }
    const ResolvedAdapter* resolved = _registry.findAdapterForValue(value);
    if (!resolved)
        throw NestraError("Cannot write, unknown type: " + value.typeName() +
                          ". Did you forget to register an adapter?");
    writeByte(resolved->typeId);
    resolved->adapter->write(*this, value);
}

uint32_t BinaryWriterImpl::writeFrame(Frame& frame) {
    frame.length = encodeFrame(frame);
    return frame.length;
}

// The in-memory path leaves a 4-byte slot, writes the key and then the value unless the frame is a
// deletion, and backfills the slot with the length. Example: an integer key with a null value
// gives 4 + 5 + 1 + 4 = 14. The CRC covers the bytes from the length field through the value. Any
// exception, LimitReached included, rewinds position and depth so earlier frames in the buffer are
// untouched.
uint32_t BinaryWriterImpl::encodeFrame(const Frame& frame) {
    if (_sink) return streamFrame(frame);
    const size_t start = _position;
    const int depth = _depth;
    try {
        reserve(format::kFrameLengthBytes);
        _position += format::kFrameLengthBytes;  // frameLength, filled in below
        writeKey(frame.key);
        if (!frame.deleted) write(frame.value);
        const size_t frameLength = _position - start + format::kFrameCrcBytes;
        if (frameLength > format::kMaxCount)
            throw NestraError("Cannot write a frame larger than " + std::to_string(format::kMaxCount) + " bytes.");
        const size_t end = _position;
        _position = start;
        putWord(static_cast<uint32_t>(frameLength));
        _position = end;
        const uint32_t crc = Crc32::compute(_buffer.get(), start, end - start);
        writeWord(crc);
        return static_cast<uint32_t>(frameLength);
    } catch (...) {
        _position = start;
        _depth = depth;
        throw;
    }
}

// The frame's length leads it, so it is counted before the frame is written (bytes before the
// end may have been handed on by then), and checked against what was written at the end.
uint32_t BinaryWriterImpl::streamFrame(const Frame& frame) {
    // Counted before writing because the length field may already have reached the sink by the
    // time the value is known.
    const size_t frameLength = encodedFrameSize(frame);
    if (frameLength > format::kMaxCount)
        throw NestraError("Cannot write a frame larger than " + std::to_string(format::kMaxCount) + " bytes.");
    const int depth = _depth;
    try {
        // The room is made before _crcFrom is recorded, so a hand-on here cannot fold bytes from
        // before the frame into its CRC. start does not change when the buffer is handed on,
        // because the hand-on moves _position into _handedOn.
        reserve(format::kFrameLengthBytes);
        const uint64_t start = _handedOn + _position;
        _inFrame = true;
        _crc = 0;
        _crcFrom = _position;
        putWord(static_cast<uint32_t>(frameLength));
        writeKey(frame.key);
        if (!frame.deleted) write(frame.value);
        // Folds in the frame's bytes still in the buffer. _inFrame is cleared before the CRC is
        // written, so a hand-on caused by that last write does not add the CRC bytes to
        // themselves.
        _crc = Crc32::extend(_crc, _buffer.get() + _crcFrom, _position - _crcFrom);
        _inFrame = false;
        if (_handedOn + _position - start + format::kFrameCrcBytes != frameLength)
            throw NestraError("Cannot write a frame: its value came out at another size than counted.");
        writeWord(_crc);
        return static_cast<uint32_t>(frameLength);
    } catch (...) {
        // Nothing is rewound here, because bytes of the frame may already be in the sink.
        _inFrame = false;
        _depth = depth;
        throw;
    }
}

}  // namespace nestra
