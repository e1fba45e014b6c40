// A few crash trials: the writer is killed with SIGKILL at random moments, and every write it
// acknowledged must be in the box when it is opened again.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

TEST(CrashTrials, AcknowledgedWritesSurviveAKill) {
    FILE* out = ::popen(NESTRA_CRASH_TRIALS " 5", "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, out)) text += buffer;
    ::pclose(out);
    EXPECT_EQ(text, "5 trials, 0 lost, 0 unopenable\n");
}

}  // namespace
