#include "util/number_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace quorvane {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

std::string formatNumber(double value) {
    const double magnitude = std::fabs(value);
    if (!std::isfinite(value) || magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21)) return formatPlainNumber(value);
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    return std::string(buf, r.ptr);
}

std::string formatPlainNumber(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    // The shortest digits come from the scientific form ("-1.00001e+21"); they are then placed
    // around the decimal point by hand. (The fixed form of std::to_chars is not the same: where
    // both have as many characters it writes the exact binary value, 1000009999999999934464.)
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
    std::string out;
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    const size_t e = sci.find('e');
    std::string digits(1, sci[0]);
    if (e > 1) digits += sci.substr(2, e - 2);  // past the point
    std::string_view exponentText = sci.substr(e + 1);
    if (exponentText.front() == '+') exponentText.remove_prefix(1);
    int exponent = 0;
    std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);
    // The value is 0.<digits> × 10^point.
    const int point = exponent + 1;
    if (point <= 0) {
        out += "0." + std::string(static_cast<size_t>(-point), '0') + digits;
    } else if (static_cast<size_t>(point) >= digits.size()) {
        out += digits + std::string(static_cast<size_t>(point) - digits.size(), '0') + ".0";
    } else {
        out += digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
    }
    return out;
}

std::string formatMoney(double value) {
    if (!std::isfinite(value)) return formatNumber(value);
    const bool negative = std::signbit(value);
    // The exact decimal expansion of the binary value: a double's fraction ends within 1074
    // digits and its integer part has at most 309. Rounding then looks at the third decimal of
    // the exact value, which printf-style rounding (ties to even) cannot be made to do.
    constexpr int exactDigits = 1074;
    char buf[exactDigits + 320];
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::fixed, exactDigits);
    std::string_view exact(buf, static_cast<size_t>(r.ptr - buf));
    const size_t dot = exact.find('.');
    std::string cents(exact.substr(0, dot));
    cents += exact[dot + 1];
    cents += exact[dot + 2];
    if (exact[dot + 3] >= '5') {
        size_t i = cents.size();
        while (i > 0) {
            --i;
            if (cents[i] == '9') {
                cents[i] = '0';
                if (i == 0) cents.insert(cents.begin(), '1');
            } else {
                ++cents[i];
                break;
            }
        }
    }
    const bool zero = cents.find_first_not_of('0') == std::string::npos;
    std::string out;
    if (negative && !zero) out += '-';
    out.append(cents, 0, cents.size() - 2);
    out += '.';
    out.append(cents, cents.size() - 2, 2);
    return out;
}

std::optional<double> parseDecimal(std::string_view text) {
    text = trimBlanks(text);
    size_t i = 0;
    const size_t n = text.size();
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const size_t numberStart = i;
    size_t intDigits = 0, fracDigits = 0;
    int64_t leadingZeros = 0;  // zeros before the first significant digit, counted in the fraction
    bool seenSignificant = false;
    int64_t magnitude = 0;  // decimal exponent of the first significant digit, before the exponent part
    while (i < n && isDigit(text[i])) {
        if (text[i] != '0' && !seenSignificant) seenSignificant = true;
        if (seenSignificant) ++magnitude;
        ++intDigits;
        ++i;
    }
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && isDigit(text[i])) {
            if (!seenSignificant) {
                if (text[i] == '0') ++leadingZeros;
                else seenSignificant = true;
            }
            ++fracDigits;
            ++i;
        }
    }
    if (intDigits + fracDigits == 0) return std::nullopt;
    int64_t exponent = 0;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool expNegative = false;
        if (i < n && (text[i] == '+' || text[i] == '-')) {
            expNegative = text[i] == '-';
            ++i;
        }
        if (i >= n || !isDigit(text[i])) return std::nullopt;
        while (i < n && isDigit(text[i])) {
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
            ++i;
        }
        if (expNegative) exponent = -exponent;
    }
    if (i != n) return std::nullopt;

    double value = 0;
    const char* first = text.data() + numberStart;
    const char* last = text.data() + n;
    auto r = std::from_chars(first, last, value, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // Too small for a double reads as zero; too large is no number at all.
        const int64_t firstDigitExponent = (magnitude > 0 ? magnitude - 1 : -(leadingZeros + 1)) + exponent;
        if (!seenSignificant || firstDigitExponent < 0) return negative ? -0.0 : 0.0;
        return std::nullopt;
    }
    if (r.ec != std::errc() || r.ptr != last || !std::isfinite(value)) return std::nullopt;
    return negative ? -value : value;
}

std::optional<int64_t> parseWholeNumber(std::string_view text) {
    text = trimBlanks(text);
    // std::from_chars takes a "-" but no "+", and nothing else may come before the digits.
    const size_t start = (!text.empty() && text[0] == '+') ? 1 : 0;
    const size_t digitsFrom = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    if (digitsFrom >= text.size()) return std::nullopt;
    for (size_t i = digitsFrom; i < text.size(); ++i) {
        if (!isDigit(text[i])) return std::nullopt;
    }
    int64_t value = 0;
    auto r = std::from_chars(text.data() + start, text.data() + text.size(), value);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace quorvane
