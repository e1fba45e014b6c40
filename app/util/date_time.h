// Date-times as ISO-8601 text, the form in which records store them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

// Local time without a zone: "yyyy-MM-ddTHH:mm:ss.mmm", followed by three more digits when the
// microseconds within the millisecond are not zero ("2024-03-05T14:07:09.120450"). Years outside
// 0..9999 are written with a sign and six digits. `micros` counts from 1970-01-01T00:00:00Z.
std::string formatIsoLocal(int64_t micros);

// The same form in UTC, with a trailing "Z".
std::string formatIsoUtc(int64_t micros);

// Reads an ISO-8601 date-time into microseconds since the epoch. Accepted: "yyyy-MM-dd",
// optionally followed by "T" (or a blank) and "HH:mm", ":ss" and a fraction of 1 to 6 digits after
// "." or ","; then optionally "Z" or an offset "+hh:mm", "+hhmm" or "+hh" (or "-"). Without a zone
// the text is local time (as the C library's mktime reads it, daylight saving included); with
// one, it is converted. Out-of-range fields (month 13, 30 February, hour 24) give nothing.
std::optional<int64_t> parseIsoDateTime(std::string_view text);

// Local midnight of the given calendar day, in microseconds since the epoch.
int64_t localDateMicros(int year, int month, int day);

// Reads many date-times in a row, each with the result parseIsoDateTime gives. mktime reads the
// zone's rules again at every call (a file check each time); a reader takes the local zone as it
// is when the reader is made and works out its offset once per local calendar day, asking mktime
// only for days on which the offset changes (daylight saving) or cannot be worked out. Keep one
// for one pass over many texts, not for the life of the program: a change of the zone is seen by
// the next reader.
class IsoDateTimeReader {
public:
    IsoDateTimeReader();
    std::optional<int64_t> operator()(std::string_view text);

private:
    int64_t _day;                       // the local day (days since 1970-01-01) of _offset
    std::optional<int64_t> _offset;     // its offset in seconds; none: ask mktime on that day
};

}  // namespace quorvane
