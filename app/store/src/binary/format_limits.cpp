/*
 * Checks and size counts that follow the binary writer's encoding, so a write can be refused or
 * sized before any byte is encoded. validateForWrite() walks a value with checkValue(), applying
 * the same rules the writer enforces for keys, UTF-8, counts, nesting and reference lists. It
 * hands date-times, big integers and other kinds to their registered adapter's validate().
 * encodedSizeUpTo() and encodedFrameSize() walk the value with addEncodedSize(), which adds each
 * kind's encoded bytes and can stop once a limit is passed. The writer also calls DepthGuard,
 * checkCount and validateKey directly.
 */
#include "binary/format_limits.h"

#include <cstdint>

#include "registry/type_adapter.h"
#include "registry/type_registry.h"
#include "util/nestra_error.h"

namespace nestra {

// Called from the constructor, so the destructor will not run; the level just counted is given
// back here before throwing.
void DepthGuard::refuse(const char* action) {
    --_depth;
    throw NestraError(std::string("Cannot ") + action + " a value nested deeper than " +
                      std::to_string(kMaxNestingDepth) + " levels.");
}

// Strips a leading sign and then leading zeros. For example "+12" becomes "12" and "-0012" becomes
// "-12". "-000" becomes "0", so zero never gets a sign. "", "-" and any text with a non-digit give
// nothing.
std::optional<std::string> canonicalBigInt(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    const size_t firstNonZero = text.find_first_not_of('0');
    if (firstNonZero == std::string_view::npos) return std::string("0");
    std::string out = negative ? "-" : "";
    out.append(text.substr(firstNonZero));
    return out;
}

// Integer keys must fit 32 unsigned bits, so negative keys are refused. Text keys are limited by
// bytes, not characters, and the length is checked before the UTF-8 check.
void validateKey(const StoreKey& key) {
    if (key.isInt()) {
        if (key.asInt() < 0 || key.asInt() > format::kMaxIntKey)
            throw NestraError("Invalid key " + std::to_string(key.asInt()) +
                              ": integer keys must lie between 0 and " + std::to_string(format::kMaxIntKey) + ".");
        return;
    }
    const std::string& s = key.asString();
    if (s.size() > format::kMaxTextKeyBytes)
        throw NestraError("Invalid key: a text key may hold at most " + std::to_string(format::kMaxTextKeyBytes) +
                          " bytes of UTF-8, this one holds " + std::to_string(s.size()) + ".");
    if (!isValidUtf8(s)) throw NestraError("Invalid key: a text key must be valid UTF-8.");
}

// A no-op wherever size_t cannot exceed the 4-byte maximum.
void checkCount(size_t count) {
    if (count > format::kMaxCount)
        throw NestraError("Cannot write more than " + std::to_string(format::kMaxCount) +
                          " elements or bytes in one value.");
}

namespace {

void checkText(const std::string& s) {
    if (!isValidUtf8(s)) throw NestraError("Cannot write a text that is not valid UTF-8.");
    checkCount(s.size());
}

// depth is the level being entered: a top-level list enters at 1, so a 65th nested level is
// refused, as DepthGuard refuses it when writing.
void enterContainer(int depth) {
    if (depth > kMaxNestingDepth)
        throw NestraError("Cannot write a value nested deeper than " + std::to_string(kMaxNestingDepth) +
                          " levels.");
}

// Mirrors write(): scalars always pass, and texts and counted kinds check their fields. Containers
// check their own level and then recurse, with map keys validated as full values. Kinds without a
// built-in encoding are left to their adapter.
void checkValue(const TypeRegistryImpl& registry, const Value& value, int depth) {
    using K = Value::Kind;
    switch (value.kind()) {
    case K::Null: case K::Int: case K::Double: case K::Bool:
        return;
    case K::String: checkText(value.asString()); return;
    case K::Bytes: checkCount(value.asBytes().size()); return;
    case K::IntList: checkCount(value.asIntList().size()); return;
    case K::DoubleList: checkCount(value.asDoubleList().size()); return;
    case K::BoolList: checkCount(value.asBoolList().size()); return;
    case K::StringList:
        checkCount(value.asStringList().size());
        for (const auto& s : value.asStringList()) checkText(s);
        return;
    case K::List:
        enterContainer(depth + 1);
        checkCount(value.asList().size());
        for (const auto& v : value.asList()) checkValue(registry, v, depth + 1);
        return;
    case K::Map:
        enterContainer(depth + 1);
        checkCount(value.asMap().size());
        for (const auto& [k, v] : value.asMap()) {
            checkValue(registry, k, depth + 1);
            checkValue(registry, v, depth + 1);
        }
        return;
    case K::RefList: {
        const RefList& list = value.asRefList();
        // Counts characters as writeRefList converts them. UTF-8 is checked first, so a lead byte
        // of C2 or C3 always has its continuation byte, which the ++i skips.
        if (!isValidUtf8(list.boxName))
            throw NestraError("Cannot write a reference list whose box name is not valid UTF-8.");
        size_t characters = 0;
        for (size_t i = 0; i < list.boxName.size(); ++i) {
            const auto c = static_cast<unsigned char>(list.boxName[i]);
            if (c >= 0x80) {
                if (c != 0xC2 && c != 0xC3)
                    throw NestraError("Cannot write a reference list whose box name has characters above U+00FF.");
                ++i;
            }
            ++characters;
        }
        if (characters > format::kMaxRefListNameChars)
            throw NestraError("Cannot write a reference list whose box name is longer than " +
                              std::to_string(format::kMaxRefListNameChars) + " characters.");
        checkCount(list.keys.size());
        for (const auto& k : list.keys) validateKey(k);
        return;
    }
    case K::DateTime: case K::BigInt:
        break;
    }
    const ResolvedAdapter* resolved = registry.findAdapterForValue(value);
    if (!resolved)
        throw NestraError("Cannot write, unknown type: " + value.typeName() +
                          ". Did you forget to register an adapter?");
    resolved->adapter->validate(value);
}

// The bytes of a key in a frame: its type, then 4 bytes of integer or a length and the text.
size_t keySize(const StoreKey& key) { return key.isInt() ? 1 + 4 : 1 + 1 + key.asString().size(); }

// The characters of a UTF-8 text, which a reference list's box name stores one byte each.
size_t latin1Length(const std::string& utf8) {
    // For valid UTF-8 every byte that is not a continuation byte (10xxxxxx) starts one character.
    // Example: "é" (C3 A9) counts as 1.
    size_t characters = 0;
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80) ++characters;
    return characters;
}

// Adds the value's size to `total`; false once the total has passed the limit.
bool addEncodedSize(const Value& value, size_t limit, size_t& total) {
    using K = Value::Kind;
    // Type id plus 4-byte count; a single byte only for scalars.
    constexpr size_t kTypeAndCount = 1 + 4;
    switch (value.kind()) {
    case K::Null: total += 1; break;
    case K::Int: case K::Double: total += 1 + 8; break;
    case K::Bool: total += 1 + 1; break;
    // Type id, 8-byte milliseconds, and a UTC byte unless the date-time has no zone, matching what
    // the adapter writes.
    case K::DateTime: total += 1 + 8 + (value.asDateTime().withoutTz ? 0 : 1); break;
    case K::String: total += kTypeAndCount + value.asString().size(); break;
    case K::Bytes: total += kTypeAndCount + value.asBytes().size(); break;
    case K::BigInt: {
        // Written in its canonical form; a text that has none is refused by the writer.
        const std::string& decimal = value.asBigInt().decimal;
        const auto canonical = canonicalBigInt(decimal);
        // Type id, one length byte, then the digits. A text with no canonical form is counted as
        // it stands.
        total += 1 + 1 + (canonical ? canonical->size() : decimal.size());
        break;
    }
    case K::IntList: total += kTypeAndCount + 8 * value.asIntList().size(); break;
    case K::DoubleList: total += kTypeAndCount + 8 * value.asDoubleList().size(); break;
    case K::BoolList: total += kTypeAndCount + value.asBoolList().size(); break;
    case K::RefList: {
        const RefList& list = value.asRefList();
        // The name length byte and one byte per character, then each key in frame-key form. The
        // limit is checked per key so a long list stops early.
        total += kTypeAndCount + 1 + latin1Length(list.boxName);
        for (const auto& key : list.keys) {
            total += keySize(key);
            if (total > limit) return false;
        }
        break;
    }
    case K::StringList:
        total += kTypeAndCount;
        for (const auto& s : value.asStringList()) {
            // Each string adds its 4-byte count and its bytes, with no type id.
            total += 4 + s.size();
            if (total > limit) return false;
        }
        break;
    case K::List:
        total += kTypeAndCount;
        for (const auto& v : value.asList())
            if (!addEncodedSize(v, limit, total)) return false;
        break;
    case K::Map:
        total += kTypeAndCount;
        for (const auto& [k, v] : value.asMap())
            if (!addEncodedSize(k, limit, total) || !addEncodedSize(v, limit, total)) return false;
        break;
    }
    // An early stop has already returned false; here the total is compared once for kinds whose
    // size was added in one step.
    return total <= limit;
}

}  // namespace

// The return value of addEncodedSize is dropped; a total above `limit` is what tells the caller
// the walk stopped.
size_t encodedSizeUpTo(const Value& value, size_t limit) {
    size_t total = 0;
    addEncodedSize(value, limit, total);
    return total;
}

size_t encodedFrameSize(const Frame& frame, size_t limit) {
    size_t total = format::kFrameLengthBytes + keySize(frame.key) + format::kFrameCrcBytes;
    // When the length, key and CRC alone already pass the limit, the value is not walked.
    if (!frame.deleted && total <= limit) addEncodedSize(frame.value, limit, total);
    return total;
}

// Depth starts at 0, so a top-level list is level 1.
void validateForWrite(const TypeRegistryImpl& registry, const StoreKey& key, const Value& value) {
    validateKey(key);
    checkValue(registry, value, 0);
}

}  // namespace nestra
