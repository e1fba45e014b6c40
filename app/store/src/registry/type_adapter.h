// A serialiser for a value kind that has no fixed type id of its own in the box file format.
#pragma once

#include <cstdint>

#include "object/value.h"

namespace nestra {

class BinaryReaderImpl;
class BinaryWriterImpl;

class TypeAdapter {
public:
    virtual ~TypeAdapter() = default;

    // The type id written in front of the values this adapter serialises (13..255; 0..12 are the
    // format's own).
    virtual uint8_t typeId() const = 0;

    // Reads the payload (the type id was already consumed).
    virtual Value read(BinaryReaderImpl& reader) const = 0;
    // Writes the payload (the type id was already written). Throws NestraError for a value the
    // payload cannot hold.
    virtual void write(BinaryWriterImpl& writer, const Value& value) const = 0;
    // Checks, without writing, what write() would reject; the default accepts everything.
    virtual void validate(const Value& /*value*/) const {}

    // Whether the value is exactly of this adapter's value kind.
    virtual bool matchesExactly(const Value& value) const = 0;
    // Whether this adapter's value kind includes the value (the kind itself or a subtype of it).
    virtual bool includes(const Value& value) const = 0;
};

}  // namespace nestra
