/*
 * Reads, writes and checks the three built-in extra types. Date-times go out as milliseconds in a
 * double and come back truncated to whole milliseconds, kept as microseconds; big integers go out
 * as a one-byte length and their canonical decimal text. matchesExactly and includes decide which
 * adapter the registry picks for a value: type 18 includes every date-time but matches exactly
 * only those with a zone, and type 16 takes only local ones.
 */
#include "adapters/built_in_adapters.h"

#include <cmath>
#include <memory>
#include <stdexcept>

#include "binary/binary_reader.h"
#include "binary/binary_writer.h"
#include "binary/format_limits.h"
#include "util/nestra_error.h"

namespace nestra {

namespace {

void checkMillis(const DateTime& dt) {
    const int64_t ms = dateTimeMillis(dt);
    // Both ends of the range are allowed; reading checks the same bound again.
    if (ms < -kMaxDateTimeMillis || ms > kMaxDateTimeMillis)
        throw NestraError("Cannot write a date-time more than " + std::to_string(kMaxDateTimeMillis) +
                          " milliseconds from the epoch.");
}

// Milliseconds as stored (a float, possibly with a fraction) to microseconds since the epoch.
int64_t readMicros(BinaryReaderImpl& reader) {
    const double ms = reader.readDouble();
    // Written as a negated range test so that a NaN, which fails every comparison, is rejected
    // too.
    if (!(ms >= -static_cast<double>(kMaxDateTimeMillis) && ms <= static_cast<double>(kMaxDateTimeMillis)))
        throw std::out_of_range("Date-time milliseconds out of range: " + std::to_string(ms) + ".");
    // trunc drops the fraction toward zero: 1.7 becomes 1, i.e. 1000 microseconds, and -1.7
    // becomes -1000 microseconds.
    return static_cast<int64_t>(std::trunc(ms)) * 1000;
}

}  // namespace

// ---- 18 ----

Value DateTimeWithTimezoneAdapter::read(BinaryReaderImpl& reader) const {
    DateTime dt;
    dt.micros = readMicros(reader);
    // Any nonzero byte reads as UTC.
    dt.isUtc = reader.readByte() != 0;
    return Value(dt);
}

void DateTimeWithTimezoneAdapter::write(BinaryWriterImpl& writer, const Value& value) const {
    const DateTime& dt = value.asDateTime();
    checkMillis(dt);
    writer.writeDouble(static_cast<double>(dateTimeMillis(dt)));
    writer.writeBool(dt.isUtc);
}

void DateTimeWithTimezoneAdapter::validate(const Value& value) const { checkMillis(value.asDateTime()); }

bool DateTimeWithTimezoneAdapter::matchesExactly(const Value& value) const {
    return value.isDateTime() && !value.asDateTime().withoutTz;
}

bool DateTimeWithTimezoneAdapter::includes(const Value& value) const { return value.isDateTime(); }

// ---- 16 ----

Value DateTimeAdapter::read(BinaryReaderImpl& reader) const {
    DateTime dt;
    dt.micros = readMicros(reader);
    // Type 16 stores no UTC byte; the value read back is only marked as having no zone.
    dt.withoutTz = true;
    return Value(dt);
}

void DateTimeAdapter::write(BinaryWriterImpl& writer, const Value& value) const {
    const DateTime& dt = value.asDateTime();
    checkMillis(dt);
    writer.writeDouble(static_cast<double>(dateTimeMillis(dt)));
}

void DateTimeAdapter::validate(const Value& value) const { checkMillis(value.asDateTime()); }

bool DateTimeAdapter::matchesExactly(const Value& value) const {
    return value.isDateTime() && value.asDateTime().withoutTz;
}

// Unlike type 18, includes here is no wider than the exact match, so a zoned date-time never falls
// back to type 16.
bool DateTimeAdapter::includes(const Value& value) const { return matchesExactly(value); }

// ---- 17 ----

namespace {
std::string checkedBigInt(const Value& value) {
    // Writing and validation both use the canonical form, so the length check below applies to it
    // rather than to the text as given.
    auto canonical = canonicalBigInt(value.asBigInt().decimal);
    if (!canonical)
        throw NestraError("Cannot write a big integer: \"" + value.asBigInt().decimal +
                          "\" is not a decimal integer.");
    if (canonical->size() > format::kMaxBigIntDigits)
        throw NestraError("Cannot write a big integer whose decimal text is longer than " +
                          std::to_string(format::kMaxBigIntDigits) + " characters.");
    return *canonical;
}
}  // namespace

Value BigIntAdapter::read(BinaryReaderImpl& reader) const {
    // One length byte caps the read at 255 characters; text that canonicalBigInt rejects is an
    // error, and accepted text is kept in its canonical form.
    const uint8_t length = reader.readByte();
    const std::string text = reader.readString(length);
    auto canonical = canonicalBigInt(text);
    if (!canonical) throw NestraError("Cannot read a big integer from \"" + text + "\".");
    return Value(BigInt{std::move(*canonical)});
}

void BigIntAdapter::write(BinaryWriterImpl& writer, const Value& value) const {
    const std::string text = checkedBigInt(value);
    writer.writeByte(static_cast<uint8_t>(text.size()));
    writer.writeString(text, false);
}

void BigIntAdapter::validate(const Value& value) const { checkedBigInt(value); }

bool BigIntAdapter::matchesExactly(const Value& value) const { return value.kind() == Value::Kind::BigInt; }

bool BigIntAdapter::includes(const Value& value) const { return matchesExactly(value); }

void registerBuiltInAdapters(TypeRegistryImpl& registry) {
    // Registration order is the search order for findAdapterForValue; a local date-time still goes
    // to 16 because exact matches are tried before includes.
    registry.registerAdapter(std::make_shared<DateTimeWithTimezoneAdapter>());
    registry.registerAdapter(std::make_shared<DateTimeAdapter>());
    registry.registerAdapter(std::make_shared<BigIntAdapter>());
}

}  // namespace nestra
