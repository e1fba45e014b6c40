// The three adapters every engine registers: date-times (18), local date-times (16) and big
// integers (17).
#pragma once

#include "binary/box_format.h"
#include "registry/type_adapter.h"
#include "registry/type_registry.h"

namespace nestra {

// Type 18: milliseconds since the epoch as a float, then 1 for UTC or 0 for local time.
// Its value kind is every date-time; exactly those that are not local date-times of type 16.
class DateTimeWithTimezoneAdapter final : public TypeAdapter {
public:
    uint8_t typeId() const override { return format::typeIdByte(format::TypeId::DateTime); }
    Value read(BinaryReaderImpl& reader) const override;
    void write(BinaryWriterImpl& writer, const Value& value) const override;
    void validate(const Value& value) const override;
    bool matchesExactly(const Value& value) const override;
    bool includes(const Value& value) const override;
};

// Type 16: milliseconds since the epoch as a float; reads back a local date-time without zone.
class DateTimeAdapter final : public TypeAdapter {
public:
    uint8_t typeId() const override { return format::typeIdByte(format::TypeId::LocalDateTime); }
    Value read(BinaryReaderImpl& reader) const override;
    void write(BinaryWriterImpl& writer, const Value& value) const override;
    void validate(const Value& value) const override;
    bool matchesExactly(const Value& value) const override;
    bool includes(const Value& value) const override;
};

// Type 17: one byte with the length of the decimal text, then the text.
class BigIntAdapter final : public TypeAdapter {
public:
    uint8_t typeId() const override { return format::typeIdByte(format::TypeId::BigInt); }
    Value read(BinaryReaderImpl& reader) const override;
    void write(BinaryWriterImpl& writer, const Value& value) const override;
    void validate(const Value& value) const override;
    bool matchesExactly(const Value& value) const override;
    bool includes(const Value& value) const override;
};

// Registers 18, 16 and 17, in that order.
void registerBuiltInAdapters(TypeRegistryImpl& registry);

}  // namespace nestra
