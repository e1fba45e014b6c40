/*
 * Converts between the application's Value model and the service's JSON encoding, where every
 * value is an object with one key naming its type, such as {"integerValue": "42"}. Encoding
 * recurses through toFirestoreValue and toFirestoreFields and throws ArgumentError for values with
 * no cloud form. Decoding recurses through fromFirestoreValue and fromFirestoreFields and throws
 * FormatError for replies it cannot read; the document client turns these into internal errors.
 */
#include "cloud/firestore_value.h"

#include <QByteArray>
#include <charconv>
#include <cmath>

#include "util/errors.h"

namespace quorvane::cloud {

namespace {

using nestra::Value;

[[noreturn]] void unsupported(const std::string& why) {
    throw ArgumentError("This value cannot be stored in a cloud document: " + why + ".");
}

[[noreturn]] void malformed(const std::string& why) {
    throw FormatError("A cloud document could not be read: " + why + ".");
}

Json text(const std::string& s) {
    // Every text written, values and field names alike, must be valid UTF-8.
    if (!nestra::isValidUtf8(s)) unsupported("a text is not valid UTF-8");
    return s;
}

Json array(Json values) {
    Json inner = Json::object();
    // An empty list is sent as an arrayValue with no values key, which decoding reads back as an
    // empty list.
    if (!values.empty()) inner["values"] = std::move(values);
    return Json{{"arrayValue", std::move(inner)}};
}

Json doubleValue(double d) {
    // NaN and infinities have no JSON form, so they are refused rather than sent.
    if (!std::isfinite(d)) unsupported("numbers must be finite");
    return Json{{"doubleValue", d}};
}

// 64-bit integers travel as decimal texts, e.g. -5 becomes {"integerValue": "-5"}.
Json integerValue(int64_t i) { return Json{{"integerValue", std::to_string(i)}}; }

}  // namespace

Json toFirestoreValue(const Value& value) {
    // The typed lists all become generic arrays, so after a round trip they come back as a plain
    // List of single values, not their original kind.
    switch (value.kind()) {
    case Value::Kind::Null: return Json{{"nullValue", nullptr}};
    case Value::Kind::Bool: return Json{{"booleanValue", value.asBool()}};
    case Value::Kind::Int: return integerValue(value.asInt());
    case Value::Kind::Double: return doubleValue(value.asDouble());
    case Value::Kind::String: return Json{{"stringValue", text(value.asString())}};
    case Value::Kind::Bytes: {
        const auto& bytes = value.asBytes();
        const QByteArray raw(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
        // Bytes are sent as standard Base64 text.
        return Json{{"bytesValue", raw.toBase64().toStdString()}};
    }
    case Value::Kind::IntList: {
        Json values = Json::array();
        for (int64_t i : value.asIntList()) values.push_back(integerValue(i));
        return array(std::move(values));
    }
    case Value::Kind::DoubleList: {
        Json values = Json::array();
        for (double d : value.asDoubleList()) values.push_back(doubleValue(d));
        return array(std::move(values));
    }
    case Value::Kind::BoolList: {
        Json values = Json::array();
        for (bool b : value.asBoolList()) values.push_back(Json{{"booleanValue", b}});
        return array(std::move(values));
    }
    case Value::Kind::StringList: {
        Json values = Json::array();
        for (const auto& s : value.asStringList()) values.push_back(Json{{"stringValue", text(s)}});
        return array(std::move(values));
    }
    case Value::Kind::List: {
        Json values = Json::array();
        for (const auto& v : value.asList()) values.push_back(toFirestoreValue(v));
        return array(std::move(values));
    }
    case Value::Kind::Map: {
        Json inner = Json::object();
        // An empty map is sent as {"mapValue": {}} with no fields key.
        if (!value.asMap().empty()) inner["fields"] = toFirestoreFields(value.asMap());
        return Json{{"mapValue", std::move(inner)}};
    }
    case Value::Kind::DateTime:
        return Json{{"timestampValue", formatRfc3339(value.asDateTime().micros)}};
    case Value::Kind::BigInt: {
        const std::string& decimal = value.asBigInt().decimal;
        int64_t i = 0;
        // The decimal must parse in full into 64 bits. "9223372036854775807" is accepted;
        // "9223372036854775808" overflows and "12x" stops early, so both are refused.
        const auto [end, error] = std::from_chars(decimal.data(), decimal.data() + decimal.size(), i);
        if (error != std::errc() || end != decimal.data() + decimal.size()) {
            unsupported("integers must fit in 64 bits");
        }
        return integerValue(i);
    }
    case Value::Kind::RefList: unsupported("reference lists have no cloud form");
    }
    // Reached only for a kind outside the cases above.
    unsupported("unknown kind");
}

Json toFirestoreFields(const Value::Map& fields) {
    Json out = Json::object();
    for (const auto& [key, value] : fields) {
        if (!key.isString()) unsupported("field names must be texts, not " + key.typeName());
        const std::string& name = key.asString();
        // Keys must be non-empty texts; the first bad key aborts the whole conversion.
        if (name.empty()) unsupported("field names must not be empty");
        out[text(name).get<std::string>()] = toFirestoreValue(value);
    }
    return out;
}

Value fromFirestoreValue(const Json& json) {
    // Exactly one member is required, so both {} and an object with two type keys are refused.
    if (!json.is_object() || json.size() != 1) malformed("a value is not a typed value");
    const auto entry = json.begin();
    const std::string& type = entry.key();
    const Json& v = entry.value();
    if (type == "nullValue") return Value();
    if (type == "booleanValue") {
        if (!v.is_boolean()) malformed("a boolean value is not a boolean");
        return Value(v.get<bool>());
    }
    if (type == "integerValue") {
        // The protocol sends 64-bit integers as texts; accept plain numbers too.
        if (v.is_number_integer()) return Value(static_cast<long long>(v.get<int64_t>()));
        if (!v.is_string()) malformed("an integer value is not a number");
        const std::string s = v.get<std::string>();
        int64_t i = 0;
        const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), i);
        // The whole text must be a decimal 64-bit integer. "42" passes, while "", "42abc" and
        // out-of-range values are refused; the message quotes at most 40 characters.
        if (s.empty() || error != std::errc() || end != s.data() + s.size()) {
            malformed("an integer value \"" + s.substr(0, 40) + "\" is not a 64-bit integer");
        }
        return Value(static_cast<long long>(i));
    }
    if (type == "doubleValue") {
        // Any JSON number is accepted, so {"doubleValue": 3} reads as 3.0; a non-finite result is
        // still refused.
        if (!v.is_number()) malformed("a floating-point value is not a finite number");
        const double d = v.get<double>();
        if (!std::isfinite(d)) malformed("a floating-point value is not a finite number");
        return Value(d);
    }
    if (type == "timestampValue") {
        const auto micros = v.is_string() ? parseRfc3339(v.get<std::string>()) : std::nullopt;
        if (!micros) malformed("a time stamp is not in RFC 3339 form");
        return Value(nestra::DateTime{*micros, false, false});
    }
    if (type == "stringValue") {
        if (!v.is_string()) malformed("a text value is not a text");
        return Value(v.get<std::string>());
    }
    if (type == "bytesValue") {
        if (!v.is_string()) malformed("a bytes value is not Base64 text");
        const std::string s = v.get<std::string>();
        const auto decoded = QByteArray::fromBase64Encoding(QByteArray(s.data(), static_cast<qsizetype>(s.size())),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) malformed("a bytes value is not Base64 text");
        return Value(Value::Bytes(decoded.decoded.begin(), decoded.decoded.end()));
    }
    if (type == "referenceValue") {
        if (!v.is_string()) malformed("a reference value is not a text");
        // A reference decodes to the same plain text a stringValue would, so the two cannot be
        // told apart afterwards.
        return Value(v.get<std::string>());
    }
    if (type == "geoPointValue") {
        if (!v.is_object()) malformed("a geo point is not an object");
        Value::Map point;
        // Example: {"latitude": 48.1} gives {latitude: 48.1, longitude: 0}; a missing coordinate
        // reads as 0.
        for (const char* key : {"latitude", "longitude"}) {
            const auto it = v.find(key);
            double d = 0;
            if (it != v.end()) {
                if (!it->is_number()) malformed("a geo point's coordinate is not a number");
                d = it->get<double>();
            }
            point.set(key, Value(d));
        }
        return Value(std::move(point));
    }
    if (type == "arrayValue") {
        if (!v.is_object()) malformed("an array value is not an object");
        Value::List list;
        const auto it = v.find("values");
        if (it != v.end()) {
            if (!it->is_array()) malformed("an array value's values are not a list");
            list.reserve(it->size());
            for (const auto& element : *it) list.push_back(fromFirestoreValue(element));
        }
        return Value(std::move(list));
    }
    if (type == "mapValue") {
        if (!v.is_object()) malformed("a map value is not an object");
        const auto it = v.find("fields");
        // A mapValue without fields decodes to an empty map, matching how an empty map is encoded.
        return Value(it == v.end() ? Value::Map() : fromFirestoreFields(*it));
    }
    // Any type name not handled above is refused, and the message quotes at most 40 characters of
    // it.
    malformed("unknown value type \"" + type.substr(0, 40) + "\"");
}

Value::Map fromFirestoreFields(const Json& fields) {
    if (!fields.is_object()) malformed("the fields are not an object");
    Value::Map map;
    // Each field decodes independently; the first malformed one aborts the whole map.
    for (const auto& [name, value] : fields.items()) map.set(name, fromFirestoreValue(value));
    return map;
}

}  // namespace quorvane::cloud
