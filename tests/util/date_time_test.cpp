#include "util/date_time.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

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
    setenv("TZ", previous.c_str(), 1);
    tzset();
}

TEST(LocalDateMicros, IsLocalMidnight) {
    EXPECT_EQ(formatIsoLocal(localDateMicros(2000, 1, 1)), "2000-01-01T00:00:00.000");
}

}  // namespace
}  // namespace quorvane
