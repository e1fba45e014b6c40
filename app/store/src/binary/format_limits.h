// Limits of the box file format shared by the writer, the reader and the write checks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "binary/box_format.h"
#include "object/frame.h"
#include "object/value.h"

namespace nestra {

class TypeRegistryImpl;

using format::kMaxDateTimeMillis;
using format::kMaxNestingDepth;

// Counts one level of nesting while a list or map is read or written, and the level back out
// when it ends, also by an exception. Refuses to go deeper than kMaxNestingDepth; `action`
// ("read" or "write") names the refused operation in the message.
class DepthGuard {
public:
    DepthGuard(int& depth, const char* action) : _depth(depth) {
        if (++_depth > kMaxNestingDepth) refuse(action);
    }
    ~DepthGuard() { --_depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

private:
    [[noreturn]] void refuse(const char* action);
    int& _depth;
};

// Milliseconds of a date-time as stored: microseconds divided by 1000, rounded down.
inline int64_t dateTimeMillis(const DateTime& dt) {
    int64_t ms = dt.micros / 1000;
    if (dt.micros % 1000 < 0) --ms;
    return ms;
}

// The canonical decimal text of a big integer ("-" only for negatives, no leading zeros), or
// nothing when the text is not an optional sign followed by decimal digits.
std::optional<std::string> canonicalBigInt(std::string_view text);

// Checks that a count of elements or bytes fits its 4-byte field; NestraError otherwise.
void checkCount(size_t count);

// Checks that the key fits the frame's key fields; NestraError otherwise.
void validateKey(const StoreKey& key);

// Checks, without writing anything, that a frame with this key and value can be serialised and
// read back: the key fits, every text is UTF-8, nesting, dates, big integers and reference
// lists fit their fields, and every kind has a serialiser. Throws the NestraError that the
// writer would throw. Cost: one walk over the value, no allocation.
void validateForWrite(const TypeRegistryImpl& registry, const StoreKey& key, const Value& value);

// How many bytes the value takes in a frame (its type id and payload), exactly as the writer
// writes it when it can, counted only up to `limit`: the walk stops as soon as the count passes
// it and returns a number above it. So deciding whether a write is large costs at most the
// limit, however large the value.
size_t encodedSizeUpTo(const Value& value, size_t limit);

// The bytes the frame takes in the file (length, key, value and checksum), exactly as the writer
// writes it: a walk over the value, counted only up to `limit` like encodedSizeUpTo. For a value
// the writer refuses, some number.
size_t encodedFrameSize(const Frame& frame, size_t limit = SIZE_MAX);

}  // namespace nestra
