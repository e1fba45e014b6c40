#include "util/json.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/date_time.h"
#include "util/errors.h"
#include "util/number_text.h"
#include "util/wtf8.h"

namespace quorvane::json {

using nestra::Value;

namespace {

// Fills Values straight from the parser's events; no intermediate document is built.
class ValueBuilder {
public:
    using number_integer_t = nlohmann::json::number_integer_t;
    using number_unsigned_t = nlohmann::json::number_unsigned_t;
    using number_float_t = nlohmann::json::number_float_t;
    using string_t = nlohmann::json::string_t;
    using binary_t = nlohmann::json::binary_t;

    explicit ValueBuilder(size_t maxDepth) : _maxDepth(maxDepth) {}

    bool null() { return add(Value()); }
    bool boolean(bool v) { return add(Value(v)); }
    bool number_integer(number_integer_t v) { return add(Value(static_cast<long long>(v))); }
    bool number_unsigned(number_unsigned_t v) {
        if (v <= static_cast<number_unsigned_t>(std::numeric_limits<int64_t>::max())) {
            return add(Value(static_cast<long long>(v)));
        }
        return add(Value(static_cast<double>(v)));
    }
    bool number_float(number_float_t v, const string_t& text) {
        if (!std::isfinite(v)) return fail("number out of range: " + text);
        return add(Value(static_cast<double>(v)));
    }
    bool string(string_t& v) { return add(Value(std::move(v))); }
    bool binary(binary_t&) { return fail("binary data is not JSON"); }
    bool start_object(std::size_t) {
        if (_stack.size() >= _maxDepth) return fail("nesting deeper than " + std::to_string(_maxDepth) + " levels");
        _stack.push_back(Container{true, {}, {}, {}});
        return true;
    }
    bool key(string_t& k) {
        _stack.back().pendingKey = internedKey(k);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) {
        if (_stack.size() >= _maxDepth) return fail("nesting deeper than " + std::to_string(_maxDepth) + " levels");
        _stack.push_back(Container{false, {}, {}, {}});
        return true;
    }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        std::string what = ex.what();
        // "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error ..."
        const auto at = what.find("] ");
        if (at != std::string::npos) what.erase(0, at + 2);
        _error = what;
        return false;
    }

    Value takeResult() { return std::exchange(_result, Value()); }
    const std::string& error() const { return _error; }

private:
    struct Container {
        bool isObject;
        Value::Map map;
        Value::List list;
        Value pendingKey;
    };

    // The records of a list repeat the same keys: each key text up to kMaxInternedKeyBytes is
    // allocated once per parse and shared by every map that holds it (values are immutable).
    // At most kMaxInternedKeys of them are kept, so that a text of many distinct keys costs no
    // more than before.
    static constexpr size_t kMaxInternedKeyBytes = 64;
    static constexpr size_t kMaxInternedKeys = 1024;
    Value internedKey(string_t& text) {
        if (text.size() > kMaxInternedKeyBytes) return Value(std::move(text));
        const auto known = _keys.find(text);
        if (known != _keys.end()) return known->second;
        if (_keys.size() >= kMaxInternedKeys) return Value(std::move(text));
        Value key(text);
        _keys.emplace(std::move(text), key);
        return key;
    }

    bool add(Value v) {
        if (_stack.empty()) {
            _result = std::move(v);
            return true;
        }
        Container& top = _stack.back();
        if (top.isObject) top.map.set(std::move(top.pendingKey), std::move(v));
        else top.list.push_back(std::move(v));
        return true;
    }
    bool close() {
        Container done = std::move(_stack.back());
        _stack.pop_back();
        return done.isObject ? add(Value(std::move(done.map))) : add(Value(std::move(done.list)));
    }
    bool fail(std::string message) {
        _error = std::move(message);
        return false;
    }

    size_t _maxDepth;
    std::vector<Container> _stack;
    std::unordered_map<std::string, Value> _keys;
    Value _result;
    std::string _error;
};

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

namespace {

Value parseWith(ValueBuilder& builder, std::string_view text, const Limits& limits) {
    if (text.size() > limits.maxBytes) {
        throw FormatError("Invalid JSON: the text is " + std::to_string(text.size()) + " bytes, more than the " +
                          std::to_string(limits.maxBytes) + " allowed");
    }
    const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                              /*strict=*/true);
    if (!ok) {
        throw FormatError("Invalid JSON: " + (builder.error().empty() ? std::string("unreadable text") : builder.error()));
    }
    return builder.takeResult();
}

}  // namespace

Value parse(std::string_view text, const Limits& limits) {
    ValueBuilder builder(limits.maxDepth);
    return parseWith(builder, text, limits);
}

std::vector<Value> parseEach(std::span<const std::string_view> texts, const Limits& limits) {
    ValueBuilder builder(limits.maxDepth);
    std::vector<Value> values;
    values.reserve(texts.size());
    for (std::string_view text : texts) values.push_back(parseWith(builder, text, limits));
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
