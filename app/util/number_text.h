// Numbers as text: the application's one way of writing floating-point numbers and money, and
// strict parsing of what a user types or a peer sends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

// The shortest decimal text that reads back to the same double, with ".0" added to whole
// numbers: 5 → "5.0", 0.1 → "0.1", -0.0 → "-0.0". Magnitudes from 1e-6 up to (not including)
// 1e21 are written in plain notation (1000000 → "1000000.0"); outside that range the shortest
// scientific form of std::to_chars is used as it stands (1e21 → "1e+21", 1e-7 → "1e-07").
// NaN and the infinities are written "NaN", "Infinity" and "-Infinity".
std::string formatNumber(double value);

// The same shortest round-trip digits, always in plain notation: 1e21 → "1000000000000000000000.0",
// 1e-7 → "0.0000001", 5 → "5.0". For outputs whose readers take no exponent. Non-finite values
// are written as formatNumber writes them.
std::string formatPlainNumber(double value);

// Money with two decimals. Ties are rounded away from zero on the exact binary value of the
// double, not on its shortest decimal form: 0.125 (exact in binary) → "0.13", but 1.005, whose
// binary value is 1.00499999…, → "1.00". Negative amounts are the mirror image ("-0.13"); an
// amount that rounds to zero is written "0.00" without a sign. Non-finite values are written as
// formatNumber writes them.
std::string formatMoney(double value);

// A decimal number: an optional sign, digits with an optional fraction (".5" and "5." are
// accepted), and an optional exponent. Leading and trailing blanks are ignored. Empty text,
// NaN, infinity, hexadecimal forms, anything after the number and values too large for a
// double give nothing; values too small for a double read as zero.
std::optional<double> parseDecimal(std::string_view text);

// A whole number in decimal: an optional sign and digits, nothing else (blanks around it are
// ignored). Empty text, fractions, exponents, hexadecimal forms and values outside the
// 64-bit range give nothing.
std::optional<int64_t> parseWholeNumber(std::string_view text);

}  // namespace quorvane
