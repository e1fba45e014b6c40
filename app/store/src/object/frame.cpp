/*
 * Builds tombstone frames for deleted keys, renders frames as text, and compares frames without
 * regard to their file offset.
 */
#include "object/frame.h"

namespace nestra {

Frame Frame::deletedFrame(StoreKey key) {
    Frame f;
    f.key = std::move(key);
    f.deleted = true;
    return f;
}

std::string Frame::toString() const {
    if (deleted)
        return "Frame.deleted(key: " + key.toString() + ", length: " + std::to_string(length) + ")";
    return "Frame(key: " + key.toString() + ", value: " + value.toString() +
           ", length: " + std::to_string(length) + ", offset: " + std::to_string(offset) + ")";
}

// Offset is left out, so one record read from two positions in a file compares equal.
bool operator==(const Frame& a, const Frame& b) {
    return a.key == b.key && a.value == b.value && a.length == b.length && a.deleted == b.deleted;
}

}  // namespace nestra
