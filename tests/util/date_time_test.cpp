/*
 * Tests conversion between microseconds since the epoch (int64) and ISO text in the process's
 * local zone and in UTC. Each parse case is checked against kBase. For example,
 * "2024-03-05T10:07:09+01:30" is 08:37:09Z, which is kBase. The zone-changing tests set TZ, call
 * tzset, and put the earlier value back afterwards. IsoDateTimeReader is checked to give exactly
 * what parseIsoDateTime gives, across zones with and without daylight saving.
 */
#include "util/date_time.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane {
namespace {

// 2024-03-05T08:37:09Z; the tests run in India time (UTC+05:30, see main.cpp).
constexpr int64_t kBase = 1709627829LL * 1'000'000;

TEST(FormatIsoLocal, MillisecondsAlwaysMicrosecondsWhenNotZero) {
    const struct {
        int64_t micros;
        const char* expected;
    } cases[] = {
        {kBase, "2024-03-05T14:07:09.000"},
        {kBase + 120'000, "2024-03-05T14:07:09.120"},
        {kBase + 120'450, "2024-03-05T14:07:09.120450"},
        {kBase + 7, "2024-03-05T14:07:09.000007"},
        {0, "1970-01-01T05:30:00.000"},
        {-1, "1970-01-01T05:29:59.999999"},  // before the epoch: the fraction still counts forwards
        {-62135596800LL * 1'000'000 - 19'800'000'000LL, "0001-01-01T00:00:00.000"},
        {253402300799LL * 1'000'000 - 19'800'000'000LL + 999'000, "9999-12-31T23:59:59.999"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatIsoLocal(c.micros), c.expected) << c.micros;
    EXPECT_EQ(formatIsoUtc(kBase + 5), "2024-03-05T08:37:09.000005Z");
}

TEST(ParseIsoDateTime, ReadsTheStoredFormAndItsVariants) {
    const struct {
        const char* text;
        int64_t expected;
    } cases[] = {
        {"2024-03-05T14:07:09.120", kBase + 120'000},
        {"2024-03-05T14:07:09.120450", kBase + 120'450},
        {"2024-03-05T14:07:09", kBase},
        {"2024-03-05T14:07:09.1", kBase + 100'000},
        {"2024-03-05T14:07:09,5", kBase + 500'000},
        {"2024-03-05 14:07:09.000", kBase},
        {"2024-03-05T14:07", kBase - 9'000'000},
        {"2024-03-05", kBase - (14 * 3600 + 7 * 60 + 9) * 1'000'000LL},
        {"2024-03-05T08:37:09.120Z", kBase + 120'000},
        {"2024-03-05T08:37:09z", kBase},
        {"2024-03-05T10:07:09+01:30", kBase},
        {"2024-03-05T03:37:09-0500", kBase},
        {"2024-03-05T10:37:09+02", kBase},
        {"2024-02-29T00:00:00", 1709145000LL * 1'000'000},
    };
    for (const auto& c : cases) {
        const auto got = parseIsoDateTime(c.text);
        ASSERT_TRUE(got.has_value()) << c.text;
        EXPECT_EQ(*got, c.expected) << c.text;
    }
}

TEST(ParseIsoDateTime, RejectsMalformedAndOutOfRangeText) {
    for (const char* text : {"", "garbage", "2024-3-5", "2024-03-05T14:7:09", "2023-02-29T00:00:00",
                             "2024-02-30T00:00:00", "2024-13-01T00:00:00", "2024-00-10T00:00:00",
                             "2024-03-05T24:00:00", "2024-03-05T12:60:00", "2024-03-05T12:00:60",
                             "2024-03-05T14:07:09.", "2024-03-05T14:07:09.1234567", "2024-03-05T14:07:09Zx",
                             "2024-03-05T14:07:09+5", "2024-03-05T14:07:09+05:3", "2024-03-05X14:07:09",
                             " 2024-03-05T14:07:09", "2024-03-05T14:07:09 "}) {
        EXPECT_FALSE(parseIsoDateTime(text).has_value()) << "'" << text << "'";
    }
}

TEST(ParseIsoDateTime, RoundTripsWhatFormatIsoLocalWrites) {
    for (int64_t micros : {kBase, kBase + 1, kBase + 999'999, kBase + 120'000, int64_t{0}, int64_t{-1},
                           int64_t{-86'400'000'001}, int64_t{4'102'444'800'000'000}}) {
        EXPECT_EQ(parseIsoDateTime(formatIsoLocal(micros)), micros) << formatIsoLocal(micros);
        EXPECT_EQ(parseIsoDateTime(formatIsoUtc(micros)), micros) << formatIsoUtc(micros);
    }
}

TEST(ParseIsoDateTime, FollowsDaylightSavingOfTheLocalZone) {
    const char* saved = std::getenv("TZ");
    const std::string previous = saved ? saved : "";
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    // Summer time is UTC+2, winter time UTC+1.
    EXPECT_EQ(parseIsoDateTime("2024-07-01T12:00:00"), parseIsoDateTime("2024-07-01T10:00:00Z"));
    EXPECT_EQ(parseIsoDateTime("2024-01-01T12:00:00"), parseIsoDateTime("2024-01-01T11:00:00Z"));
    EXPECT_EQ(formatIsoLocal(*parseIsoDateTime("2024-07-01T10:00:00Z")), "2024-07-01T12:00:00.000");
    // This restores TZ by hand, so a failed EXPECT above still reaches it; an ASSERT here would
    // skip it.
    setenv("TZ", previous.c_str(), 1);
    tzset();
}

// Sets the TZ variable for the life of the object.
class ZoneForTest {
public:
    // Keeps the earlier TZ, or an empty text when none was set, for the destructor to restore.
    explicit ZoneForTest(const char* zone) {
        const char* saved = std::getenv("TZ");
        _previous = saved ? saved : "";
        setenv("TZ", zone, 1);
        tzset();
    }
    // Runs even when an ASSERT leaves the test early, so later tests get their zone back.
    ~ZoneForTest() {
        setenv("TZ", _previous.c_str(), 1);
        tzset();
    }

private:
    std::string _previous;
};

// One reader over a run of texts gives what parseIsoDateTime gives for each, in zones with and
// without daylight saving: days on which the offset changes, the hour that a change skips or
// repeats, a change at half past, days visited again after others, and texts with their own zone.
TEST(IsoDateTimeReader, ReadsEveryTextAsParseIsoDateTimeDoes) {
    // In CET, 2024-03-31T02:30 is skipped and 2024-10-27T02:30 happens twice; the US dates do the
    // same for Eastern. The last text repeats the first, after other days have been read.
    const std::vector<const char*> texts = {
        "2024-03-05T14:07:09.120", "2024-03-05T23:59:59.999999", "2024-03-06T00:00:00", "2024-03-05",
        "2024-03-30T12:00:00", "2024-03-31T01:59:59", "2024-03-31T02:30:00", "2024-03-31T03:00:00",
        "2024-03-31T12:00:00", "2024-04-01T00:00:00", "2024-10-27T01:30:00", "2024-10-27T02:00:00",
        "2024-10-27T02:30:00", "2024-10-27T03:00:00", "2024-10-26T23:00:00", "2024-10-28T00:30:00",
        "2024-03-10T02:30:00", "2024-11-03T01:30:00", "2024-04-07T01:45:00", "2024-10-06T02:15:00",
        "2024-03-31T02:30:00+02:00", "2024-10-27T02:30:00Z", "1999-12-31T23:59:59", "0001-01-01T00:00:00",
        "1900-06-15T08:00:00", "+012345-06-07T08:09:10", "-000100-01-01T00:00:00", "2024-07-01T12:00:00",
        "not a date", "", "2024-02-30T00:00:00", "2024-03-05T14:07:09.120",
    };
    // The zones are India (no change), CET, US Eastern, one whose offset changes by half an hour,
    // UTC, and a negative half-hour offset.
    for (const char* zone : {"IST-5:30", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0",
                             "LHST-10:30LHDT-11,M10.1.0,M4.1.0", "UTC0", "<-0330>3:30"}) {
        ZoneForTest tz(zone);
        // One reader for the whole run of texts, so whatever it carries from one text to the next
        // is exercised.
        IsoDateTimeReader read;
        for (const char* text : texts) EXPECT_EQ(read(text), parseIsoDateTime(text)) << zone << " " << text;
    }
}

TEST(IsoDateTimeReader, TakesTheZoneAsItIsWhenMade) {
    ZoneForTest india("IST-5:30");
    // 12:00 at UTC+5:30 is 06:30Z.
    EXPECT_EQ(IsoDateTimeReader()("2024-07-01T12:00:00"), parseIsoDateTime("2024-07-01T06:30:00Z"));
    // The variable changes without anyone asking the C library to read it again: mktime would
    // read it at its next call, and so must the next reader.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    EXPECT_EQ(IsoDateTimeReader()("2024-07-01T12:00:00"), parseIsoDateTime("2024-07-01T10:00:00Z"));
}

TEST(LocalDateMicros, IsLocalMidnight) {
    // Formatted in the test zone, local midnight shows as 00:00:00.000.
    EXPECT_EQ(formatIsoLocal(localDateMicros(2000, 1, 1)), "2000-01-01T00:00:00.000");
}

}  // namespace
}  // namespace quorvane
