// JSON text to and from the store's value type.
//
// Reading keeps the order of an object's keys and tells integers from floating-point numbers: a
// number written without fraction or exponent that fits 64 bits is an int, every other number a
// double. Objects become maps with text keys, arrays general lists. Input is checked strictly
// (well-formed UTF-8, \u escapes with paired surrogates, no trailing text) and bounded in size
// and nesting depth; every failure is a FormatError whose text says what is wrong and where.
//
// Writing gives compact text or text indented by two blanks. Doubles are written in their
// shortest round-trip form with ".0" on whole numbers (formatNumber, or formatPlainNumber when
// asked), byte arrays as lists of ints, date-times as ISO-8601 text (local without a zone, or UTC
// with "Z"), typed lists as arrays. Texts are UTF-8; an unpaired surrogate half that a text
// carries in WTF-8 form (util/wtf8.h: what a QString can hold) is written as its \u escape
// ("\ud800"). NaN, infinity, reference lists, non-text map keys and other texts that are not
// UTF-8 cannot be written: they raise an ArgumentError.
#pragma once

#include <cstddef>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include "object/value.h"

namespace quorvane::json {

struct Limits {
    size_t maxBytes = size_t{256} << 20;  // the whole text
    size_t maxDepth = 128;                // nested arrays and objects
};

nestra::Value parse(std::string_view text, const Limits& limits = {});
// parse of each text in turn, with the map keys that they repeat shared among their values as
// one parse shares them within its text.
std::vector<nestra::Value> parseEach(std::span<const std::string_view> texts, const Limits& limits = {});

struct WriteOptions {
    // Every double in plain notation, never with an exponent (1e21 → "1000000000000000000000.0").
    bool plainNumbers = false;
};

std::string stringify(const nestra::Value& value);
std::string stringify(const nestra::Value& value, const WriteOptions& options);
// stringify(value).size(), with the same errors, without building the text.
size_t stringifiedSize(const nestra::Value& value);
std::string stringifyIndented(const nestra::Value& value);

// The number of values that `value` holds, itself included, counted up to `limit`: a bound on the
// work of encoding it, found without walking more than `limit` of them.
size_t countValues(const nestra::Value& value, size_t limit);

}  // namespace quorvane::json
