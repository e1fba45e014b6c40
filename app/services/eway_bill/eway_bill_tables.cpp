/*
 * Turns what the screen holds into the codes of the e-way bill request, using fixed tables. States
 * are matched by folding both the typed text and each table name with foldStateName, so case,
 * spaces, punctuation and "&" do not matter, and a one- or two-digit code is accepted when the
 * table holds it. Units, document types and transaction types are trimmed and case-converted
 * through QString and then compared exactly. Each lookup is a linear scan in which the first
 * matching row wins; unknown input gives none, the upper-cased text, the empty text or 0,
 * depending on the function.
 */
#include "services/eway_bill/eway_bill_tables.h"

#include <QString>

#include <array>
#include <utility>

#include "util/number_text.h"
#include "util/text.h"

namespace quorvane::eway {

namespace {

// One row per accepted spelling, so a code can appear on several rows (5, 21, 34).
struct StateEntry {
    int code;
    const char* name;
};

// The GST state code list (25 and 28 are not in use), with the spellings that name the same state.
constexpr std::array kStates{
    StateEntry{1, "jammu and kashmir"},
    StateEntry{2, "himachal pradesh"},
    StateEntry{3, "punjab"},
    StateEntry{4, "chandigarh"},
    StateEntry{5, "uttarakhand"},
    StateEntry{5, "uttaranchal"},
    StateEntry{6, "haryana"},
    StateEntry{7, "delhi"},
    StateEntry{8, "rajasthan"},
    StateEntry{9, "uttar pradesh"},
    StateEntry{10, "bihar"},
    StateEntry{11, "sikkim"},
    StateEntry{12, "arunachal pradesh"},
    StateEntry{13, "nagaland"},
    StateEntry{14, "manipur"},
    StateEntry{15, "mizoram"},
    StateEntry{16, "tripura"},
    StateEntry{17, "meghalaya"},
    StateEntry{18, "assam"},
    StateEntry{19, "west bengal"},
    StateEntry{20, "jharkhand"},
    StateEntry{21, "odisha"},
    StateEntry{21, "orissa"},
    StateEntry{22, "chhattisgarh"},
    StateEntry{23, "madhya pradesh"},
    StateEntry{24, "gujarat"},
    StateEntry{26, "dadra and nagar haveli and daman and diu"},
    StateEntry{27, "maharashtra"},
    StateEntry{29, "karnataka"},
    StateEntry{30, "goa"},
    StateEntry{31, "lakshadweep"},
    StateEntry{32, "kerala"},
    StateEntry{33, "tamil nadu"},
    StateEntry{34, "pondicherry"},
    StateEntry{34, "puducherry"},
    StateEntry{35, "andaman and nicobar islands"},
    StateEntry{36, "telangana"},
    StateEntry{37, "andhra pradesh"},
    StateEntry{38, "ladakh"},
};

// The code sent and the upper-case spellings that map to it; each code is among its own texts, so
// an already coded unit comes back unchanged.
struct UnitEntry {
    const char* code;
    std::initializer_list<const char*> texts;
};

// A function-local static, built on the first call and reused afterwards.
const std::array<UnitEntry, 10>& units() {
    static const std::array<UnitEntry, 10> table{{
        {"KGS", {"KGS", "KG", "KILOGRAM", "KILOGRAMS"}},
        {"MTR", {"MTR", "M", "METER", "METERS"}},
        {"LTR", {"LTR", "L", "LITRE", "LITER"}},
        {"NOS", {"NOS", "NO", "PCS", "PC", "PIECES"}},
        {"BOX", {"BOX", "BOXES"}},
        {"BAG", {"BAG", "BAGS"}},
        {"BTL", {"BOTTLE", "BOTTLES", "BTL"}},
        {"TON", {"TON", "TONS"}},
        {"QTL", {"QUINTAL", "QUINTALS", "QTL"}},
        {"DOZ", {"DOZEN", "DOZ"}},
    }};
    return table;
}

// Trimming happens on the UTF-8 text; the conversion afterwards lets Qt's Unicode case mapping do
// the upper- or lower-casing.
QString trimmedQ(std::string_view text) { return QString::fromStdString(trimText(text)); }

std::string lowerLabel(std::string_view label) { return trimmedQ(label).toLower().toStdString(); }

}  // namespace

std::string foldStateName(std::string_view name) {
    // Lower-casing goes through QString so non-ASCII letters are lowered too, but the loop keeps
    // only ASCII letters and digits, so their UTF-8 bytes are then dropped.
    const std::string lower = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).toLower().toStdString();
    std::string folded;
    for (const char c : lower) {
        // "&" becomes "and" before spaces are dropped, so "Jammu & Kashmir" and "Jammu and
        // Kashmir" fold to the same text.
        if (c == '&') {
            folded += "and";
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            folded += c;
        }
    }
    return folded;
}

std::optional<int> resolveStateCode(std::string_view state) {
    const std::string trimmed = trimText(state);
    // One or two ASCII digits are read as a code, not a name: "7" and "07" give 7, and "25" gives
    // none because no row holds it; "007" has three digits, so it is folded as a name and matches
    // nothing.
    if (!trimmed.empty() && trimmed.size() <= 2 &&
        trimmed.find_first_not_of("0123456789") == std::string::npos) {
        // The text is already known to be one or two digits, which is what lets the result be
        // dereferenced without a check.
        const int code = static_cast<int>(*parseWholeNumber(trimmed));
        for (const auto& entry : kStates)
            if (entry.code == code) return code;
        return std::nullopt;
    }
    const std::string folded = foldStateName(trimmed);
    // Text made only of punctuation or another script folds to nothing and gives none rather than
    // matching.
    if (folded.empty()) return std::nullopt;
    for (const auto& entry : kStates)
        if (foldStateName(entry.name) == folded) return entry.code;
    return std::nullopt;
}

std::string nicUnit(std::string_view unit) {
    const std::string upper = trimmedQ(unit).toUpper().toStdString();
    for (const auto& entry : units())
        for (const char* text : entry.texts)
            if (upper == text) return entry.code;
    // An unknown unit is returned in the same trimmed, upper-cased form, e.g. " Piece " gives
    // "PIECE".
    return upper;
}

std::string nicDocumentType(std::string_view label) {
    const std::string lower = lowerLabel(label);
    if (lower == "invoice") return "INV";
    if (lower == "bill") return "BIL";
    if (lower == "delivery challan") return "CHL";
    return {};
}

int nicTransactionType(std::string_view label) {
    const std::string lower = lowerLabel(label);
    if (lower == "regular") return 1;
    if (lower == "bill to - ship to") return 2;
    if (lower == "bill from - dispatch from") return 3;
    if (lower == "combination of 2 and 3") return 4;
    return 0;
}

}  // namespace quorvane::eway
