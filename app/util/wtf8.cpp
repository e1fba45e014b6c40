/*
 * Converts between QString's UTF-16 and WTF-8. toWtf8 encodes each unit or pair through
 * appendUtf8. fromWtf8 and withoutSurrogates share splitAtSurrogates, which hands the runs of
 * UTF-8 and the three-byte halves to separate callbacks.
 */
#include "util/wtf8.h"

namespace quorvane {

namespace {

// Picks the byte count from the code point's size. For example, U+1F600 gives F0 9F 98 80, and a
// lone half U+D800 gives ED A0 80.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Precondition: isWtf8SurrogateAt(text, at) holds. For example, ED A0 80 rebuilds as 0xD000 | 0x20
// << 6 | 0 = 0xD800.
char16_t surrogateAt(std::string_view text, size_t at) {
    return static_cast<char16_t>(0xD000 | ((static_cast<unsigned char>(text[at + 1]) & 0x3F) << 6) |
                                 (static_cast<unsigned char>(text[at + 2]) & 0x3F));
}

// Calls `piece` with each run of text between surrogate halves and `half` with each half.
template <class Piece, class Half>
void splitAtSurrogates(std::string_view text, Piece piece, Half half) {
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!isWtf8SurrogateAt(text, i)) continue;
        piece(text.substr(start, i - start));
        half(surrogateAt(text, i));
        // Together with the loop's ++i, this steps past all three bytes of the half. A text that
        // starts or ends with a half, or has two halves in a row, passes an empty piece.
        i += 2;
        start = i + 1;
    }
    piece(text.substr(start));
}

}  // namespace

std::string toWtf8(QStringView text) {
    std::string out;
    // One byte per UTF-16 unit is the least the output can take.
    out.reserve(static_cast<size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            appendUtf8(out, QChar::surrogateToUcs4(unit, text[i + 1].unicode()));
            ++i;
        } else {
            appendUtf8(out, unit);  // a lone half too, as its three bytes
        }
    }
    return out;
}

QString fromWtf8(std::string_view text) {
    QString out;
    splitAtSurrogates(
        text, [&](std::string_view piece) { out += QString::fromUtf8(piece.data(), static_cast<qsizetype>(piece.size())); },
        [&](char16_t half) { out += QChar(half); });
    return out;
}

std::string withoutSurrogates(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Each three-byte half becomes the three bytes of U+FFFD, so the size is unchanged and the
    // reserve is exact.
    splitAtSurrogates(text, [&](std::string_view piece) { out += piece; }, [&](char16_t) { out += "\xEF\xBF\xBD"; });
    return out;
}

}  // namespace quorvane
