/*
 * Pins the number text helpers. formatNumber writes the shortest digits that read back to the same
 * double, with ".0" on whole values and an exponent only at the large and small ends.
 * formatPlainNumber never uses an exponent, and formatMoney rounds to two decimals on the exact
 * binary value. parseDecimal and parseWholeNumber accept plain decimal text only, and parseDecimal
 * serves as the check that both formatters read back.
 */
#include "util/number_text.h"

#include <cmath>
#include <limits>
#include <string>
#include <gtest/gtest.h>

namespace quorvane {
namespace {

struct FormatCase {
    double value;
    const char* expected;
};

// Exponents start between 1e20 and 1e21 on the large side and between 1e-6 and 1e-7 on the small.
// Non-finite values get the words NaN, Infinity and -Infinity, and -0.0 keeps its sign.
TEST(FormatNumber, ShortestRoundTripWithWholeNumberSuffix) {
    const double inf = std::numeric_limits<double>::infinity();
    const FormatCase cases[] = {
        {5, "5.0"},
        {0, "0.0"},
        {-0.0, "-0.0"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {-2.5, "-2.5"},
        {1000000, "1000000.0"},  // plain notation, not "1e+06"
        {123456789.125, "123456789.125"},
        {1e20, "100000000000000000000.0"},
        {1.2345678901234567e20, "123456789012345670000.0"},  // the shortest digits, not the binary value's
        {1e21, "1e+21"},
        {1e-6, "0.000001"},
        {1e-7, "1e-07"},
        {std::nan(""), "NaN"},
        {inf, "Infinity"},
        {-inf, "-Infinity"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatNumber(c.value), c.expected) << "value " << c.value;
}

TEST(FormatNumber, ReadsBackToTheSameDouble) {
    // Includes the smallest subnormal and the largest finite double.
    for (double v : {0.1, 1.0 / 3, 2.0 / 3 * 1e10, 5e-324, 1.7976931348623157e308, 123.456e-5, -9.87654321e15}) {
        const auto back = parseDecimal(formatNumber(v));
        ASSERT_TRUE(back.has_value()) << formatNumber(v);
        EXPECT_EQ(*back, v) << formatNumber(v);
    }
}

// Digits written out by hand: the shortest digits of each double, placed without an exponent.
TEST(FormatPlainNumber, ShortestDigitsNeverWithAnExponent) {
    // 5e-324 comes out as 323 zeros after the point, then 5. The largest double is its 17 shortest
    // digits followed by 292 zeros: 309 digits before ".0".
    const struct {
        double value;
        std::string expected;
    } cases[] = {
        {5, "5.0"},
        {-0.0, "-0.0"},
        {0.1, "0.1"},
        {1e21, "1000000000000000000000.0"},
        {1.00001e21, "1000010000000000000000.0"},
        {1e-7, "0.0000001"},
        {-1.5e-10, "-0.00000000015"},
        {5e-324, "0." + std::string(323, '0') + "5"},
        {1.7976931348623157e308, "17976931348623157" + std::string(292, '0') + ".0"},
        {std::nan(""), "NaN"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatPlainNumber(c.value), c.expected) << "value " << c.value;
        // Only finite values are read back, since parseDecimal refuses NaN and Infinity text.
        if (std::isfinite(c.value)) {
            EXPECT_EQ(parseDecimal(formatPlainNumber(c.value)), c.value) << c.expected;
        }
    }
}

// Besides the annotated ties, a negative value that rounds to zero loses its sign. 1e21 is written
// in full with two decimals rather than with an exponent, and NaN passes through as its word.
TEST(FormatMoney, RoundsTiesAwayFromZeroOnTheExactBinaryValue) {
    const FormatCase cases[] = {
        {0.125, "0.13"},     // an exact tie in binary: away from zero (printf would give 0.12)
        {0.375, "0.38"},
        {-0.125, "-0.13"},
        {1.005, "1.00"},     // binary 1.00499999…
        {2.675, "2.67"},     // binary 2.67499999…
        {1.115, "1.11"},     // binary 1.11499999…
        {0.045, "0.04"},     // binary 0.04499999…
        {0.005, "0.01"},     // binary 0.00500000000000000010…
        {8.345, "8.35"},     // binary 8.34500000000000063…
        {99.995, "100.00"},  // binary 99.99500000000000454…, carries into a new digit
        {9.995, "9.99"},     // binary 9.99499999…
        {999.999, "1000.00"},
        {352.23, "352.23"},
        {0, "0.00"},
        {-0.001, "0.00"},  // rounds to zero: no sign
        {-0.005, "-0.01"},
        {1000000000000000.5, "1000000000000000.50"},
        {1e21, "1000000000000000000000.00"},
        {std::nan(""), "NaN"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatMoney(c.value), c.expected) << "value " << c.value;
}

// Whitespace around the number, a leading '+', and a point with digits on only one side are
// accepted. Underflow such as 1e-400 gives zero keeping its sign, while overflow such as 1e400 is
// refused in the next test.
TEST(ParseDecimal, AcceptsPlainDecimalNumbers) {
    const struct {
        const char* text;
        double expected;
    } cases[] = {
        {"5", 5},        {" 5 ", 5},        {"+1.5", 1.5},  {"-2", -2},     {".5", 0.5},       {"5.", 5},
        {"1e3", 1000},   {"1E-2", 0.01},    {"-0", -0.0},   {"0.0", 0},     {"007.50", 7.5},   {"\t12\n", 12},
        {"1e-400", 0},   {"-1e-400", -0.0}, {"0e999", 0},   {"4.9e-324", 4.9e-324},
    };
    for (const auto& c : cases) {
        const auto got = parseDecimal(c.text);
        ASSERT_TRUE(got.has_value()) << "'" << c.text << "'";
        EXPECT_EQ(*got, c.expected) << "'" << c.text << "'";
        // EXPECT_EQ counts -0.0 equal to 0.0, so the sign is checked on its own.
        EXPECT_EQ(std::signbit(*got), std::signbit(c.expected)) << "'" << c.text << "'";
    }
}

TEST(ParseDecimal, RejectsEverythingElse) {
    // Non-finite words, hex, incomplete exponents, commas, inner spaces, repeated signs and
    // non-ASCII characters are all refused.
    for (const char* text : {"", "  ", "NaN", "nan", "-nan", "inf", "-inf", "Infinity", "0x10", "0x1p3", "1e", "1e+",
                             "e5", "5abc", "1,5", "--1", "+-1", ".", "-", "+", "1e400", "-1e400", "1 2", "1.2.3",
                             "½", "5\xc2\xa0"}) {
        EXPECT_FALSE(parseDecimal(text).has_value()) << "'" << text << "'";
    }
}

// The accepted range is exactly that of int64_t, and one past either end is refused. A point or
// exponent is refused even when the value is whole, as in "1.0" or "1e3".
TEST(ParseWholeNumber, AcceptsSignedDecimalDigitsOnly) {
    const struct {
        const char* text;
        int64_t expected;
    } good[] = {
        {"42", 42}, {"-7", -7}, {"+7", 7}, {" 12 ", 12}, {"007", 7},
        {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
    };
    for (const auto& c : good) {
        const auto got = parseWholeNumber(c.text);
        ASSERT_TRUE(got.has_value()) << "'" << c.text << "'";
        EXPECT_EQ(*got, c.expected) << "'" << c.text << "'";
    }
    for (const char* text : {"", " ", "1.0", "1e3", "0x1F", "9223372036854775808", "-9223372036854775809", "12a", "+",
                             "-", "+-1", "-+1", "2 3", "NaN"}) {
        EXPECT_FALSE(parseWholeNumber(text).has_value()) << "'" << text << "'";
    }
}

}  // namespace
}  // namespace quorvane
