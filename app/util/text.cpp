/*
 * Text helpers over UTF-8 string views. decodeAt reads one code point at a time, and the trim and
 * control-character checks walk the text with it. encodeUriComponent works on raw bytes and never
 * decodes. Malformed input never throws: a stray or cut-off byte reads as U+FFFD of length 1,
 * which is neither white space nor a control character.
 */
#include "util/text.h"

#include <cstdint>

namespace quorvane {

namespace {

// Decodes the code point at `i` (UTF-8); `length` receives its byte count (1 for a stray byte).
uint32_t decodeAt(std::string_view t, size_t i, size_t& length) {
    const auto b0 = static_cast<unsigned char>(t[i]);
    auto cont = [&](size_t k) -> uint32_t {
        return i + k < t.size() ? static_cast<unsigned char>(t[i + k]) & 0x3Fu : 0u;
    };
    if (b0 < 0x80) {
        length = 1;
        return b0;
    }
    // The lead byte alone picks the length, and each following byte gives its low six bits without
    // its top bits being checked. A sequence cut off by the end of the text fails its size check
    // and ends as U+FFFD of length 1. For example, E2 80 as the last two bytes gives U+FFFD.
    if ((b0 & 0xE0) == 0xC0 && i + 1 < t.size()) {
        length = 2;
        return ((b0 & 0x1Fu) << 6) | cont(1);
    }
    if ((b0 & 0xF0) == 0xE0 && i + 2 < t.size()) {
        length = 3;
        return ((b0 & 0x0Fu) << 12) | (cont(1) << 6) | cont(2);
    }
    if ((b0 & 0xF8) == 0xF0 && i + 3 < t.size()) {
        length = 4;
        return ((b0 & 0x07u) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
    }
    length = 1;
    return 0xFFFD;
}

bool isWhiteSpace(uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000 || c == 0xFEFF;
}

// Byte length of the code point that ends at `end` (exclusive).
size_t startOfLast(std::string_view t, size_t end) {
    // Backs over at most three continuation bytes (10xxxxxx) and returns the index where the last
    // character starts, not a length.
    size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(t[start]) & 0xC0) == 0x80) --start;
    return start;
}

}  // namespace

std::string trimText(std::string_view text) { return std::string(trimmedView(text)); }

std::string_view trimmedView(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        size_t len = 1;
        if (!isWhiteSpace(decodeAt(text, begin, len))) break;
        begin += len;
    }
    size_t end = text.size();
    while (end > begin) {
        const size_t start = startOfLast(text, end);
        size_t len = 1;
        const uint32_t c = decodeAt(text, start, len);
        // When the decoded length does not reach end, the bytes before end are not one whole
        // character, and trimming stops. For example, with "a" C2 A0, start backs up to 1 and C2
        // decodes as U+00A0 of length 2. Since 1 + 2 = 3 = end, end becomes 1 and the result is
        // "a".
        if (start + len != end || !isWhiteSpace(c)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

bool hasControlCharacter(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        size_t len = 1;
        const uint32_t c = decodeAt(text, i, len);
        // Both checks act on decoded code points, so a C1 control counts only in its two-byte form
        // C2 80..C2 9F; a lone byte 0x85 decodes as U+FFFD.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
        i += len;
    }
    return false;
}

std::string encodeUriComponent(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos;
        if (keep) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // Each kept-out byte becomes three characters: a space gives "%20", and é (C3 A9)
            // gives "%C3%A9".
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

}  // namespace quorvane
