#include "util/json.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <locale.h>
#include <unordered_map>
#include <utility>
#include <vector>

#include <simdjson.h>

#include "util/date_time.h"
#include "util/errors.h"
#include "util/number_text.h"
#include "util/wtf8.h"

namespace quorvane::json {

using nestra::Value;

namespace {

// Reads JSON text into Values. Containers being read wait on an explicit stack, so nesting costs
// no C stack; the elements of every open container sit on one shared stack of values (for an
// object: key, value, key, value...) and move into a list or map of the exact size when it
// closes. Texts without escapes are found a word at a time and copied in one piece.
//
// A Reader keeps its key table between texts: the maps of every text it reads share their keys.
class Reader {
public:
    explicit Reader(const Limits& limits) : _limits(limits) {}

    Value read(std::string_view text);

private:
    enum class Next { Value, Key, AfterValue };

    struct Frame {
        size_t first;  // where the container's elements start in _values
        bool isObject;
    };

    [[noreturn]] void fail(const char* at, std::string_view what) const;
    void skipSpace() {
        while (_p != _end && (*_p == ' ' || *_p == '\n' || *_p == '\r' || *_p == '\t')) ++_p;
    }
    Next open(bool isObject);
    void close();
    Value readNumber();
    void readLiteral(std::string_view word, Value value);
    std::string_view readText();
    const char* checkUtf8Run(const char* at) const;
    const char* checkUtf8At(const char* at) const;
    const char* readEscape(const char* at);
    unsigned readHex4(const char* at) const;
    Value internedKey(std::string_view text);

    Limits _limits;
    const char* _begin = nullptr;
    const char* _p = nullptr;
    const char* _end = nullptr;
    std::vector<Value> _values;
    std::vector<Frame> _frames;
    std::string _unescaped;  // a text with escapes, as it is decoded

    // The records of a list repeat the same keys: each key text up to kMaxInternedKeyBytes is
    // allocated once and shared by every map that holds it (values are immutable). At most
    // kMaxInternedKeys of them are kept, so that a text of many distinct keys costs no more than
    // without the table.
    static constexpr size_t kMaxInternedKeyBytes = 64;
    static constexpr size_t kMaxInternedKeys = 1024;
    struct KeyHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, Value, KeyHash, std::equal_to<>> _keys;
};

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighBits = 0x8080808080808080ULL;

// The bytes of a word that end a text or an escape-free stretch of it: '"', '\\' and control
// characters, each marked by its high bit. Bytes of multi-byte characters are not marked. A mark
// above the lowest may be false (a borrow), the lowest is always true.
inline uint64_t escapeStops(uint64_t word) {
    const auto zeroes = [](uint64_t w) { return (w - kOnes) & ~w & kHighBits; };
    const uint64_t control = (word - kOnes * 0x20) & ~word & kHighBits;
    return zeroes(word ^ (kOnes * '"')) | zeroes(word ^ (kOnes * '\\')) | control;
}

// The same, and also every byte of a multi-byte character: the bytes that end a plain ASCII run.
inline uint64_t textStops(uint64_t word) { return escapeStops(word) | (word & kHighBits); }

inline bool isTextStop(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '"' || u == '\\' || u < 0x20 || u >= 0x80;
}

inline bool isEscapeStop(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '"' || u == '\\' || u < 0x20;
}

// The first byte in [p, end) that `stops` marks (and `isStop` accepts), or end: 16 bytes at a time.
template <uint64_t (*stops)(uint64_t), bool (*isStop)(char)>
inline const char* findStop(const char* p, const char* end) {
    if constexpr (std::endian::native == std::endian::little) {
        for (uint64_t w[2]; end - p >= 16; p += 16) {
            std::memcpy(w, p, 16);
            const uint64_t low = stops(w[0]);
            if (low != 0) return p + (std::countr_zero(low) >> 3);
            const uint64_t second = stops(w[1]);
            if (second != 0) return p + 8 + (std::countr_zero(second) >> 3);
        }
    }
    while (p != end && !isStop(*p)) ++p;
    return p;
}

// The first byte in [p, end) that ends a plain ASCII run, or end.
inline const char* findTextStop(const char* p, const char* end) { return findStop<textStops, isTextStop>(p, end); }

// The first '"', '\\' or control character in [p, end), or end.
inline const char* findEscapeStop(const char* p, const char* end) { return findStop<escapeStops, isEscapeStop>(p, end); }

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

void Reader::fail(const char* at, std::string_view what) const {
    size_t line = 1;
    const char* lineStart = _begin;
    for (const char* c = _begin; c != at; ++c) {
        if (*c == '\n') {
            ++line;
            lineStart = c + 1;
        }
    }
    std::string message = "Invalid JSON: parse error at line " + std::to_string(line) + ", column " +
                          std::to_string(at - lineStart + 1) + ": ";
    message += what;
    throw FormatError(message);
}

Value Reader::read(std::string_view text) {
    if (text.size() > _limits.maxBytes) {
        throw FormatError("Invalid JSON: the text is " + std::to_string(text.size()) + " bytes, more than the " +
                          std::to_string(_limits.maxBytes) + " allowed");
    }
    _begin = text.data();
    _p = _begin;
    _end = _begin + text.size();
    _values.clear();
    _frames.clear();
    if (text.starts_with("\xEF\xBB\xBF")) _p += 3;  // a byte-order mark
    skipSpace();
    Next next = Next::Value;
    for (;;) {
        if (next == Next::Value) {
            if (_p == _end) fail(_p, "unexpected end of input; expected a value");
            switch (*_p) {
            case '{': next = open(true); continue;
            case '[': next = open(false); continue;
            case '"': _values.emplace_back(readText()); break;
            case 't': readLiteral("true", Value(true)); break;
            case 'f': readLiteral("false", Value(false)); break;
            case 'n': readLiteral("null", Value()); break;
            default:
                if (*_p != '-' && !isDigit(*_p)) fail(_p, "syntax error; expected a value");
                _values.push_back(readNumber());
            }
            next = Next::AfterValue;
        } else if (next == Next::Key) {
            if (_p == _end) fail(_p, "unexpected end of input; expected a key");
            if (*_p != '"') fail(_p, "syntax error; expected a key in double quotes");
            _values.push_back(internedKey(readText()));
            skipSpace();
            if (_p == _end) fail(_p, "unexpected end of input; expected ':'");
            if (*_p != ':') fail(_p, "syntax error; expected ':'");
            ++_p;
            skipSpace();
            next = Next::Value;
        } else {
            skipSpace();
            if (_frames.empty()) {
                if (_p != _end) fail(_p, "syntax error; expected the end of the text");
                return std::move(_values.back());
            }
            const bool inObject = _frames.back().isObject;
            if (_p == _end) fail(_p, inObject ? "unexpected end of input; expected ',' or '}'"
                                              : "unexpected end of input; expected ',' or ']'");
            if (*_p == ',') {
                ++_p;
                skipSpace();
                next = inObject ? Next::Key : Next::Value;
            } else if (*_p == (inObject ? '}' : ']')) {
                ++_p;
                close();
            } else {
                fail(_p, inObject ? "syntax error; expected ',' or '}'" : "syntax error; expected ',' or ']'");
            }
        }
    }
}

Reader::Next Reader::open(bool isObject) {
    if (_frames.size() >= _limits.maxDepth) {
        throw FormatError("Invalid JSON: nesting deeper than " + std::to_string(_limits.maxDepth) + " levels");
    }
    _frames.push_back(Frame{_values.size(), isObject});
    ++_p;
    skipSpace();
    if (_p != _end && *_p == (isObject ? '}' : ']')) {
        ++_p;
        close();
        return Next::AfterValue;
    }
    return isObject ? Next::Key : Next::Value;
}

void Reader::close() {
    const Frame frame = _frames.back();
    _frames.pop_back();
    const auto first = _values.begin() + static_cast<std::ptrdiff_t>(frame.first);
    Value done;
    if (frame.isObject) {
        Value::Map map;
        map.reserve((_values.size() - frame.first) / 2);
        for (auto entry = first; entry != _values.end(); entry += 2) map.set(std::move(entry[0]), std::move(entry[1]));
        done = Value(std::move(map));
    } else {
        done = Value(Value::List(std::make_move_iterator(first), std::make_move_iterator(_values.end())));
    }
    _values.erase(first, _values.end());
    _values.push_back(std::move(done));
}

void Reader::readLiteral(std::string_view word, Value value) {
    if (static_cast<size_t>(_end - _p) < word.size() || std::string_view(_p, word.size()) != word) {
        fail(_p, "syntax error; invalid literal");
    }
    _p += word.size();
    _values.push_back(std::move(value));
}

// A number after JSON's grammar: an int when it has neither fraction nor exponent and fits 64
// bits, else the nearest double.
Value Reader::readNumber() {
    const char* start = _p;
    const bool negative = *_p == '-';
    if (negative) ++_p;
    if (_p == _end || !isDigit(*_p)) fail(_p, "syntax error; invalid number: expected a digit");
    const char* digits = _p;
    uint64_t whole = 0;
    if (*_p == '0') {
        ++_p;
    } else {
        while (_p != _end && isDigit(*_p)) {
            whole = whole * 10 + static_cast<unsigned>(*_p - '0');  // wraps past 19 digits; not used then
            ++_p;
        }
    }
    bool integral = true;
    if (_p != _end && *_p == '.') {
        integral = false;
        ++_p;
        if (_p == _end || !isDigit(*_p)) fail(_p, "syntax error; invalid number: expected a digit after '.'");
        while (_p != _end && isDigit(*_p)) ++_p;
    }
    if (_p != _end && (*_p == 'e' || *_p == 'E')) {
        integral = false;
        ++_p;
        if (_p != _end && (*_p == '+' || *_p == '-')) ++_p;
        if (_p == _end || !isDigit(*_p)) fail(_p, "syntax error; invalid number: expected a digit in the exponent");
        while (_p != _end && isDigit(*_p)) ++_p;
    }
    if (integral && _p - digits <= 19) {  // 19 digits fit in 64 unsigned bits
        constexpr auto maxInt = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
        if (!negative && whole <= maxInt) return Value(static_cast<long long>(whole));
        if (negative && whole <= maxInt + 1) return Value(static_cast<long long>(0 - whole));
    }
    double d = 0;
    const auto [end, error] = std::from_chars(start, _p, d);
    if (error == std::errc::result_out_of_range) {
        // from_chars leaves d alone both when the value is too large and when it is too small
        // for a double; strtod tells them apart (0 or the nearest subnormal for too small).
        static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
        d = strtod_l(std::string(start, _p).c_str(), nullptr, cLocale);
    } else if (error != std::errc{} || end != _p) {
        fail(start, "syntax error; invalid number");
    }
    if (!std::isfinite(d)) throw FormatError("Invalid JSON: number out of range: " + std::string(start, _p));
    return Value(d);
}

// Reads the text at _p (its opening quote) and steps past it. The view is into the input when
// the text holds no escape, else into _unescaped; it is valid until the next call.
std::string_view Reader::readText() {
    const char* quote = _p;
    const char* start = _p + 1;
    const char* at = start;
    for (;;) {
        at = findTextStop(at, _end);
        if (at == _end) fail(quote, "invalid string: missing closing quote");
        const auto c = static_cast<unsigned char>(*at);
        if (c == '"') {
            _p = at + 1;
            return {start, static_cast<size_t>(at - start)};
        }
        if (c == '\\') break;
        if (c < 0x20) fail(at, "invalid string: control characters U+0000 to U+001F must be escaped");
        at = checkUtf8Run(at);
    }
    _unescaped.assign(start, at);
    for (;;) {
        const auto c = static_cast<unsigned char>(*at);
        if (c == '"') {
            _p = at + 1;
            return _unescaped;
        }
        if (c == '\\') {
            at = readEscape(at);
        } else if (c < 0x20) {
            fail(at, "invalid string: control characters U+0000 to U+001F must be escaped");
        } else {
            const char* after = checkUtf8Run(at);
            _unescaped.append(at, after);
            at = after;
        }
        const char* stop = findTextStop(at, _end);
        if (stop == _end) fail(quote, "invalid string: missing closing quote");
        _unescaped.append(at, stop);
        at = stop;
    }
}

// Checks the text from the multi-byte character at `at` up to the next '"', '\\' or control
// character, and gives that byte (or the end of the input). Texts in Devanagari and the other
// Indian scripts are made of multi-byte characters with little more than blanks between them, so
// the stretch is found in one pass and checked in another, by simdjson's vectorised check (as strict
// as checkUtf8At: no stray continuation bytes, overlong forms, surrogates, code points past
// U+10FFFF or characters cut short), rather than a character at a time. Where it is ill-formed,
// the character-wise check finds the first fault and says where.
const char* Reader::checkUtf8Run(const char* at) const {
    const char* stop = findEscapeStop(at, _end);
    if (!simdjson::validate_utf8(at, static_cast<size_t>(stop - at))) [[unlikely]] {
        for (const char* c = at; c < stop;) c = static_cast<unsigned char>(*c) < 0x80 ? c + 1 : checkUtf8At(c);
        fail(at, "invalid string: ill-formed UTF-8 byte");  // not reached: the loop above fails first
    }
    return stop;
}

// Checks the multi-byte character at `at` (its lead byte is at least 0x80) and gives the byte
// after it. Overlong forms, surrogates and code points past U+10FFFF are refused.
const char* Reader::checkUtf8At(const char* at) const {
    const auto byte = [&](size_t i) { return at + i < _end ? static_cast<unsigned char>(at[i]) : 0u; };
    const unsigned lead = byte(0);
    unsigned low = 0x80, high = 0xBF;  // the range of the second byte
    size_t length;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong below U+10000
        if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
    } else {
        fail(at, "invalid string: ill-formed UTF-8 byte");
    }
    const unsigned second = byte(1);
    if (second < low || second > high) fail(at, "invalid string: ill-formed UTF-8 byte");
    for (size_t i = 2; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) fail(at, "invalid string: ill-formed UTF-8 byte");
    }
    return at + length;
}

unsigned Reader::readHex4(const char* at) const {
    if (_end - at < 4) fail(at, "invalid string: '\\u' must be followed by 4 hex digits");
    unsigned unit = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = at[i];
        unsigned digit;
        if (isDigit(c)) digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else fail(at - 2, "invalid string: '\\u' must be followed by 4 hex digits");
        unit = unit << 4 | digit;
    }
    return unit;
}

// Decodes the escape at `at` (a backslash) onto _unescaped and gives the byte after it.
const char* Reader::readEscape(const char* at) {
    if (_end - at < 2) fail(at, "invalid string: missing closing quote");
    char simple = 0;
    switch (at[1]) {
    case '"': simple = '"'; break;
    case '\\': simple = '\\'; break;
    case '/': simple = '/'; break;
    case 'b': simple = '\b'; break;
    case 'f': simple = '\f'; break;
    case 'n': simple = '\n'; break;
    case 'r': simple = '\r'; break;
    case 't': simple = '\t'; break;
    case 'u': break;
    default: fail(at, "invalid string: forbidden character after backslash");
    }
    if (simple != 0) {
        _unescaped += simple;
        return at + 2;
    }
    char32_t cp = readHex4(at + 2);
    const char* after = at + 6;
    if (cp >= 0xDC00 && cp <= 0xDFFF) fail(at, "invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (_end - after < 6 || after[0] != '\\' || after[1] != 'u') {
            fail(at, "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF");
        }
        const unsigned low = readHex4(after + 2);
        if (low < 0xDC00 || low > 0xDFFF) {
            fail(at, "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF");
        }
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        after += 6;
    }
    if (cp < 0x80) {
        _unescaped += static_cast<char>(cp);
    } else if (cp < 0x800) {
        _unescaped += static_cast<char>(0xC0 | cp >> 6);
        _unescaped += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        _unescaped += static_cast<char>(0xE0 | cp >> 12);
        _unescaped += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        _unescaped += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        _unescaped += static_cast<char>(0xF0 | cp >> 18);
        _unescaped += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        _unescaped += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        _unescaped += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return after;
}

Value Reader::internedKey(std::string_view text) {
    if (text.size() > kMaxInternedKeyBytes) return Value(text);
    const auto known = _keys.find(text);
    if (known != _keys.end()) return known->second;
    if (_keys.size() >= kMaxInternedKeys) return Value(text);
    Value key(text);
    _keys.emplace(std::string(text), key);
    return key;
}

// Where the writer puts its text: the text itself, or only its length (to measure a value
// without building its text).
class TextOut {
public:
    TextOut& operator+=(char c) {
        _text += c;
        return *this;
    }
    TextOut& operator+=(std::string_view text) {
        _text += text;
        return *this;
    }
    void append(size_t count, char c) { _text.append(count, c); }
    std::string take() { return std::move(_text); }

private:
    std::string _text;
};

class LengthOut {
public:
    LengthOut& operator+=(char) {
        ++_length;
        return *this;
    }
    LengthOut& operator+=(std::string_view text) {
        _length += text.size();
        return *this;
    }
    void append(size_t count, char) { _length += count; }
    size_t length() const { return _length; }

private:
    size_t _length = 0;
};

// Whether the text is UTF-8 once its surrogate halves are taken out (each piece between them is).
bool isUtf8ApartFromSurrogates(const std::string& s) {
    size_t start = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (!isWtf8SurrogateAt(s, i)) continue;
        if (!nestra::isValidUtf8(std::string_view(s).substr(start, i - start))) return false;
        start = i + 3;
        i += 2;
    }
    return nestra::isValidUtf8(std::string_view(s).substr(start));
}

template <class Out>
class Writer {
public:
    explicit Writer(bool indented, bool plainNumbers = false) : _indented(indented), _plainNumbers(plainNumbers) {}

    void write(const Value& v, size_t depth) {
        switch (v.kind()) {
        case Value::Kind::Null: _out += "null"; break;
        case Value::Kind::Bool: _out += v.asBool() ? "true" : "false"; break;
        case Value::Kind::Int: _out += std::to_string(v.asInt()); break;
        case Value::Kind::Double: writeDouble(v.asDouble()); break;
        case Value::Kind::String: writeString(v.asString()); break;
        case Value::Kind::Bytes: writeArray(v.asBytes(), depth, [this](uint8_t b) { _out += std::to_string(b); }); break;
        case Value::Kind::IntList:
            writeArray(v.asIntList(), depth, [this](int64_t i) { _out += std::to_string(i); });
            break;
        case Value::Kind::DoubleList: writeArray(v.asDoubleList(), depth, [this](double d) { writeDouble(d); }); break;
        case Value::Kind::BoolList:
            writeArray(v.asBoolList(), depth, [this](bool b) { _out += b ? "true" : "false"; });
            break;
        case Value::Kind::StringList:
            writeArray(v.asStringList(), depth, [this](const std::string& s) { writeString(s); });
            break;
        case Value::Kind::List:
            writeArray(v.asList(), depth, [this, depth](const Value& e) { write(e, depth + 1); });
            break;
        case Value::Kind::Map: writeMap(v.asMap(), depth); break;
        case Value::Kind::DateTime: {
            const auto& dt = v.asDateTime();
            writeString(dt.isUtc ? formatIsoUtc(dt.micros) : formatIsoLocal(dt.micros));
            break;
        }
        case Value::Kind::BigInt: _out += v.asBigInt().decimal; break;
        case Value::Kind::RefList: throw ArgumentError("JSON: a reference list cannot be written");
        }
    }

    Out& out() { return _out; }

private:
    void writeDouble(double d) {
        if (!std::isfinite(d)) throw ArgumentError("JSON: NaN and infinity cannot be written");
        _out += _plainNumbers ? formatPlainNumber(d) : formatNumber(d);
    }

    void writeString(const std::string& s) {
        if (!nestra::isValidUtf8(s) && !isUtf8ApartFromSurrogates(s)) throw ArgumentError("JSON: text is not valid UTF-8");
        static constexpr char hex[] = "0123456789abcdef";
        _out += '"';
        // Runs of characters that need no escape go out in one append.
        const auto plain = [&s](size_t at) {
            const auto c = static_cast<unsigned char>(s[at]);
            return c >= 0x20 && c != '"' && c != '\\' && (c != 0xED || !isWtf8SurrogateAt(s, at));
        };
        size_t i = 0;
        while (i < s.size()) {
            size_t end = i;
            while (end < s.size() && plain(end)) ++end;
            _out += std::string_view(s).substr(i, end - i);
            if (end == s.size()) break;
            i = end + 1;
            const auto c = static_cast<unsigned char>(s[end]);
            if (isWtf8SurrogateAt(s, end)) {
                const unsigned unit = 0xD000u | ((static_cast<unsigned char>(s[end + 1]) & 0x3Fu) << 6) |
                                      (static_cast<unsigned char>(s[end + 2]) & 0x3Fu);
                _out += "\\u";
                for (int shift = 12; shift >= 0; shift -= 4) _out += hex[(unit >> shift) & 0xF];
                i = end + 3;
                continue;
            }
            switch (c) {
            case '"': _out += "\\\""; break;
            case '\\': _out += "\\\\"; break;
            case '\b': _out += "\\b"; break;
            case '\f': _out += "\\f"; break;
            case '\n': _out += "\\n"; break;
            case '\r': _out += "\\r"; break;
            case '\t': _out += "\\t"; break;
            default:  // the other control characters
                _out += "\\u00";
                _out += hex[c >> 4];
                _out += hex[c & 0xF];
            }
        }
        _out += '"';
    }

    // The reader's limit, so that nothing is written that could not be read back.
    static void checkDepth(size_t depth) {
        if (depth >= Limits{}.maxDepth) throw ArgumentError("JSON: value nested too deeply to write");
    }

    void newline(size_t depth) {
        if (!_indented) return;
        _out += '\n';
        _out.append(depth * 2, ' ');
    }

    template <class Seq, class Fn>
    void writeArray(const Seq& seq, size_t depth, Fn writeElement) {
        checkDepth(depth);
        _out += '[';
        bool first = true;
        for (const auto& e : seq) {
            if (!first) _out += ',';
            first = false;
            newline(depth + 1);
            writeElement(e);
        }
        if (!first) newline(depth);
        _out += ']';
    }

    void writeMap(const Value::Map& map, size_t depth) {
        checkDepth(depth);
        _out += '{';
        bool first = true;
        for (const auto& [k, v] : map) {
            if (!k.isString()) throw ArgumentError("JSON: map keys must be texts, found " + k.typeName());
            if (!first) _out += ',';
            first = false;
            newline(depth + 1);
            writeString(k.asString());
            _out += _indented ? ": " : ":";
            write(v, depth + 1);
        }
        if (!first) newline(depth);
        _out += '}';
    }

    bool _indented;
    bool _plainNumbers;
    Out _out;
};

}  // namespace

Value parse(std::string_view text, const Limits& limits) { return Reader(limits).read(text); }

std::vector<Value> parseEach(std::span<const std::string_view> texts, const Limits& limits) {
    // The records of a received list live while a merge looks at them; what it keeps, it builds
    // anew (or keeps a long text of). Their memory goes back to the general allocator.
    const nestra::valuepool::GeneralAllocation general;
    Reader reader(limits);
    std::vector<Value> values;
    values.reserve(texts.size());
    for (std::string_view text : texts) values.push_back(reader.read(text));
    return values;
}

namespace {

// Adds the values of `value` to `count`, stopping once it reaches `limit`. A text counts one per
// 64 bytes and a typed list one per element, so that the count follows the encoding's work.
void addValues(const Value& value, size_t limit, size_t& count) {
    ++count;
    switch (value.kind()) {
    case Value::Kind::String: count += value.asString().size() / 64; break;
    case Value::Kind::Bytes: count += value.asBytes().size(); break;
    case Value::Kind::IntList: count += value.asIntList().size(); break;
    case Value::Kind::DoubleList: count += value.asDoubleList().size(); break;
    case Value::Kind::BoolList: count += value.asBoolList().size(); break;
    case Value::Kind::StringList: count += value.asStringList().size(); break;
    case Value::Kind::List:
        for (const Value& element : value.asList()) {
            if (count >= limit) return;
            addValues(element, limit, count);
        }
        break;
    case Value::Kind::Map:
        for (const auto& [key, element] : value.asMap()) {
            if (count >= limit) return;
            addValues(element, limit, count);
        }
        break;
    default: break;
    }
}

}  // namespace

size_t countValues(const Value& value, size_t limit) {
    size_t count = 0;
    addValues(value, limit, count);
    return std::min(count, limit);
}

std::string stringify(const Value& value) { return stringify(value, WriteOptions{}); }

std::string stringify(const Value& value, const WriteOptions& options) {
    Writer<TextOut> w(false, options.plainNumbers);
    w.write(value, 0);
    return w.out().take();
}

size_t stringifiedSize(const Value& value) {
    Writer<LengthOut> w(false);
    w.write(value, 0);
    return w.out().length();
}

std::string stringifyIndented(const Value& value) {
    Writer<TextOut> w(true);
    w.write(value, 0);
    return w.out().take();
}

}  // namespace quorvane::json
