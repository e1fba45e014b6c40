// The store's value model: the one value type of records throughout Quorvane.
//
// A Value is cheap to copy: texts, byte arrays, lists and maps are held immutably behind a
// shared pointer, so reading a record out of a box and passing it around never deep-copies.
// To change a container, copy it out (`Value::Map m = v.asMap();`), change the copy and build
// a new Value from it.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "object/value_pool.h"

namespace nestra {

// Compares two UTF-8 texts by their UTF-16 code units (the order the rest of the application
// uses for texts). UTF-8 byte order equals code point order, which differs from UTF-16 order only
// for characters above U+FFFF against U+E000..U+FFFF; that one case is fixed up.
int compareUtf16(std::string_view a, std::string_view b);

// Whether the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing past U+10FFFF).
bool isValidUtf8(std::string_view text);

// A record key: an integer (valid range 0..4294967295) or a text (at most 255 UTF-8 bytes).
// The integer is held in 64 bits so that an out-of-range key can be represented and rejected
// by the write operations with a clear error instead of being silently truncated.
class StoreKey {
public:
    StoreKey() : _v(int64_t{0}) {}
    StoreKey(int v) : _v(int64_t{v}) {}
    StoreKey(unsigned v) : _v(int64_t{v}) {}
    StoreKey(long v) : _v(int64_t{v}) {}
    StoreKey(unsigned long v) : _v(static_cast<int64_t>(v)) {}
    StoreKey(long long v) : _v(int64_t{v}) {}
    StoreKey(unsigned long long v) : _v(static_cast<int64_t>(v)) {}
    StoreKey(std::string v) : _v(std::move(v)) {}
    StoreKey(std::string_view v) : _v(std::string(v)) {}
    StoreKey(const char* v) : _v(std::string(v)) {}

    bool isInt() const { return std::holds_alternative<int64_t>(_v); }
    bool isString() const { return !isInt(); }
    int64_t asInt() const { return std::get<int64_t>(_v); }
    const std::string& asString() const { return std::get<std::string>(_v); }

    // Whether the key fits the box file's key fields (an integer in 0..4294967295, or a text of
    // at most 255 bytes of valid UTF-8).
    bool isStorable() const;

    // The key order of every box: integers ascending, then texts by UTF-16 code units.
    friend int compare(const StoreKey& a, const StoreKey& b);
    friend bool operator==(const StoreKey& a, const StoreKey& b) { return a._v == b._v; }
    friend bool operator<(const StoreKey& a, const StoreKey& b) { return compare(a, b) < 0; }

    std::string toString() const;  // the integer in decimal, or the text as it is

private:
    std::variant<int64_t, std::string> _v;
};

struct StoreKeyHash {
    size_t operator()(const StoreKey& k) const;
};

// An instant with microsecond precision. `isUtc` tells UTC from local time. `withoutTz` marks a
// local date-time that was read from type id 16 (DateTimeWithoutTZ); it is written back as 16.
struct DateTime {
    int64_t micros = 0;  // since 1970-01-01T00:00:00Z
    bool isUtc = false;
    bool withoutTz = false;
    friend bool operator==(const DateTime&, const DateTime&) = default;
};

// An arbitrary-precision integer, kept as its decimal text (an optional "-" and digits).
struct BigInt {
    std::string decimal;
    friend bool operator==(const BigInt&, const BigInt&) = default;
};

// A reference list: a box name and keys into it. Only read from files, never made by Quorvane.
struct RefList {
    std::string boxName;
    std::vector<StoreKey> keys;
    friend bool operator==(const RefList&, const RefList&) = default;
};

class Value;

// An insertion-ordered map from Value to Value. Setting an existing key replaces the value at
// its old position. Once the map grows past a few entries, keys of every kind are found through
// a hash index of positions (records are small and scanned; a large map of integer keys must not
// be). Removing a key shifts the later positions in place; the index is never rebuilt for it.
class ValueMap {
public:
    using Entry = std::pair<Value, Value>;
    using const_iterator = std::vector<Entry>::const_iterator;

    ValueMap() = default;
    ValueMap(std::initializer_list<Entry> entries);
    ValueMap(const ValueMap& other);
    ValueMap& operator=(const ValueMap& other);
    ValueMap(ValueMap&&) noexcept = default;
    ValueMap& operator=(ValueMap&&) noexcept = default;

    // Members that touch the entries are defined below Value: the element type must be complete
    // where they are defined.
    size_t size() const;
    bool empty() const;
    const_iterator begin() const;
    const_iterator end() const;
    const Entry& entryAt(size_t i) const;

    const Value* find(const Value& key) const;
    const Value* find(std::string_view key) const;
    const Value* find(const char* key) const { return find(std::string_view(key)); }
    const Value* find(const std::string& key) const { return find(std::string_view(key)); }
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    bool contains(const Value& key) const { return find(key) != nullptr; }
    // The value under a text key, or null when absent.
    const Value& get(std::string_view key) const;

    // Room for n entries, for a caller that knows how many it will set.
    void reserve(size_t n);

    void set(Value key, Value value);
    void set(std::string_view key, Value value);
    bool remove(const Value& key);
    bool remove(std::string_view key);
    // Text-literal forms, so that m.set("k", v) is not ambiguous.
    void set(const char* key, Value value);
    void set(const std::string& key, Value value);
    bool remove(const char* key) { return remove(std::string_view(key)); }
    bool remove(const std::string& key) { return remove(std::string_view(key)); }

    friend bool operator==(const ValueMap& a, const ValueMap& b);

private:
    // One slot of the position index: the low bits of the key's hash and position + 1 (0: empty).
    struct Slot {
        uint32_t hash = 0;
        uint32_t position = 0;
    };
    // The entry position of a key with this hash and equal to it by `same`, or npos.
    template <class Same>
    size_t locate(size_t hash, Same&& same) const;
    // The position of the key's entry, or -1 (as size_t) when absent.
    size_t positionOf(const Value& key) const;
    size_t positionOf(std::string_view key) const;
    void indexEntry(size_t position, size_t hash);
    void buildIndex();
    void unindex(size_t position);
    std::vector<Entry> _entries;
    // None until the map is large; then at most half full. Held apart so that the many small
    // maps of records stay small.
    std::unique_ptr<std::vector<Slot>> _index;
};

class Value {
public:
    enum class Kind : uint8_t {
        Null, Int, Double, Bool, String, Bytes,
        IntList, DoubleList, BoolList, StringList, List, Map,
        DateTime, BigInt, RefList,
    };
    using Bytes = std::vector<uint8_t>;
    using IntList = std::vector<int64_t>;
    using DoubleList = std::vector<double>;
    using BoolList = std::vector<bool>;
    using StringList = std::vector<std::string>;
    using List = std::vector<Value>;
    using Map = ValueMap;

    Value() = default;  // null
    Value(std::nullptr_t) {}
    Value(int v) : _v(int64_t{v}) {}
    Value(long v) : _v(int64_t{v}) {}
    Value(long long v) : _v(int64_t{v}) {}
    Value(unsigned v) : _v(int64_t{v}) {}
    Value(double v) : _v(v) {}
    Value(bool v) : _v(v) {}
    Value(const char* v) : _v(make<std::string>(v)) {}
    Value(std::string v) : _v(make<std::string>(std::move(v))) {}
    Value(std::string_view v) : _v(make<std::string>(v)) {}
    Value(Bytes v) : _v(make<Bytes>(std::move(v))) {}
    Value(IntList v) : _v(make<IntList>(std::move(v))) {}
    Value(DoubleList v) : _v(make<DoubleList>(std::move(v))) {}
    Value(BoolList v) : _v(make<BoolList>(std::move(v))) {}
    Value(StringList v) : _v(make<StringList>(std::move(v))) {}
    Value(List v) : _v(make<List>(std::move(v))) {}
    Value(Map v) : _v(make<Map>(std::move(v))) {}
    Value(DateTime v) : _v(v) {}
    Value(BigInt v) : _v(make<BigInt>(std::move(v))) {}
    Value(RefList v) : _v(make<RefList>(std::move(v))) {}
    // Keys convert to the value of the same content (integer or text).
    static Value fromKey(const StoreKey& key);

    Kind kind() const { return static_cast<Kind>(_v.index()); }
    bool isNull() const { return kind() == Kind::Null; }
    bool isInt() const { return kind() == Kind::Int; }
    bool isDouble() const { return kind() == Kind::Double; }
    bool isNumber() const { return isInt() || isDouble(); }
    bool isBool() const { return kind() == Kind::Bool; }
    bool isString() const { return kind() == Kind::String; }
    bool isBytes() const { return kind() == Kind::Bytes; }
    bool isMap() const { return kind() == Kind::Map; }
    bool isDateTime() const { return kind() == Kind::DateTime; }
    // Any of the list kinds: typed lists, the general list, and byte arrays are not lists.
    bool isAnyList() const;

    int64_t asInt() const { return std::get<int64_t>(_v); }
    double asDouble() const { return std::get<double>(_v); }
    double asNumber() const { return isInt() ? static_cast<double>(asInt()) : asDouble(); }
    bool asBool() const { return std::get<bool>(_v); }
    const std::string& asString() const { return *std::get<4>(_v); }
    const Bytes& asBytes() const { return *std::get<5>(_v); }
    const IntList& asIntList() const { return *std::get<6>(_v); }
    const DoubleList& asDoubleList() const { return *std::get<7>(_v); }
    const BoolList& asBoolList() const { return *std::get<8>(_v); }
    const StringList& asStringList() const { return *std::get<9>(_v); }
    const List& asList() const { return *std::get<10>(_v); }
    const Map& asMap() const { return *std::get<11>(_v); }
    const DateTime& asDateTime() const { return std::get<DateTime>(_v); }
    const BigInt& asBigInt() const { return *std::get<13>(_v); }
    const RefList& asRefList() const { return *std::get<14>(_v); }

    // Any list kind as a general list of values (a typed list's elements become values).
    List toList() const;
    size_t listSize() const;  // element count of any list kind; 0 otherwise

    // Map shortcut: the value under a text key, or null when this is not a map or the key is absent.
    const Value& operator[](std::string_view key) const;

    // The name of the kind ("null", "int", "double", "bool", "String", "Uint8List", "List<int>",
    // "List<double>", "List<bool>", "List<String>", "List<dynamic>", "Map<dynamic, dynamic>",
    // "DateTime", "BigInt", "NestraList") for messages.
    std::string typeName() const;
    // A diagnostic text form; not a format anything parses.
    std::string toString() const;

    friend bool operator==(const Value& a, const Value& b);

    static const Value& null();

private:
    template <class T> using P = std::shared_ptr<const T>;
    // The payload and its shared count in one block from the value pools.
    template <class T, class... Args>
    static P<T> make(Args&&... args) {
        return std::allocate_shared<const T>(valuepool::Allocator<T>(), std::forward<Args>(args)...);
    }
    std::variant<std::monostate, int64_t, double, bool, P<std::string>, P<Bytes>,
                 P<IntList>, P<DoubleList>, P<BoolList>, P<StringList>, P<List>, P<Map>,
                 DateTime, P<BigInt>, P<RefList>>
        _v;
};

inline size_t ValueMap::size() const { return _entries.size(); }
inline bool ValueMap::empty() const { return _entries.empty(); }
inline ValueMap::const_iterator ValueMap::begin() const { return _entries.begin(); }
inline ValueMap::const_iterator ValueMap::end() const { return _entries.end(); }
inline const ValueMap::Entry& ValueMap::entryAt(size_t i) const { return _entries[i]; }
inline void ValueMap::reserve(size_t n) { _entries.reserve(n); }
inline void ValueMap::set(const char* key, Value value) { set(std::string_view(key), std::move(value)); }
inline void ValueMap::set(const std::string& key, Value value) { set(std::string_view(key), std::move(value)); }

}  // namespace nestra
