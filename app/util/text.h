// Small text helpers for what users type.
#pragma once

#include <string>
#include <string_view>

namespace quorvane {

// The text without white space at either end: ASCII blanks and control white space, and the
// Unicode white space characters (no-break space, the U+2000 spaces, line and paragraph
// separators, the ideographic space, the byte-order mark, …). The text is UTF-8.
std::string trimText(std::string_view text);
// The same part of the text, as a view into it.
std::string_view trimmedView(std::string_view text);

// Whether the UTF-8 text holds a control character (U+0000..U+001F, U+007F..U+009F).
bool hasControlCharacter(std::string_view text);

// A URI component: UTF-8 bytes, with letters, digits and - _ . ! ~ * ' ( ) kept as they are.
std::string encodeUriComponent(std::string_view text);

}  // namespace quorvane
