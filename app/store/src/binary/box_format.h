// The box file format's numbers, named once: type ids, key types, frame fields and the limits of
// the fields that hold lengths. The reader, the writer and the write checks all use these, so a
// limit is stated in one place. The format as a whole: docs/STORE.md.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nestra::format {

// The type id written in front of every value.
enum class TypeId : uint8_t {
    Null = 0,
    Int = 1,         // a binary64 number holding the integer
    Double = 2,
    Bool = 3,
    String = 4,      // count of bytes, then UTF-8
    Bytes = 5,       // count, then the bytes
    IntList = 6,
    DoubleList = 7,
    BoolList = 8,
    StringList = 9,
    List = 10,       // count, then complete values
    Map = 11,        // count, then key and value as complete values per entry
    RefList = 12,    // count, box name length and name, then keys in frame-key form
    LocalDateTime = 16,   // adapter: milliseconds as a float
    BigInt = 17,          // adapter: one length byte, then the decimal text
    DateTime = 18,        // adapter: milliseconds as a float, then the UTC byte
};

inline constexpr uint8_t typeIdByte(TypeId id) { return static_cast<uint8_t>(id); }

// Ids below this belong to the format's own kinds and never reach the type registry.
inline constexpr uint8_t kFirstAdapterTypeId = 13;

// The byte in front of a frame's key (and of each key of a reference list).
enum class KeyType : uint8_t { Int = 0, String = 1 };

inline constexpr uint8_t keyTypeByte(KeyType type) { return static_cast<uint8_t>(type); }

// Frame layout: frameLength (4 bytes), key, value, frameCrc (4 bytes). frameLength counts the
// whole frame, its own 4 bytes and the CRC's included.
inline constexpr size_t kFrameLengthBytes = 4;
inline constexpr size_t kFrameCrcBytes = 4;
inline constexpr uint32_t kMinFrameLength = kFrameLengthBytes + kFrameCrcBytes;

// Integer keys are stored in 32 unsigned bits.
inline constexpr int64_t kMaxIntKey = 0xFFFFFFFF;
// A text key's byte length is stored in one byte.
inline constexpr size_t kMaxTextKeyBytes = 0xFF;
// Counts of elements or bytes are 4-byte unsigned numbers.
inline constexpr uint64_t kMaxCount = 0xFFFFFFFF;
// A big integer's decimal text length is stored in one byte.
inline constexpr size_t kMaxBigIntDigits = 0xFF;
// A reference list's box name length is stored in one byte, one byte per character.
inline constexpr size_t kMaxRefListNameChars = 0xFF;
// Date-times are stored as milliseconds since the epoch and must lie within this many of it.
inline constexpr int64_t kMaxDateTimeMillis = 8'640'000'000'000'000;

// Lists and maps may nest this many levels (a top-level list is level 1). The writer refuses
// deeper values and the reader refuses deeper files, so a hostile file cannot exhaust the stack.
inline constexpr int kMaxNestingDepth = 64;

}  // namespace nestra::format
