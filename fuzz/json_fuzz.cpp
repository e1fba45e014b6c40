// libFuzzer target for the JSON reader (util/json.h), checked against nlohmann::json as a second
// parser. For every input:
// - both accept or both refuse, except where ours is deliberately stricter (listed below);
// - when both accept, the values agree: same kinds, same texts, keys in the same order (nlohmann's
//   ordered_json keeps the first position of a repeated key and its last value, as our maps do),
//   and numbers as the reader documents them: a number without fraction or exponent that fits
//   int64 is our int and their signed or unsigned integer of that value; every other number is our
//   double, bit for bit the double they read (their unsigned integers past int64 included, as
//   the nearest double);
// - what ours reads, our writer writes (compact and indented) and ours reads back as the same
//   value, and stringifiedSize is the compact text's size;
// - one reader reading the text twice (parseEach, which shares map keys) gives that value twice.
//
// Where ours refuses what nlohmann accepts, on purpose:
// - nesting deeper than Limits::maxDepth (128): ours bounds outside input, nlohmann has no limit;
// - a NUL byte: nlohmann takes it for the end of the input (for C strings) and reads what came
//   before; JSON has no raw NUL anywhere (in a text it must be escaped), so ours refuses it.
#include <algorithm>
#include <bit>
#include <limits>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "util/errors.h"
#include "util/json.h"

namespace {

using nestra::Value;
using Theirs = nlohmann::ordered_json;
using quorvane::fuzz::fail;

size_t depthOf(const Theirs& j) {
    if (!j.is_structured()) return 0;
    size_t deepest = 0;
    for (const auto& element : j) deepest = std::max(deepest, depthOf(element));
    return deepest + 1;
}

// Where `ours` and `theirs` differ, or "" when they agree.
std::string difference(const Value& ours, const Theirs& theirs, const std::string& at) {
    using T = Theirs::value_t;
    const auto differs = [&](const std::string& what) { return at + ": " + what + "; ours " + ours.toString() + ", theirs " + theirs.dump(); };
    switch (ours.kind()) {
    case Value::Kind::Null: return theirs.is_null() ? "" : differs("kinds");
    case Value::Kind::Bool: return theirs.is_boolean() && theirs.get<bool>() == ours.asBool() ? "" : differs("booleans");
    case Value::Kind::Int:
        if (theirs.type() == T::number_integer && theirs.get<int64_t>() == ours.asInt()) return "";
        if (theirs.type() == T::number_unsigned && ours.asInt() >= 0 &&
            theirs.get<uint64_t>() == static_cast<uint64_t>(ours.asInt()))
            return "";
        return differs("integers");
    case Value::Kind::Double:
        if (theirs.type() == T::number_float &&
            std::bit_cast<uint64_t>(theirs.get<double>()) == std::bit_cast<uint64_t>(ours.asDouble()))
            return "";
        // Integers past int64: theirs an unsigned integer, ours the nearest double.
        if (theirs.type() == T::number_unsigned &&
            theirs.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) &&
            static_cast<double>(theirs.get<uint64_t>()) == ours.asDouble())
            return "";
        return differs("numbers");
    case Value::Kind::String:
        return theirs.is_string() && theirs.get_ref<const std::string&>() == ours.asString() ? "" : differs("texts");
    case Value::Kind::List: {
        if (!theirs.is_array() || theirs.size() != ours.asList().size()) return differs("arrays");
        for (size_t i = 0; i < ours.asList().size(); ++i) {
            std::string d = difference(ours.asList()[i], theirs[i], at + "[" + std::to_string(i) + "]");
            if (!d.empty()) return d;
        }
        return "";
    }
    case Value::Kind::Map: {
        if (!theirs.is_object() || theirs.size() != ours.asMap().size()) return differs("objects");
        size_t i = 0;
        for (auto it = theirs.begin(); it != theirs.end(); ++it, ++i) {
            const auto& [key, value] = ours.asMap().entryAt(i);
            if (!key.isString() || key.asString() != it.key()) return differs("keys at " + std::to_string(i));
            std::string d = difference(value, it.value(), at + "." + it.key());
            if (!d.empty()) return d;
        }
        return "";
    }
    default: return differs("a kind JSON does not read into");
    }
}

void checkWriter(const Value& ours) {
    const std::string compact = quorvane::json::stringify(ours);
    if (quorvane::json::stringifiedSize(ours) != compact.size()) fail("stringifiedSize differs from the text's size");
    for (const std::string& written : {compact, quorvane::json::stringifyIndented(ours)}) {
        Value back;
        try {
            back = quorvane::json::parse(written);
        } catch (const quorvane::FormatError& e) {
            fail("the writer's text does not read back: " + std::string(e.what()) + "\n" + written);
        }
        if (!quorvane::fuzz::sameValue(back, ours)) fail("read back differently: " + written);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<Value> ours;
    std::string refusal;
    try {
        ours = quorvane::json::parse(text);
    } catch (const quorvane::FormatError& e) {
        refusal = e.what();
        if (!refusal.starts_with("Invalid JSON: ")) fail("an error without the reader's prefix: " + refusal);
    }
    if (text.find('\0') != std::string_view::npos) {
        if (ours) fail("ours reads a text holding a NUL byte");
        return 0;
    }
    const Theirs theirs = Theirs::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);

    if (!ours) {
        if (theirs.is_discarded()) return 0;
        const bool tooDeep = refusal.find("nesting deeper than") != std::string::npos;
        if (tooDeep && depthOf(theirs) > quorvane::json::Limits{}.maxDepth) return 0;
        fail("ours refuses what nlohmann reads: " + refusal);
    }
    if (theirs.is_discarded()) fail("ours reads what nlohmann refuses: " + ours->toString());
    if (const std::string d = difference(*ours, theirs, "$"); !d.empty()) fail("the values differ at " + d);

    checkWriter(*ours);
    const std::vector<std::string_view> twice{text, text};
    for (const Value& again : quorvane::json::parseEach(twice))
        if (!quorvane::fuzz::sameValue(again, *ours)) fail("parseEach reads the text differently");
    return 0;
}
