// Limits of the box file format shared by the writer, the reader and the write checks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "object/value.h"

namespace nestra {

class TypeRegistryImpl;

// Lists and maps may nest this many levels (a top-level list is level 1). The writer refuses
// deeper values and the reader refuses deeper files, so a hostile file cannot exhaust the stack.
inline constexpr int kMaxNestingDepth = 64;

// Counts one level of nesting while a list or map is read or written, and the level back out
// when it ends, also by an exception. Refuses to go deeper than kMaxNestingDepth; `action`
// ("read" or "write") names the refused operation in the message.
class DepthGuard {
public:
    DepthGuard(int& depth, const char* action);
    ~DepthGuard() { --_depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

private:
    int& _depth;
};

// Date-times are stored as milliseconds since the epoch and must lie within this many of it.
inline constexpr int64_t kMaxDateTimeMillis = 8'640'000'000'000'000;

// Milliseconds of a date-time as stored: microseconds divided by 1000, rounded down.
inline int64_t dateTimeMillis(const DateTime& dt) {
    int64_t ms = dt.micros / 1000;
    if (dt.micros % 1000 < 0) --ms;
    return ms;
}

// The canonical decimal text of a big integer ("-" only for negatives, no leading zeros), or
// nothing when the text is not an optional sign followed by decimal digits.
std::optional<std::string> canonicalBigInt(std::string_view text);

// Checks that the key fits the frame's key fields; NestraError otherwise.
void validateKey(const StoreKey& key);

// Checks, without writing anything, that a frame with this key and value can be serialised and
// read back: the key fits, every text is UTF-8, nesting, dates, big integers and reference
// lists fit their fields, and every kind has a serialiser. Throws the NestraError that the
// writer would throw. Cost: one walk over the value, no allocation.
void validateForWrite(const TypeRegistryImpl& registry, const StoreKey& key, const Value& value);

}  // namespace nestra
