// One record of a box as written to or read from the box file.
#pragma once

#include <cstdint>
#include <string>

#include "object/value.h"

namespace nestra {

struct Frame {
    StoreKey key;
    Value value;            // null for a deletion frame
    bool deleted = false;   // true for a deletion frame
    uint32_t length = 0;    // bytes of the frame in the file, set when serialised or parsed
    int64_t offset = -1;    // position of the frame's first byte in the box file; -1 while only in memory

    static Frame deletedFrame(StoreKey key);

    // Diagnostic text: "Frame.deleted(key: k, length: n)" or
    // "Frame(key: k, value: v, length: n, offset: o)".
    std::string toString() const;

    // Equal when key, value, length and the deleted flag are equal (the offset is not compared).
    friend bool operator==(const Frame& a, const Frame& b);
};

}  // namespace nestra
