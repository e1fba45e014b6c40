/*
 * Parses service replies into ordered JSON under a nesting limit and turns every parser failure
 * into a FormatError whose message keeps neither the parser's tag nor the quoted input. It also
 * serialises request bodies, reads string fields, and converts RFC 3339 time stamps to and from
 * microseconds since the epoch. The time conversion goes through day numbers: parseRfc3339 checks
 * the fixed-width fields and calls daysFromCivil. formatRfc3339 splits microseconds into days and
 * a time of day, then calls civilFromDays. No state is kept between calls.
 */
#include "cloud/json_support.h"

#include <charconv>
#include <cstdio>

#include "util/errors.h"

namespace quorvane::cloud {

namespace {

// The parser's own words without its tag and without the text it last read: that text is the
// server's, and an error message may be shown and logged.
std::string parseFailure(std::string message) {
    // The tag is removed only when the message starts with the parser's prefix, so
    // "[json.exception.x] text" becomes "text".
    if (const auto tagEnd = message.find("] "); message.rfind("[json.exception.", 0) == 0 && tagEnd != std::string::npos) {
        message.erase(0, tagEnd + 2);
    }
    // Everything from "; last read:" on is cut, since it quotes bytes of the reply.
    if (const auto lastRead = message.find("; last read:"); lastRead != std::string::npos) message.erase(lastRead);
    return message;
}

}  // namespace

Json parseJson(const QByteArray& bytes, const char* what) {
    bool tooDeep = false;
    // Once one value reaches the limit, every later event returns false, so the parser discards
    // them and the result is refused below rather than used.
    auto limitDepth = [&tooDeep](int depth, Json::parse_event_t, Json&) {
        if (depth >= kMaxJsonDepth) tooDeep = true;  // depth counts from 0 at the outermost value
        return !tooDeep;
    };
    try {
        Json json = Json::parse(bytes.begin(), bytes.end(), limitDepth);
        if (tooDeep) {
            throw FormatError(std::string(what) + " could not be read: it is nested more than " +
                              std::to_string(kMaxJsonDepth) + " levels deep.");
        }
        return json;
    } catch (const Json::exception& e) {
        // A parse error that follows a depth overflow is reported as the depth, not as invalid
        // JSON.
        if (tooDeep) {
            throw FormatError(std::string(what) + " could not be read: it is nested more than " +
                              std::to_string(kMaxJsonDepth) + " levels deep.");
        }
        throw FormatError(std::string(what) + " could not be read: it is not valid JSON (" +
                          parseFailure(e.what()) + ").");
    }
}

QByteArray toBytes(const Json& json) {
    const std::string text = json.dump();
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// Gives none for a non-object, a missing key or a non-string value, e.g. {"a": 5} at "a".
std::optional<std::string> stringAt(const Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years count from March so the leap day falls last. For 1970-01-01, y becomes 1969, era 4,
    // yoe 369, doy 306 and doe 135080, and 4 × 146097 + 135080 − 719468 = 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    // This is the inverse of daysFromCivil, shifted so that day 0 of an era is 0000-03-01. Day 0
    // comes back as 1970-01-01, and the era uses floor division so that negative days work.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// Reads exactly count decimal digits from pos; it is false if the text ends first or any character
// is not a digit.
bool digits(std::string_view s, size_t pos, size_t count, int& out) {
    if (pos + count > s.size()) return false;
    out = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

}  // namespace

std::optional<int64_t> parseRfc3339(std::string_view s) {
    int year, month, day, hour, minute, second;
    // The fixed layout is YYYY-MM-DDTHH:MM:SS, and at least 20 characters are needed because a
    // zone must follow the seconds.
    if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) ||
        s[7] != '-' || !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') ||
        !digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
        !digits(s, 17, 2, second)) {
        return std::nullopt;
    }
    // Second 60 is taken as a leap second and counted as 59 below.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
        return std::nullopt;
    }
    size_t pos = 19;
    int64_t micros = 0;
    // Only the first six fraction digits count, scaled up when fewer: ".5" gives 500000 and
    // ".1234567" gives 123456. No digits, or more than nine, is refused.
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        size_t count = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            if (count < 6) micros = micros * 10 + (s[pos] - '0');
            ++count;
            ++pos;
        }
        if (count == 0 || count > 9) return std::nullopt;
        for (size_t i = count; i < 6; ++i) micros *= 10;
    }
    int64_t offsetMinutes = 0;
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        int oh, om;
        if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
            !digits(s, pos + 4, 2, om) || oh > 23 || om > 59) {
            return std::nullopt;
        }
        // "+02:00" gives 120, which is subtracted below, so 12:00+02:00 becomes 10:00 UTC.
        offsetMinutes = (s[pos] == '-' ? -1 : 1) * (oh * 60 + om);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
    const int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    const int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + std::min(second, 59) - offsetMinutes * 60;
    return seconds * 1000000 + micros;
}

std::string formatRfc3339(int64_t micros) {
    // Division truncates toward zero, so negative values are moved down one second: -1 gives
    // 1969-12-31T23:59:59.999999Z.
    int64_t seconds = micros / 1000000;
    int64_t fraction = micros % 1000000;
    if (fraction < 0) {
        fraction += 1000000;
        seconds -= 1;
    }
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        days -= 1;
    }
    int64_t y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    char buffer[64];
    // The output always has six fraction digits and a Z; 0 gives 1970-01-01T00:00:00.000000Z.
    std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%06lldZ",
                  static_cast<long long>(y), m, d, static_cast<long long>(rest / 3600),
                  static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60),
                  static_cast<long long>(fraction));
    return buffer;
}

}  // namespace quorvane::cloud
