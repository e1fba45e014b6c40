/*
 * Backs store keys and dynamic values. Keys order integers before text, and text by UTF-16 code
 * units, reached through a fast byte scan plus decoding at the first difference. ValueMap keeps
 * its entries in insertion order in a vector. From 16 entries on, it adds a linear-probing hash
 * index whose slots hold the low 32 bits of a hash and a 1-based entry position, with 0 marking an
 * empty slot. Removal repairs the probe runs and shifts later positions down. Value supplies list
 * sizes, conversions, type names, text forms and deep equality over its variant.
 */
#include "object/value.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <cmath>
#include <algorithm>
#include <functional>
#include <limits>
#include <stdexcept>

#include "binary/box_format.h"

namespace nestra {

namespace {

// Decodes the code point whose sequence contains byte position `i` of a valid UTF-8 text.
char32_t codePointAround(std::string_view s, size_t i) {
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    // Bytes past the end read as 0, so a sequence cut short at the end of the text never reads out
    // of bounds.
    auto b = [&](size_t k) -> char32_t { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0; };
    char32_t c = b(i);
    // The lead byte selects the length: below 0x80 one byte, below 0xE0 two, below 0xF0 three,
    // otherwise four. For example, C3 A9 gives (0x03 << 6) | 0x29 = U+00E9.
    if (c < 0x80) return c;
    if (c < 0xE0) return ((c & 0x1F) << 6) | (b(i + 1) & 0x3F);
    if (c < 0xF0) return ((c & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    return ((c & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
}

// Position of a code point in UTF-16 order: characters above U+FFFF (surrogate pairs) sort
// between U+D7FF and U+E000.
uint32_t utf16Rank(char32_t c) {
    // U+E000..U+FFFF move above every real code point (0xE000 becomes 0x20E000 > 0x10FFFF).
    // Characters above U+FFFF then rank below them, as their leading surrogates D800..DBFF do in
    // UTF-16.
    return (c >= 0xE000 && c <= 0xFFFF) ? c + 0x200000 : c;
}

// Index of the first byte where a and b differ, or n when the first n bytes are equal. Compares
// eight bytes at a time; the lowest set bit of their difference marks the first differing byte.
size_t firstDifference(const char* a, const char* b, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        // memcpy loads eight bytes at any alignment without breaking aliasing rules.
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) {
            const uint64_t diff = x ^ y;
            // On little-endian machines the byte at the lowest address is the least significant.
            // For example, equal bytes 0..2 and a difference in byte 3 set the lowest bit
            // somewhere in bits 24..31, and 24/8 gives 3.
            if constexpr (std::endian::native == std::endian::little)
                return i + static_cast<size_t>(std::countr_zero(diff)) / 8;
            else
                return i + static_cast<size_t>(std::countl_zero(diff)) / 8;
        }
    }
    while (i < n && a[i] == b[i]) ++i;
    // Bytes left over when n is not a multiple of eight are compared one at a time.
    return i;
}

}  // namespace

int compareUtf16(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    const size_t i = firstDifference(a.data(), b.data(), n);
    // Equal over the shorter length: the shorter text sorts first, so "ab" < "abc".
    if (i == n) return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[i]);
    // Two ASCII bytes compare in byte order, which matches UTF-16 order there, so no decoding is
    // needed.
    if (ca < 0x80 && cb < 0x80) return ca < cb ? -1 : 1;
    // Both texts agree up to i, so stepping back to the lead byte lands on the same start in both.
    // For example, C3 A9 against C3 AA differ at byte 1, and both step back to byte 0.
    const uint32_t ra = utf16Rank(codePointAround(a, i));
    const uint32_t rb = utf16Rank(codePointAround(b, i));
    if (ra != rb) return ra < rb ? -1 : 1;
    return ca < cb ? -1 : 1;  // not reached for valid UTF-8
}

// Accepts only well-formed UTF-8. It rejects stray continuation bytes, overlong forms, surrogates,
// values above U+10FFFF and sequences cut short by the end of the text.
bool isValidUtf8(std::string_view s) {
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        // Runs of ASCII, 32 bytes at a time, then eight.
        for (uint64_t w[4]; i + 32 <= n; i += 32) {
            std::memcpy(w, s.data() + i, 32);
            // Any byte with its top bit set ends the fast scan; the byte-by-byte step below then
            // handles that chunk.
            if ((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ULL) break;
        }
        for (uint64_t word; i + 8 <= n; i += 8) {
            std::memcpy(&word, s.data() + i, 8);
            if (word & 0x8080808080808080ULL) break;
        }
        if (i >= n) break;
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) { ++i; continue; }
        size_t len;
        char32_t cp;
        // C0 and C1 could only start overlong two-byte forms, and F5..FF would exceed U+10FFFF, so
        // neither is accepted as a lead byte.
        if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
        else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
        else return false;
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // E0 80 80 decodes to 0, which is below 0x800 and so overlong. ED A0 80 gives the
        // surrogate 0xD800, and F4 90 80 80 gives 0x110000, above the range; all three are
        // rejected.
        if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

// ---- StoreKey ----

bool StoreKey::isStorable() const {
    // Integer keys must lie in 0..kMaxIntKey. A text key is limited by its UTF-8 byte length, not
    // its character count, and must be valid UTF-8.
    if (isInt()) return asInt() >= 0 && asInt() <= format::kMaxIntKey;
    return asString().size() <= format::kMaxTextKeyBytes && isValidUtf8(asString());
}

// Every integer key sorts before every text key, so 5 < "a". Integers compare numerically and
// texts by UTF-16 order.
int compare(const StoreKey& a, const StoreKey& b) {
    if (a.isInt()) {
        if (!b.isInt()) return -1;
        return a.asInt() < b.asInt() ? -1 : (a.asInt() > b.asInt() ? 1 : 0);
    }
    if (b.isInt()) return 1;
    return compareUtf16(a.asString(), b.asString());
}

std::string StoreKey::toString() const { return isInt() ? std::to_string(asInt()) : asString(); }

size_t StoreKeyHash::operator()(const StoreKey& k) const {
    return k.isInt() ? std::hash<int64_t>{}(k.asInt()) : std::hash<std::string>{}(k.asString());
}

// ---- ValueMap ----

namespace {

// Entry count at which a map stops scanning linearly and builds its hash index.
constexpr size_t kIndexThreshold = 16;
constexpr size_t npos = static_cast<size_t>(-1);

// Scrambles the hash so the low bits taken by the table mask depend on every input bit.
size_t mix(uint64_t h) {
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return static_cast<size_t>(h);
}

size_t hashText(std::string_view text) {
    // hashKey uses this same function for String keys, so a lookup by string_view and a lookup by
    // a String Value probe the same slot.
    return mix(std::hash<std::string_view>{}(text) ^ static_cast<uint64_t>(Value::Kind::String));
}

// Equal keys (by Value's ==) hash alike; containers hash by kind and size only, as keys they are
// rare.
size_t hashKey(const Value& key) {
    using K = Value::Kind;
    const auto kind = static_cast<uint64_t>(key.kind());
    switch (key.kind()) {
    case K::String: return hashText(key.asString());
    case K::Int: return mix(static_cast<uint64_t>(key.asInt()) * 31 + kind);
    case K::Double: {
        const double d = key.asDouble();
        // 0.0 and -0.0 compare equal but differ in their bits, so zero is hashed as all-zero bits.
        return mix((d == 0 ? 0 : std::bit_cast<uint64_t>(d)) * 31 + kind);  // 0.0 == -0.0
    }
    case K::Bool: return mix(uint64_t{key.asBool()} * 31 + kind);
    case K::DateTime: {
        const DateTime& dt = key.asDateTime();
        // micros is shifted left by two places and the UTC and no-zone flags fill the low two
        // bits, so the same instant with different flags hashes apart.
        return mix((static_cast<uint64_t>(dt.micros) * 4 + dt.isUtc * 2 + dt.withoutTz) * 31 + kind);
    }
    case K::BigInt: return mix(std::hash<std::string>{}(key.asBigInt().decimal) * 31 + kind);
    // Null and container keys hash by kind and element count only. Null counts as 0 elements.
    default: return mix(key.listSize() * 31 + kind);
    }
}

}  // namespace

// A key given twice keeps its first position and takes the later value.
ValueMap::ValueMap(std::initializer_list<Entry> entries) {
    for (const auto& e : entries) set(e.first, e.second);
}

// The index is held through a unique_ptr, so a copy needs its own table.
ValueMap::ValueMap(const ValueMap& other)
    : _entries(other._entries), _index(other._index ? std::make_unique<std::vector<Slot>>(*other._index) : nullptr) {}

ValueMap& ValueMap::operator=(const ValueMap& other) {
    // Builds a complete copy first and then move-assigns it into this map.
    if (this != &other) *this = ValueMap(other);
    return *this;
}

// Probes from hash & mask. The table size is a power of two and the table is never more than half
// full, so an empty slot always exists and ends the search. The stored low 32 bits are checked
// before the costlier key comparison.
template <class Same>
size_t ValueMap::locate(size_t hash, Same&& same) const {
    const std::vector<Slot>& slots = *_index;
    const size_t mask = slots.size() - 1;
    const auto low = static_cast<uint32_t>(hash);
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots[i];
        // Probe runs never contain holes, because unindex shifts entries back, so an empty slot
        // proves the key is absent.
        if (slot.position == 0) return npos;
        if (slot.hash == low && same(_entries[slot.position - 1].first)) return slot.position - 1;
    }
}

size_t ValueMap::positionOf(std::string_view key) const {
    // Looks up text keys without first building a Value.
    auto same = [key](const Value& k) { return k.isString() && k.asString() == key; };
    if (_index) return locate(hashText(key), same);
    for (size_t p = 0; p < _entries.size(); ++p)
        if (same(_entries[p].first)) return p;
    return npos;
}

size_t ValueMap::positionOf(const Value& key) const {
    // String Values take the text path so that they hash with hashText, as they were indexed.
    if (key.isString()) return positionOf(std::string_view(key.asString()));
    auto same = [&key](const Value& k) { return k == key; };
    if (_index) return locate(hashKey(key), same);
    for (size_t p = 0; p < _entries.size(); ++p)
        if (same(_entries[p].first)) return p;
    return npos;
}

const Value* ValueMap::find(std::string_view key) const {
    const size_t p = positionOf(key);
    return p == npos ? nullptr : &_entries[p].second;
}

const Value* ValueMap::find(const Value& key) const {
    const size_t p = positionOf(key);
    return p == npos ? nullptr : &_entries[p].second;
}

const Value& ValueMap::get(std::string_view key) const {
    const Value* v = find(key);
    // A missing key yields the shared static null Value rather than a null pointer.
    return v ? *v : Value::null();
}

void ValueMap::indexEntry(size_t position, size_t hash) {
    std::vector<Slot>& slots = *_index;
    // The entry being added is already in _entries, and the table is kept under half full. For
    // example, at 64 slots the 32nd entry gives 33*2 = 66 > 64, and the rebuild sizes the table to
    // bit_ceil(66) = 128.
    if ((_entries.size() + 1) * 2 > slots.size()) {
        buildIndex();  // grows the table; indexes every entry, this one included
        return;
    }
    const size_t mask = slots.size() - 1;
    size_t i = hash & mask;
    while (slots[i].position != 0) i = (i + 1) & mask;
    slots[i] = Slot{static_cast<uint32_t>(hash), static_cast<uint32_t>(position + 1)};
}

void ValueMap::buildIndex() {
    // Positions are stored 1-based in 32 bits, so the largest 32-bit value must stay free for the
    // last position.
    if (_entries.size() >= std::numeric_limits<uint32_t>::max())
        throw std::length_error("A map cannot hold more than 4294967294 entries.");
    // The size is a power of two, at least 32 and more than twice the entry count. For example,
    // building at 16 entries gives bit_ceil(34) = 64 slots.
    std::vector<Slot> slots(std::bit_ceil(std::max<size_t>(2 * (_entries.size() + 1), 2 * kIndexThreshold)));
    const size_t mask = slots.size() - 1;
    for (size_t p = 0; p < _entries.size(); ++p) {
        const size_t hash = hashKey(_entries[p].first);
        size_t i = hash & mask;
        while (slots[i].position != 0) i = (i + 1) & mask;
        slots[i] = Slot{static_cast<uint32_t>(hash), static_cast<uint32_t>(p + 1)};
    }
    // Reuses the existing index allocation when there is one.
    if (_index) *_index = std::move(slots);
    else _index = std::make_unique<std::vector<Slot>>(std::move(slots));
}

void ValueMap::unindex(size_t position) {
    std::vector<Slot>& slots = *_index;
    const size_t mask = slots.size() - 1;
    const auto stored = static_cast<uint32_t>(position + 1);
    // Finds the entry's slot by rehashing its key and probing until the stored position matches.
    // The key is still needed for this, so the call must come before the entry is erased.
    size_t i = hashKey(_entries[position].first) & mask;
    while (slots[i].position != stored) i = (i + 1) & mask;
    // Backward shift: move up each later slot of the run whose home lies outside (i, j].
    for (size_t j = (i + 1) & mask; slots[j].position != 0; j = (j + 1) & mask) {
        const size_t home = slots[j].hash & mask;
        // The second form covers a run that has wrapped past the end of the table.
        const bool between = i <= j ? (i < home && home <= j) : (i < home || home <= j);
        if (!between) {
            slots[i] = slots[j];
            i = j;
        }
    }
    slots[i] = Slot{};
    // The entries after the removed one move down by one.
    for (Slot& slot : slots) slot.position -= slot.position > stored;  // branch-free: the table is large
}

void ValueMap::set(Value key, Value value) {
    if (const Value* existing = find(key)) {
        // find returned a pointer into this map's own entries, so the value is replaced in place
        // and the key keeps its position.
        const_cast<Value&>(*existing) = std::move(value);
        return;
    }
    _entries.emplace_back(std::move(key), std::move(value));
    // The new entry is indexed under the hash of its own stored key, the same hash that lookups
    // compute.
    if (_index) indexEntry(_entries.size() - 1, hashKey(_entries.back().first));
    else if (_entries.size() >= kIndexThreshold) buildIndex();
}

void ValueMap::set(std::string_view key, Value value) {
    if (const Value* existing = find(key)) {
        const_cast<Value&>(*existing) = std::move(value);
        return;
    }
    _entries.emplace_back(Value(key), std::move(value));
    // hashText gives the same hash that hashKey gives for the String Value stored for this key.
    if (_index) indexEntry(_entries.size() - 1, hashText(key));
    else if (_entries.size() >= kIndexThreshold) buildIndex();
}

bool ValueMap::remove(const Value& key) {
    const size_t position = positionOf(key);
    if (position == npos) return false;
    // The index update comes first because unindex reads the key of the entry at this position.
    if (_index) unindex(position);
    _entries.erase(_entries.begin() + static_cast<std::ptrdiff_t>(position));
    return true;
}

bool ValueMap::remove(std::string_view key) {
    const size_t position = positionOf(key);
    if (position == npos) return false;
    if (_index) unindex(position);
    _entries.erase(_entries.begin() + static_cast<std::ptrdiff_t>(position));
    return true;
}

// Compares the entries in order, so the same pairs inserted in a different order are unequal. The
// index plays no part.
bool operator==(const ValueMap& a, const ValueMap& b) { return a._entries == b._entries; }

// ---- Value ----

const Value& Value::null() {
    // A single shared null Value is returned by reference for misses and for non-map indexing.
    static const Value v;
    return v;
}

Value Value::fromKey(const StoreKey& key) {
    // Integer keys become Int Values and text keys become String Values.
    return key.isInt() ? Value(static_cast<long long>(key.asInt())) : Value(key.asString());
}

bool Value::isAnyList() const {
    switch (kind()) {
    case Kind::IntList: case Kind::DoubleList: case Kind::BoolList: case Kind::StringList:
    case Kind::List: case Kind::RefList:
        return true;
    default:
        return false;
    }
}

size_t Value::listSize() const {
    switch (kind()) {
    case Kind::IntList: return asIntList().size();
    case Kind::DoubleList: return asDoubleList().size();
    case Kind::BoolList: return asBoolList().size();
    case Kind::StringList: return asStringList().size();
    case Kind::List: return asList().size();
    // A RefList's size is the number of keys it holds.
    case Kind::RefList: return asRefList().keys.size();
    default: return 0;
    }
}

// Typed lists widen element by element into generic Values, and a List is returned as a copy. Any
// other kind gives an empty list.
Value::List Value::toList() const {
    List out;
    switch (kind()) {
    case Kind::IntList: for (auto v : asIntList()) out.emplace_back(static_cast<long long>(v)); break;
    case Kind::DoubleList: for (auto v : asDoubleList()) out.emplace_back(v); break;
    case Kind::BoolList: for (bool v : asBoolList()) out.emplace_back(v); break;
    case Kind::StringList: for (const auto& v : asStringList()) out.emplace_back(v); break;
    case Kind::List: return asList();
    default: break;
    }
    return out;
}

const Value& Value::operator[](std::string_view key) const {
    return isMap() ? asMap().get(key) : null();
}

std::string Value::typeName() const {
    switch (kind()) {
    case Kind::Null: return "Null";
    case Kind::Int: return "int";
    case Kind::Double: return "double";
    case Kind::Bool: return "bool";
    case Kind::String: return "String";
    case Kind::Bytes: return "Uint8List";
    case Kind::IntList: return "List<int>";
    case Kind::DoubleList: return "List<double>";
    case Kind::BoolList: return "List<bool>";
    case Kind::StringList: return "List<String>";
    case Kind::List: return "List<dynamic>";
    case Kind::Map: return "Map<dynamic, dynamic>";
    // A DateTime's name depends on its no-zone flag.
    case Kind::DateTime: return asDateTime().withoutTz ? "DateTimeWithoutTZ" : "DateTime";
    case Kind::BigInt: return "BigInt";
    case Kind::RefList: return "NestraList";
    }
    return "unknown";
}

namespace {
std::string numberText(double d) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    std::string s(buf, r.ptr);
    // to_chars writes the shortest text that round-trips. A finite integral double gets ".0" so
    // that 3.0 reads "3.0", not "3". Exponent forms such as "1e+20" already contain 'e' and are
    // left as they are.
    if (std::isfinite(d) && s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

template <class L, class F> std::string joinList(const L& list, F f) {
    std::string s = "[";
    bool first = true;
    for (const auto& e : list) {
        if (!first) s += ", ";
        first = false;
        s += f(e);
    }
    return s + "]";
}
}  // namespace

std::string Value::toString() const {
    switch (kind()) {
    case Kind::Null: return "null";
    case Kind::Int: return std::to_string(asInt());
    case Kind::Double: return numberText(asDouble());
    case Kind::Bool: return asBool() ? "true" : "false";
    case Kind::String: return asString();
    case Kind::Bytes: return joinList(asBytes(), [](uint8_t b) { return std::to_string(b); });
    case Kind::IntList: return joinList(asIntList(), [](int64_t v) { return std::to_string(v); });
    case Kind::DoubleList: return joinList(asDoubleList(), numberText);
    case Kind::BoolList: return joinList(asBoolList(), [](bool v) { return std::string(v ? "true" : "false"); });
    case Kind::StringList: return joinList(asStringList(), [](const std::string& v) { return v; });
    case Kind::List: return joinList(asList(), [](const Value& v) { return v.toString(); });
    case Kind::Map:
    {
        std::string s = joinList(asMap(), [](const ValueMap::Entry& e) {
            return e.first.toString() + ": " + e.second.toString();
        });
        std::string braced = "{";
        // s has the form "[...]". Its inner part, from index 1 with length size-2, goes between
        // braces, so an empty map gives "{}".
        braced.append(s, 1, s.size() - 2);
        braced += '}';
        return braced;
    }
    // Prints the raw microsecond count, adding "Z" when the value is UTC.
    case Kind::DateTime: return "DateTime(" + std::to_string(asDateTime().micros) + (asDateTime().isUtc ? "Z)" : ")");
    case Kind::BigInt: return asBigInt().decimal;
    case Kind::RefList: return "NestraList(" + asRefList().boxName + ")";
    }
    return {};
}

bool operator==(const Value& a, const Value& b) {
    // Different variant alternatives never compare equal, so Int 1 and Double 1.0 are unequal.
    if (a._v.index() != b._v.index()) return false;
    return std::visit(
        [&](const auto& x) -> bool {
            using T = std::decay_t<decltype(x)>;
            const auto& y = std::get<T>(b._v);
            if constexpr (std::is_same_v<T, std::monostate>) return true;
            else if constexpr (requires { *x; }) return x == y || *x == *y;
            else return x == y;
        },
        a._v);
}

}  // namespace nestra
