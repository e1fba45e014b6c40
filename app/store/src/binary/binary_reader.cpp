/*
 * Reads values, keys and whole frames out of a byte span through one cursor (_position) that never
 * passes a limit (_limit), and every read takes its bytes through take(), which checks what is
 * left first. readFrame checks a frame's length and CRC before it parses anything, narrows the
 * limit to the frame's key and value, and puts the limit and depth back if parsing throws. read()
 * dispatches on the type id to the payload readers here or to a registered adapter, which reads
 * its payload back through this same reader. When shareRepeatedTexts() has been called, short
 * texts go through a fixed table of slots, so a text seen before in its slot is returned from the
 * table instead of being built again.
 */
#include "binary/binary_reader.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "binary/box_format.h"
#include "binary/format_limits.h"
#include "crypto/crc32.h"
#include "registry/type_adapter.h"
#include "registry/type_registry.h"
#include "util/nestra_error.h"

namespace nestra {

namespace {

// Little-endian whatever the host order, so that a file reads the same on every machine.
uint32_t wordAt(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Host byte order, which is enough here: the result is only compared or hashed within this
// process, never stored.
uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Spreads the loaded bits over the whole word before the next word is mixed in, so both the slot
// bits and the stored high half depend on every word.
uint64_t mix64(uint64_t h) {
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ULL;
    h ^= h >> 32;
    return h;
}

// Whether n bytes (at most 32) at a and b are equal, from whole-word loads, without a call.
bool equalShort(const uint8_t* a, const char* b, size_t n) {
    const auto* c = reinterpret_cast<const uint8_t*>(b);
    // Whole words, then one last word ending exactly at n that may overlap the one before: for n =
    // 13 the words are bytes 0..7 and 5..12.
    if (n >= 8) {
        uint64_t diff = 0;
        for (size_t i = 0; i + 8 <= n; i += 8) diff |= load64(a + i) ^ load64(c + i);
        return (diff | (load64(a + n - 8) ^ load64(c + n - 8))) == 0;
    }
    // Two 4-byte loads at 0 and n-4 that overlap and together cover every byte: for n = 6 they
    // read bytes 0..3 and 2..5.
    if (n >= 4) {
        uint32_t a0, a1, c0, c1;
        std::memcpy(&a0, a, 4);
        std::memcpy(&a1, a + n - 4, 4);
        std::memcpy(&c0, c, 4);
        std::memcpy(&c1, c + n - 4, 4);
        return ((a0 ^ c0) | (a1 ^ c1)) == 0;
    }
    for (size_t i = 0; i < n; ++i)
        if (a[i] != c[i]) return false;
    return true;
}

// A hash of a short text (at most 32 bytes) from a few whole-word loads. Only the table of shared
// texts uses it, and a collision costs a missed share, never a wrong text: the bytes are compared.
uint64_t shortTextHash(const uint8_t* p, size_t n) {
    // The length goes into the seed, so texts of different lengths whose overlapping loads happen
    // to match still hash apart; an empty text keeps just the seed.
    uint64_t h = (n + 1) * 0x9E3779B97F4A7C15ULL;
    if (n >= 8) {
        for (size_t i = 0; i + 8 <= n; i += 8) h = mix64(h ^ load64(p + i));
        if (n % 8 != 0) h = mix64(h ^ load64(p + n - 8));  // the last word overlaps the one before
    } else if (n >= 4) {
        uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + n - 4, 4);
        h = mix64(h ^ (uint64_t{lo} | uint64_t{hi} << 32));
    } else if (n > 0) {
        // The first, middle and last bytes cover every byte of a 1- to 3-byte text: for n = 3 they
        // are bytes 0, 1 and 2.
        h = mix64(h ^ (uint64_t{p[0]} | uint64_t{p[n / 2]} << 8 | uint64_t{p[n - 1]} << 16));
    }
    return h;
}

}  // namespace

BinaryReaderImpl::BinaryReaderImpl(std::span<const uint8_t> bytes, const TypeRegistryImpl& registry)
    : _bytes(bytes), _registry(registry), _limit(bytes.size()) {}

void BinaryReaderImpl::require(size_t count) const {
    // Written as a subtraction so that a huge count cannot overflow _position + count; _position
    // never goes past _limit.
    if (count > _limit - _position) throw std::out_of_range("Not enough bytes available.");
}

const uint8_t* BinaryReaderImpl::take(size_t count) {
    require(count);
    const uint8_t* p = _bytes.data() + _position;
    _position += count;
    return p;
}

void BinaryReaderImpl::skip(size_t count) { take(count); }

uint8_t BinaryReaderImpl::readByte() { return *take(1); }

uint32_t BinaryReaderImpl::readWord() { return wordAt(take(4)); }

double BinaryReaderImpl::readDouble() {
    const uint8_t* p = take(8);
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= uint64_t{p[i]} << (8 * i);
    return std::bit_cast<double>(bits);
}

// Integers are stored as binary64 numbers; the cast truncates towards zero, so 2.9 reads as 2 and
// -2.9 as -2. -2^63 itself is exact, which is why that side uses <.
int64_t BinaryReaderImpl::readInt() {
    const double d = readDouble();
    if (!std::isfinite(d)) throw NestraError("Cannot read an integer from a NaN or infinite number.");
    // 2^63 and beyond cannot be held; the largest integers written (near 2^63) round up to 2^63
    // on the way out, so they are clamped back rather than refused.
    constexpr double kLimit = 9223372036854775808.0;
    // 2^63 and above would overflow the cast, so they map to the largest int64_t.
    if (d >= kLimit) return std::numeric_limits<int64_t>::max();
    if (d < -kLimit) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

bool BinaryReaderImpl::readBool() { return readByte() != 0; }

std::string BinaryReaderImpl::readString(size_t byteCount) {
    const uint8_t* p = take(byteCount);
    std::string text(reinterpret_cast<const char*>(p), byteCount);
    if (!isValidUtf8(text)) throw NestraError("Cannot read a text that is not valid UTF-8.");
    return text;
}

std::string BinaryReaderImpl::readString() { return readString(readWord()); }

void BinaryReaderImpl::shareRepeatedTexts() {
    if (!_sharedTexts) _sharedTexts = std::make_unique<std::array<SharedText, kSharedTextSlots>>();
}

Value BinaryReaderImpl::readTextValue() {
    const uint32_t count = readWord();
    // Without the table, or for a text over 32 bytes, the text is read and checked as usual.
    if (!_sharedTexts || count > kSharedTextMaxBytes) return Value(readString(count));
    const uint8_t* p = take(count);
    const uint64_t fullHash = shortTextHash(p, count);
    // The low bits choose one of the 4096 slots and the high half is stored in the slot to tell
    // texts apart quickly.
    const auto hash = static_cast<uint32_t>(fullHash >> 32);
    SharedText& slot = (*_sharedTexts)[fullHash & (kSharedTextSlots - 1)];
    // A hit needs the same hash, the same length and the same bytes. An empty slot holds length
    // UINT32_MAX, which no count of at most 32 can equal.
    if (slot.hash == hash && slot.length == count && equalShort(p, slot.bytes, count)) return slot.text;
    const std::string_view text(reinterpret_cast<const char*>(p), count);
    // Only a text that passed this check gets into a slot, so a hit needs no second check.
    if (!isValidUtf8(text)) throw NestraError("Cannot read a text that is not valid UTF-8.");
    // The slot keeps only the last text seen for its hash, replacing whatever was there.
    slot.hash = hash;
    slot.length = count;
    std::memcpy(slot.bytes, p, count);
    slot.text = Value(text);
    return slot.text;
}

Value::Bytes BinaryReaderImpl::readByteList() {
    const uint32_t count = readWord();
    const uint8_t* p = take(count);
    return Value::Bytes(p, p + count);
}

Value::IntList BinaryReaderImpl::readIntList() {
    const uint32_t count = readWord();
    // Checked before reserve, so that a large count in damaged bytes fails here instead of
    // allocating memory for elements that are not there.
    require(size_t{count} * 8);
    Value::IntList list;
    list.reserve(count);
    for (uint32_t i = 0; i < count; ++i) list.push_back(readInt());
    return list;
}

Value::DoubleList BinaryReaderImpl::readDoubleList() {
    const uint32_t count = readWord();
    require(size_t{count} * 8);
    Value::DoubleList list;
    list.reserve(count);
    for (uint32_t i = 0; i < count; ++i) list.push_back(readDouble());
    return list;
}

Value::BoolList BinaryReaderImpl::readBoolList() {
    const uint32_t count = readWord();
    const uint8_t* p = take(count);
    Value::BoolList list(count);
    for (uint32_t i = 0; i < count; ++i) list[i] = p[i] != 0;
    return list;
}

Value::StringList BinaryReaderImpl::readStringList() {
    const uint32_t count = readWord();
    // Each string has at least its 4-byte count, so count * 4 bytes are needed.
    require(size_t{count} * 4);  // each element has at least its count
    Value::StringList list;
    list.reserve(count);
    for (uint32_t i = 0; i < count; ++i) list.push_back(readString());
    return list;
}

Value::List BinaryReaderImpl::readList() {
    // Nesting is bounded through _depth, so a deep list throws instead of exhausting the stack.
    DepthGuard guard(_depth, "read");
    const uint32_t count = readWord();
    // Each element has at least its 1-byte type id.
    require(count);  // each element has at least its type id
    Value::List list;
    list.reserve(count);
    for (uint32_t i = 0; i < count; ++i) list.push_back(read());
    return list;
}

Value::Map BinaryReaderImpl::readMap() {
    DepthGuard guard(_depth, "read");
    const uint32_t count = readWord();
    require(size_t{count} * 2);  // each entry has at least two type ids
    Value::Map map;
    map.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        Value key = read();
        Value value = read();
        map.set(std::move(key), std::move(value));
    }
    return map;
}

RefList BinaryReaderImpl::readRefList() {
    const uint32_t count = readWord();
    const uint8_t nameLength = readByte();
    const uint8_t* name = take(nameLength);
    RefList list;
    // One byte per character: bytes above 0x7F are the characters U+0080..U+00FF.
    for (size_t i = 0; i < nameLength; ++i) {
        const uint8_t c = name[i];
        if (c < 0x80) {
            list.boxName.push_back(static_cast<char>(c));
        } else {
            // A byte of 0x80 or more becomes a two-byte UTF-8 sequence: 0xE9 gives 0xC0|3 = 0xC3
            // and 0x80|0x29 = 0xA9.
            list.boxName.push_back(static_cast<char>(0xC0 | (c >> 6)));
            list.boxName.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    require(size_t{count} * 2);  // each key has at least its key type and one byte
    list.keys.reserve(count);
    for (uint32_t i = 0; i < count; ++i) list.keys.push_back(readKey());
    return list;
}

StoreKey BinaryReaderImpl::readKey() {
    const uint8_t keyType = readByte();
    // An int key is an unsigned 4-byte word, so it ranges from 0 to 2^32-1 and is never negative.
    if (keyType == format::keyTypeByte(format::KeyType::Int)) return StoreKey(static_cast<long long>(readWord()));
    if (keyType == format::keyTypeByte(format::KeyType::String)) {
        // A string key's length is one byte, so such a key holds at most 255 bytes.
        const uint8_t length = readByte();
        return StoreKey(readString(length));
    }
    throw NestraError("Unsupported key type. Frame might be corrupted.");
}

Value BinaryReaderImpl::read() {
    const uint8_t typeId = readByte();
    using T = format::TypeId;
    // Ids below kFirstAdapterTypeId are built in; an id there with no case leaves the switch and
    // is looked up in the registry like any other id.
    if (typeId < format::kFirstAdapterTypeId) {
        switch (static_cast<T>(typeId)) {
        case T::Null: return Value();
        case T::Int: return Value(static_cast<long long>(readInt()));
        case T::Double: return Value(readDouble());
        case T::Bool: return Value(readBool());
        case T::String: return readTextValue();
        case T::Bytes: return Value(readByteList());
        case T::IntList: return Value(readIntList());
        case T::DoubleList: return Value(readDoubleList());
        case T::BoolList: return Value(readBoolList());
        case T::StringList: return Value(readStringList());
        case T::List: return Value(readList());
        case T::Map: return Value(readMap());
        case T::RefList: return Value(readRefList());
        default: break;
        }
    }
    const ResolvedAdapter* resolved = _registry.findAdapterForTypeId(typeId);
    if (!resolved)
        throw NestraError("Cannot read, unknown typeId: " + std::to_string(typeId) +
                          ". Did you forget to register an adapter?");
    // The adapter reads its payload through this reader, so the same bounds and depth checks apply
    // to it.
    return resolved->adapter->read(*this);
}

std::optional<Frame> BinaryReaderImpl::readFrame(int64_t offset) {
    const size_t start = _position;
    const size_t remaining = _bytes.size() - start;
    // Every check before the parse leaves _position untouched, so a caller can search onward from
    // the same place after a nullopt.
    if (remaining < format::kFrameLengthBytes) return std::nullopt;
    const uint32_t frameLength = wordAt(_bytes.data() + start);
    if (frameLength < format::kMinFrameLength || frameLength > remaining) return std::nullopt;
    const size_t valueEnd = start + frameLength - format::kFrameCrcBytes;
    const uint32_t storedCrc = wordAt(_bytes.data() + valueEnd);
    // The CRC covers the length field, the key and the value: frameLength - 4 bytes from the
    // frame's start.
    if (Crc32::compute(_bytes.data(), start, valueEnd - start) != storedCrc) return std::nullopt;

    const size_t savedLimit = _limit;
    const int savedDepth = _depth;
    _position = start + format::kFrameLengthBytes;
    // The limit ends where the CRC begins, so the key and value cannot read into it. A frame whose
    // key takes every remaining byte is a deletion.
    _limit = valueEnd;
    try {
        Frame frame;
        frame.key = readKey();
        if (availableBytes() == 0) frame.deleted = true;
        else frame.value = read();
        frame.length = frameLength;
        frame.offset = offset;
        // The cursor is left just past the CRC, where the next frame begins.
        _position = valueEnd + format::kFrameCrcBytes;
        _limit = savedLimit;
        return frame;
    } catch (...) {
        // The limit and depth are put back before the error goes on, so the reader's bounds are
        // again those of the whole span.
        _limit = savedLimit;
        _depth = savedDepth;
        throw;
    }
}

}  // namespace nestra
