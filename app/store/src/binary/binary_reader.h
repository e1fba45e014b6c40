// Parses frames and values out of a box file image held in memory.
//
// The image is outside input: every read checks the bytes left before it reads or allocates,
// and nesting is bounded. Errors:
// - std::out_of_range "Not enough bytes available." when a payload needs more bytes than remain;
// - std::out_of_range for a date-time outside the storable range;
// - NestraError for an unknown key type or type id, malformed UTF-8, a big integer that does not
//   parse, a NaN or infinite integer, or nesting deeper than kMaxNestingDepth.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "object/frame.h"
#include "object/value.h"

namespace nestra {

class TypeRegistryImpl;

class BinaryReaderImpl {
public:
    BinaryReaderImpl(std::span<const uint8_t> bytes, const TypeRegistryImpl& registry);

    // The frame that starts at the current position, whose file offset is `offset`; nothing when
    // the bytes there are not a valid frame (too short, a bad length or a CRC mismatch), in which
    // case the position is unchanged. Errors inside a frame whose CRC matched are thrown.
    std::optional<Frame> readFrame(int64_t offset);
    // One value: its type id and payload.
    Value read();
    // keyType and the key bytes.
    StoreKey readKey();

    // From now on, short texts that repeat (map keys above all: every record of a box spells
    // the same keys) come back as one shared text instead of a copy each. For a reader that
    // parses many records; the values read are the same either way.
    void shareRepeatedTexts();
    // Reads other bytes from now on, from their start; the shared texts are kept.
    void rebase(std::span<const uint8_t> bytes) {
        _bytes = bytes;
        _position = 0;
        _limit = bytes.size();
        _depth = 0;
    }

    size_t position() const { return _position; }
    // Bytes left before the current limit.
    size_t availableBytes() const { return _limit - _position; }
    void skip(size_t count);

    // Payload readers, for read() and the adapters.
    uint8_t readByte();
    uint32_t readWord();               // 4 bytes, little-endian
    double readDouble();               // 8 bytes, little-endian
    int64_t readInt();                 // a binary64 number truncated towards zero
    bool readBool();                   // any non-zero byte is true
    std::string readString(size_t byteCount);   // strict UTF-8
    std::string readString();                   // count, then the bytes
    Value::Bytes readByteList();
    Value::IntList readIntList();
    Value::DoubleList readDoubleList();
    Value::BoolList readBoolList();
    Value::StringList readStringList();
    Value::List readList();
    Value::Map readMap();
    RefList readRefList();

private:
    void require(size_t count) const;
    const uint8_t* take(size_t count);
    Value readTextValue();

    // Texts up to this many bytes are shared; the table keeps the last text seen per hash slot,
    // with its hash and a copy of its bytes, so that a text is matched (or told apart) within
    // its slot's cache line: reading the shared text itself would be a cache miss for a text
    // made long ago.
    static constexpr size_t kSharedTextMaxBytes = 32;
    static constexpr size_t kSharedTextSlots = 4096;
    struct alignas(64) SharedText {
        uint32_t hash = 0;             // the hash's high half (its low bits chose the slot)
        uint32_t length = UINT32_MAX;  // none: no text matches an empty slot
        char bytes[kSharedTextMaxBytes];
        Value text;
    };
    static_assert(sizeof(SharedText) == 64, "one slot, one cache line");
    std::unique_ptr<std::array<SharedText, kSharedTextSlots>> _sharedTexts;

    std::span<const uint8_t> _bytes;
    const TypeRegistryImpl& _registry;
    size_t _position = 0;
    size_t _limit;
    int _depth = 0;
};

}  // namespace nestra
