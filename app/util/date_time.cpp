#include "util/date_time.h"

#include <cstdio>
#include <ctime>

#include "util/errors.h"

namespace quorvane {

namespace {

constexpr int64_t kMicrosPerSecond = 1'000'000;

int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

std::string formatFields(const std::tm& tm, int64_t microsOfSecond, bool utc) {
    const int year = tm.tm_year + 1900;
    char yearText[16];
    if (year >= 0 && year <= 9999) std::snprintf(yearText, sizeof yearText, "%04d", year);
    else std::snprintf(yearText, sizeof yearText, "%c%06d", year < 0 ? '-' : '+', year < 0 ? -year : year);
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
    const int64_t rest = micros - seconds * kMicrosPerSecond;
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if ((utc ? gmtime_r(&t, &tm) : localtime_r(&t, &tm)) == nullptr) {
        throw ArgumentError("Date-time out of range: " + std::to_string(micros) + " µs");
    }
    return formatFields(tm, rest, utc);
}

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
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

std::optional<int64_t> parseIsoDateTime(std::string_view text) {
    Cursor c(text);
    int year = 0;
    if (c.peek() == '+' || c.peek() == '-') {
        const bool negative = c.peek() == '-';
        c.advance();
        if (!c.digits(6, year)) return std::nullopt;
        if (negative) year = -year;
    } else if (!c.digits(4, year)) {
        return std::nullopt;
    }
    int month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int64_t fraction = 0;
    if (!c.take('-') || !c.digits(2, month) || !c.take('-') || !c.digits(2, day)) return std::nullopt;
    bool hasZone = false;
    int offsetSeconds = 0;
    if (c.take('T') || c.take(' ')) {
        if (!c.digits(2, hour) || !c.take(':') || !c.digits(2, minute)) return std::nullopt;
        if (c.take(':')) {
            if (!c.digits(2, second)) return std::nullopt;
            if (c.take('.') || c.take(',')) {
                int count = 0;
                int64_t scale = 100'000;
                while (c.peek() >= '0' && c.peek() <= '9') {
                    if (count == 6) return std::nullopt;
                    fraction += (c.peek() - '0') * scale;
                    scale /= 10;
                    ++count;
                    c.advance();
                }
                if (count == 0) return std::nullopt;
            }
        }
        if (c.take('Z') || c.take('z')) {
            hasZone = true;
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
            hasZone = true;
            offsetSeconds = sign * (oh * 3600 + om * 60);
        }
    }
    if (!c.atEnd()) return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return std::nullopt;
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;

    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    std::time_t seconds;
    if (hasZone) {
        seconds = timegm(&tm) - offsetSeconds;
    } else {
        tm.tm_isdst = -1;
        seconds = std::mktime(&tm);
    }
    return static_cast<int64_t>(seconds) * kMicrosPerSecond + fraction;
}

int64_t localDateMicros(int year, int month, int day) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm)) * kMicrosPerSecond;
}

}  // namespace quorvane
