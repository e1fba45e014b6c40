// Texts that hold what a QString can hold and UTF-8 cannot: an unpaired surrogate half.
//
// WTF-8 is UTF-8 in which such a half is written as the three bytes its code point would take
// (U+D800 → ED A0 80); a pair of halves is one character, written as in UTF-8. Valid UTF-8 is
// valid WTF-8 and means the same. The JSON writer escapes the halves ("\ud800"); the store takes
// UTF-8 only, so a text bound for it goes through withoutSurrogates first.
#pragma once

#include <QString>
#include <QStringView>

#include <string>
#include <string_view>

namespace quorvane {

std::string toWtf8(QStringView text);
// Bytes that are neither UTF-8 nor a surrogate half become U+FFFD, as QString::fromUtf8 does.
QString fromWtf8(std::string_view text);
// The text with each surrogate half replaced by U+FFFD.
std::string withoutSurrogates(std::string_view text);

// Whether a surrogate half in WTF-8 form starts at `at` (ED A0..BF 80..BF). ED never continues a
// character, so in UTF-8 such a run can only start one.
inline bool isWtf8SurrogateAt(std::string_view text, size_t at) {
    return at + 2 < text.size() && static_cast<unsigned char>(text[at]) == 0xED &&
           (static_cast<unsigned char>(text[at + 1]) & 0xE0) == 0xA0 &&
           (static_cast<unsigned char>(text[at + 2]) & 0xC0) == 0x80;
}

}  // namespace quorvane
