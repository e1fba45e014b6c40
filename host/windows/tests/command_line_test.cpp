/*
 * Checks Utf16ToUtf8 against a table. Valid text in several scripts becomes the matching UTF-8.
 * Text with an unpaired surrogate gives the empty string, input of 40000 wide characters comes
 * back as its first 32767, and a null pointer gives the empty string.
 */
#include <gtest/gtest.h>

#include <string>

#include "command_line.h"

namespace quorvane::host {
namespace {

struct ConversionCase {
    const char* name;
    std::wstring text;
    std::string utf8;
};

TEST(Utf16ToUtf8, ConvertsValidTextAndGivesEmptyForInvalidText) {
    const ConversionCase cases[] = {
        {"empty", L"", ""},
        {"ascii", L"--open invoices", "--open invoices"},
        {"latin", L"Gr\u00fc\u00dfe", "Gr\xc3\xbc\xc3\x9f" "e"},
        {"devanagari", L"\u0928\u092e\u0938\u094d\u0924\u0947", "\xe0\xa4\xa8\xe0\xa4\xae\xe0\xa4\xb8\xe0\xa5\x8d\xe0\xa4\xa4\xe0\xa5\x87"},
        {"surrogate pair", L"\u20b9 \U0001F4B0", "\xe2\x82\xb9 \xf0\x9f\x92\xb0"},
        {"lone high surrogate", std::wstring(L"ab") + wchar_t(0xD800) + L"cd", ""},
        {"lone low surrogate", std::wstring(L"ab") + wchar_t(0xDC00), ""},
        {"cut at 32767 wide characters", std::wstring(40000, L'x'), std::string(32767, 'x')},
    };
    for (const ConversionCase& c : cases) {
        // The case name goes into the failure message, so a broken row shows which case it was.
        EXPECT_EQ(Utf16ToUtf8(c.text.c_str()), c.utf8) << c.name;
    }
    EXPECT_EQ(Utf16ToUtf8(nullptr), "");
}

}  // namespace
}  // namespace quorvane::host
