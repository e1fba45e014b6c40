/*
 * Converts between microseconds since the epoch and ISO-8601 text. Formatting splits the
 * microseconds into whole seconds and a remainder, lets the C library break the seconds into UTC
 * or local fields, and prints them. Parsing reads the text with a small cursor into range-checked
 * fields. Fields with a zone become UTC by arithmetic; local fields go through mktime, or through
 * an offset that IsoDateTimeReader works out once per local day.
 */
#include "util/date_time.h"

#include <cstdio>
#include <ctime>
#include <limits>

#include "util/errors.h"

namespace quorvane {

namespace {

constexpr int64_t kMicrosPerSecond = 1'000'000;

// Rounds toward minus infinity where C++ division truncates toward zero: floorDiv(-1, 1000000) is
// -1, not 0.
int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

std::string formatFields(const std::tm& tm, int64_t microsOfSecond, bool utc) {
    const int year = tm.tm_year + 1900;
    char yearText[16];
    // A year of -44 is written "-000044", the six-digit signed form readIsoFields accepts back.
    if (year >= 0 && year <= 9999) std::snprintf(yearText, sizeof yearText, "%04d", year);
    else std::snprintf(yearText, sizeof yearText, "%c%06d", year < 0 ? '-' : '+', year < 0 ? -year : year);
    // microsOfSecond is 0..999999 here: 120450 prints ".120" and then "450", while 120000 prints
    // only ".120".
    const int millis = static_cast<int>(microsOfSecond / 1000);
    const int micros = static_cast<int>(microsOfSecond % 1000);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s-%02d-%02dT%02d:%02d:%02d.%03d", yearText, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
    std::string out(buf);
    if (micros != 0) {
        std::snprintf(buf, sizeof buf, "%03d", micros);
        out += buf;
    }
    if (utc) out += 'Z';
    return out;
}

std::string format(int64_t micros, bool utc) {
    const int64_t seconds = floorDiv(micros, kMicrosPerSecond);
    // Because seconds is floored, rest is never negative: micros -1 gives seconds -1 and rest
    // 999999, the last microsecond of the day before the epoch.
    const int64_t rest = micros - seconds * kMicrosPerSecond;
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    // Both calls give null when the seconds do not fit the broken-down year, and that becomes an
    // ArgumentError.
    if ((utc ? gmtime_r(&t, &tm) : localtime_r(&t, &tm)) == nullptr) {
        throw ArgumentError("Date-time out of range: " + std::to_string(micros) + " µs");
    }
    return formatFields(tm, rest, utc);
}

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1..12; readIsoFields checks the month before it calls this.
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

class Cursor {
public:
    explicit Cursor(std::string_view t) : _t(t) {}
    bool atEnd() const { return _i == _t.size(); }
    char peek() const { return atEnd() ? '\0' : _t[_i]; }
    bool take(char c) {
        if (peek() != c) return false;
        ++_i;
        return true;
    }
    // Exactly `count` digits.
    bool digits(size_t count, int& out) {
        // _i never passes the size, so the subtraction cannot wrap; on failure _i and out are left
        // unchanged.
        if (_t.size() - _i < count) return false;
        int v = 0;
        for (size_t k = 0; k < count; ++k) {
            const char c = _t[_i + k];
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        _i += count;
        out = v;
        return true;
    }
    size_t position() const { return _i; }
    void advance() { ++_i; }

private:
    std::string_view _t;
    size_t _i = 0;
};

}  // namespace

std::string formatIsoLocal(int64_t micros) { return format(micros, false); }

std::string formatIsoUtc(int64_t micros) { return format(micros, true); }

namespace {

// The fields of an ISO-8601 text, checked for range.
struct IsoFields {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int64_t fraction = 0;  // microseconds
    bool hasZone = false;
    int offsetSeconds = 0;
};

std::optional<IsoFields> readIsoFields(std::string_view text) {
    Cursor c(text);
    IsoFields f;
    if (c.peek() == '+' || c.peek() == '-') {
        const bool negative = c.peek() == '-';
        c.advance();
        if (!c.digits(6, f.year)) return std::nullopt;
        if (negative) f.year = -f.year;
    } else if (!c.digits(4, f.year)) {
        return std::nullopt;
    }
    if (!c.take('-') || !c.digits(2, f.month) || !c.take('-') || !c.digits(2, f.day)) return std::nullopt;
    // Without "T" or a blank, the text must end after the date, which then reads as midnight.
    if (c.take('T') || c.take(' ')) {
        if (!c.digits(2, f.hour) || !c.take(':') || !c.digits(2, f.minute)) return std::nullopt;
        if (c.take(':')) {
            if (!c.digits(2, f.second)) return std::nullopt;
            if (c.take('.') || c.take(',')) {
                int count = 0;
                // Each digit weighs a tenth of the one before, starting at 100000 µs: ".12" adds
                // 100000 + 20000 = 120000, and a seventh digit is refused.
                int64_t scale = 100'000;
                while (c.peek() >= '0' && c.peek() <= '9') {
                    if (count == 6) return std::nullopt;
                    f.fraction += (c.peek() - '0') * scale;
                    scale /= 10;
                    ++count;
                    c.advance();
                }
                if (count == 0) return std::nullopt;
            }
        }
        if (c.take('Z') || c.take('z')) {
            f.hasZone = true;
        } else if (c.peek() == '+' || c.peek() == '-') {
            const int sign = c.peek() == '-' ? -1 : 1;
            c.advance();
            int oh = 0, om = 0;
            if (!c.digits(2, oh)) return std::nullopt;
            if (c.take(':')) {
                if (!c.digits(2, om)) return std::nullopt;
            } else if (!c.atEnd() && !c.digits(2, om)) {
                return std::nullopt;
            }
            if (oh > 23 || om > 59) return std::nullopt;
            f.hasZone = true;
            f.offsetSeconds = sign * (oh * 3600 + om * 60);
        }
    }
    if (!c.atEnd()) return std::nullopt;
    // The month is checked first, so daysInMonth only ever sees 1..12.
    if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > daysInMonth(f.year, f.month)) return std::nullopt;
    if (f.hour > 23 || f.minute > 59 || f.second > 59) return std::nullopt;
    return f;
}

// Days from 1970-01-01 to the date in the proleptic Gregorian calendar (any year).
int64_t daysFromCivil(int64_t y, int m, int d) {
    // Years start in March so that a leap day falls at the end of a year; each 400-year era has
    // 146097 days. Example: 1970-01-01 gives y 1969, era 4, yoe 369, doy 306, doe 135080, and
    // 4·146097 + 135080 − 719468 = 0.
    y -= m <= 2;
    const int64_t era = floorDiv(y, 400);
    const int64_t yoe = y - era * 400;
    // The day of the year counted from 1 March: March gives 0, April 31 and January (k 10) 306.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The fields read as if they were UTC: seconds since the epoch.
int64_t wallSeconds(const IsoFields& f) {
    return daysFromCivil(f.year, f.month, f.day) * 86400 + f.hour * 3600 + f.minute * 60 + f.second;
}

// mktime's reading of local fields (daylight saving decided by mktime).
int64_t mktimeSeconds(const IsoFields& f) {
    std::tm tm{};
    tm.tm_year = f.year - 1900;
    tm.tm_mon = f.month - 1;
    tm.tm_mday = f.day;
    tm.tm_hour = f.hour;
    tm.tm_min = f.minute;
    tm.tm_sec = f.second;
    // -1 leaves daylight saving for mktime to decide from the zone's rules.
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm));
}

int64_t toMicros(int64_t seconds, const IsoFields& f) { return seconds * kMicrosPerSecond + f.fraction; }

// The local zone's offset at `seconds` when the local time there reads back as `seconds` +
// offset (as the C library converts; a zone with leap seconds never does).
std::optional<int64_t> offsetAt(int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
    // Rebuilds the wall-clock seconds from the local fields; a difference other than tm_gmtoff
    // gives none, which sends the caller back to mktime.
    const int64_t wall = daysFromCivil(int64_t{tm.tm_year} + 1900, tm.tm_mon + 1, tm.tm_mday) * 86400 +
                         tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
    if (wall - seconds != tm.tm_gmtoff) return std::nullopt;
    return tm.tm_gmtoff;
}

// The one offset that turns every local time of the day into UTC, or none when the zone's offset
// changes within a day of it. Sampled every six hours over the day and the days on either side:
// every local time of the day then has exactly one instant (offsets differ by less than a day),
// the one mktime gives, and no zone changes its offset and back within six hours.
std::optional<int64_t> steadyOffsetOfDay(int64_t day) {
    const int64_t wallStart = day * 86400;
    const std::optional<int64_t> offset = offsetAt(wallStart);
    if (!offset) return std::nullopt;
    // The UTC instant of local midnight, if the offset at that midnight holds.
    const int64_t start = wallStart - *offset;
    // Thirteen samples, from a day before that midnight to two days after it; the check below adds
    // the day's last second.
    for (int64_t t = start - 86400; t <= start + 2 * 86400; t += 6 * 3600) {
        if (offsetAt(t) != offset) return std::nullopt;
    }
    if (offsetAt(start + 86400 - 1) != offset) return std::nullopt;
    return offset;
}

}  // namespace

std::optional<int64_t> parseIsoDateTime(std::string_view text) {
    const std::optional<IsoFields> f = readIsoFields(text);
    if (!f) return std::nullopt;
    // "2024-03-05T10:00+05:30" gives the wall seconds minus 19800.
    if (f->hasZone) return toMicros(wallSeconds(*f) - f->offsetSeconds, *f);
    return toMicros(mktimeSeconds(*f), *f);
}

// No real day equals this start value, so the first call always works out an offset.
IsoDateTimeReader::IsoDateTimeReader() : _day(std::numeric_limits<int64_t>::min()) {
    tzset();  // the zone as mktime would read it now
}

std::optional<int64_t> IsoDateTimeReader::operator()(std::string_view text) {
    const std::optional<IsoFields> f = readIsoFields(text);
    if (!f) return std::nullopt;
    if (f->hasZone) return toMicros(wallSeconds(*f) - f->offsetSeconds, *f);
    const int64_t day = daysFromCivil(f->year, f->month, f->day);
    // Texts of the same local day reuse the offset; a new day replaces it, so texts sorted by day
    // cost one lookup per day.
    if (day != _day) {
        _day = day;
        _offset = steadyOffsetOfDay(day);
    }
    // A day whose offset changes or cannot be confirmed is read by mktime, text by text.
    if (!_offset) return toMicros(mktimeSeconds(*f), *f);
    return toMicros(wallSeconds(*f) - *_offset, *f);
}

int64_t localDateMicros(int year, int month, int day) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    // The time fields stay zero from tm{}, so this is the local midnight as mktime reads it.
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm)) * kMicrosPerSecond;
}

}  // namespace quorvane
