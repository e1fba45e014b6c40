#include "util/text.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(TrimText, RemovesAsciiAndUnicodeWhiteSpaceAtBothEndsOnly) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"  Soap  ", "Soap"},
        {"\t\r\nSoap\v\f", "Soap"},
        {"\xc2\xa0Soap\xe3\x80\x80", "Soap"},            // no-break space, ideographic space
        {"\xef\xbb\xbf\xe2\x80\x83Soap\xe2\x80\xa8", "Soap"},  // byte-order mark, em space, line separator
        {"Bath  Soap", "Bath  Soap"},                    // inside stays
        {" नग ", "नग"},
        {" \xc2\xa0 ", ""},
        {"", ""},
        {"Soap\xe2\x80\x8b", "Soap\xe2\x80\x8b"},  // zero-width space is not white space
        {"x\xa0", "x\xa0"},                        // a stray byte is not a no-break space
    };
    for (const auto& c : cases) EXPECT_EQ(trimText(c.text), c.expected) << "'" << c.text << "'";
}

TEST(HasControlCharacter, FindsC0DeleteAndC1) {
    EXPECT_FALSE(hasControlCharacter("stock_1_ab नग"));
    EXPECT_TRUE(hasControlCharacter("a\nb"));
    EXPECT_TRUE(hasControlCharacter(std::string("a\0b", 3)));
    EXPECT_TRUE(hasControlCharacter("a\x7f"));
    EXPECT_TRUE(hasControlCharacter("a\xc2\x85"));  // U+0085
}

}  // namespace
}  // namespace quorvane
