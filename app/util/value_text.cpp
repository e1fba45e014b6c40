/*
 * Turns any stored value into text by switching on its kind. List and map elements recurse through
 * textForm, so nested values print in the same form. The typed lists go through joinList with a
 * formatter for each element.
 */
#include "util/value_text.h"

#include "util/date_time.h"
#include "util/number_text.h"

namespace quorvane {

using nestra::Value;

namespace {

// Puts the elements in brackets with ", " between them; an empty sequence gives "[]".
template <class Seq, class Fn>
std::string joinList(const Seq& seq, Fn element) {
    std::string out = "[";
    bool first = true;
    for (const auto& e : seq) {
        if (!first) out += ", ";
        first = false;
        out += element(e);
    }
    out += ']';
    return out;
}

}  // namespace

std::string textForm(const Value& value) {
    switch (value.kind()) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Int: return std::to_string(value.asInt());
    case Value::Kind::Double: return formatNumber(value.asDouble());
    case Value::Kind::Bool: return value.asBool() ? "true" : "false";
    case Value::Kind::String: return value.asString();
    // Each byte is written in decimal, so the bytes 1 and 255 give "[1, 255]".
    case Value::Kind::Bytes: return joinList(value.asBytes(), [](uint8_t b) { return std::to_string(b); });
    case Value::Kind::IntList: return joinList(value.asIntList(), [](int64_t i) { return std::to_string(i); });
    case Value::Kind::DoubleList: return joinList(value.asDoubleList(), [](double d) { return formatNumber(d); });
    case Value::Kind::BoolList:
        return joinList(value.asBoolList(), [](bool b) { return std::string(b ? "true" : "false"); });
    // Texts go in unquoted: a list of "a" and "b" gives "[a, b]".
    case Value::Kind::StringList: return joinList(value.asStringList(), [](const std::string& s) { return s; });
    case Value::Kind::List: return joinList(value.asList(), [](const Value& v) { return textForm(v); });
    case Value::Kind::Map: {
        std::string out = "{";
        bool first = true;
        for (const auto& [k, v] : value.asMap()) {
            if (!first) out += ", ";
            first = false;
            // Keys take their text form too, so an Int key 1 with the text value x gives "{1: x}".
            out += textForm(k) + ": " + textForm(v);
        }
        return out + '}';
    }
    case Value::Kind::DateTime: {
        const auto& dt = value.asDateTime();
        return dt.isUtc ? formatIsoUtc(dt.micros) : formatIsoLocal(dt.micros);
    }
    case Value::Kind::BigInt: return value.asBigInt().decimal;
    case Value::Kind::RefList: return value.toString();
    }
    // Reached only for a kind the switch does not name, and gives the empty text.
    return {};
}

// Only a null at the top gives the empty text; a null inside a list still prints as "null".
std::string textOrEmpty(const Value& value) { return value.isNull() ? std::string() : textForm(value); }

}  // namespace quorvane
