/*
 * Checks that toWtf8 and fromWtf8 round-trip QStrings holding unpaired UTF-16 surrogate halves as
 * well as proper pairs, that withoutSurrogates replaces lone halves in encoded text, and how an
 * invalid byte is decoded.
 */
#include "util/wtf8.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(Wtf8, KeepsWhatAQStringHoldsUnpairedHalvesIncluded) {
    const char16_t high = 0xD800, low = 0xDC00;
    const struct {
        QString text;
        std::string wtf8;
    } cases[] = {
        {QStringLiteral("plain ₹"), "plain \xE2\x82\xB9"},
        {QString(QChar(high)), "\xED\xA0\x80"},
        {QString(QChar(low)) + "x", "\xED\xB0\x80x"},
        {QString(QChar(high)) + QChar(low), "\xF0\x90\x80\x80"},                       // a pair is one character
        {QString(QChar(low)) + QChar(high), "\xED\xB0\x80\xED\xA0\x80"},              // the wrong way round: two halves
        {"a" + QString(QChar(high)) + QChar(high) + QChar(low), "a\xED\xA0\x80\xF0\x90\x80\x80"},
    };
    // Both directions for each case, so encoding loses nothing that a QString can hold.
    for (const auto& c : cases) {
        EXPECT_EQ(toWtf8(c.text), c.wtf8);
        EXPECT_EQ(fromWtf8(c.wtf8), c.text) << c.wtf8;
    }
    // Only the encoded lone half is replaced; the encoded pair and the surrounding text stay as
    // they were.
    EXPECT_EQ(withoutSurrogates("a\xED\xA0\x80" "b\xF0\x90\x80\x80\xED\x95\x9C"), "a\xEF\xBF\xBD" "b\xF0\x90\x80\x80\xED\x95\x9C");
    // A byte that cannot be decoded becomes one replacement character, and decoding resumes with
    // the next byte.
    EXPECT_EQ(fromWtf8("\xFF" "a"), QString(QChar(0xFFFD)) + "a");
}

}  // namespace
}  // namespace quorvane
