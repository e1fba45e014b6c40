/*
 * Tests the random helpers against scripted bytes and the clock against a fake time.
 * ScriptedSource installs its bytes as the source secureRandom draws from, and its destructor
 * restores the default by passing an empty function. FakeClock pins nowMicros the same way, while
 * uniqueMicros must still climb.
 */
#include <regex>
#include <set>
#include <vector>
#include <gtest/gtest.h>

#include "util/clock.h"
#include "util/secure_random.h"

namespace quorvane {
namespace {

// Hands out the given bytes in order, repeating the last one.
struct ScriptedSource {
    explicit ScriptedSource(std::vector<uint8_t> bytes) : _bytes(std::move(bytes)) {
        secureRandom::setSourceForTesting([this](uint8_t* out, size_t n) {
            // Once the script runs out the index is clamped to the last byte, so the vector must
            // not be empty.
            for (size_t i = 0; i < n; ++i) out[i] = _bytes[std::min(_next++, _bytes.size() - 1)];
        });
    }
    ~ScriptedSource() { secureRandom::setSourceForTesting({}); }
    std::vector<uint8_t> _bytes;
    size_t _next = 0;
};

TEST(SecureRandom, HexDigitsAreLowerCaseAndVary) {
    const std::regex hex("[0-9a-f]{16}");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string d = secureRandom::hexDigits(16);
        EXPECT_TRUE(std::regex_match(d, hex)) << d;
        seen.insert(d);
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST(SecureRandom, EachHexDigitComesFromItsOwnDraw) {
    ScriptedSource source({0x00, 0x1f, 0xa2, 0xfe});
    // Each digit takes the low four bits of one byte: 0x00, 0x1f, 0xa2 and 0xfe give 0, f, 2 and
    // e.
    EXPECT_EQ(secureRandom::hexDigits(4), "0f2e");
}

TEST(SecureRandom, BelowRejectsDrawsThatWouldBiasTheResult) {
    // For bound 3, 2^32 mod 3 = 1: the single draw 0xffffffff is rejected, the next one used.
    ScriptedSource source({0xff, 0xff, 0xff, 0xff, 0x05, 0x00, 0x00, 0x00});
    // The result 2 matches the second four bytes read as little-endian 5, and 5 mod 3 = 2.
    EXPECT_EQ(secureRandom::below(3), 2u);
    for (int i = 0; i < 1000; ++i) {
        secureRandom::setSourceForTesting({});
        EXPECT_LT(secureRandom::below(10), 10u);
    }
}

TEST(Clock, UniqueMicrosNeverRepeatEvenWhenTheClockStandsStill) {
    clock::FakeClock fake(1'000'000);
    EXPECT_EQ(clock::uniqueMicros(), 1'000'000);
    EXPECT_EQ(clock::uniqueMicros(), 1'000'001);  // same microsecond
    EXPECT_EQ(clock::uniqueId(), "1000002");
    // After the clock goes back, the counter keeps climbing from its last value; uniqueId drew
    // 1000002 from the same sequence.
    fake.set(500);  // the clock went back
    EXPECT_EQ(clock::uniqueMicros(), 1'000'003);
    // Once the clock passes the last value handed out, results follow the clock again.
    fake.set(2'000'000);
    EXPECT_EQ(clock::uniqueMicros(), 2'000'000);
    EXPECT_EQ(clock::nowMicros(), 2'000'000);
}

TEST(Clock, SystemClockIsRestoredAfterAFake) {
    { clock::FakeClock fake(5); }
    EXPECT_GT(clock::nowMicros(), 1'600'000'000'000'000);  // after 2020
    const int64_t a = clock::uniqueMicros();
    const int64_t b = clock::uniqueMicros();
    EXPECT_LT(a, b);
}

}  // namespace
}  // namespace quorvane
