// Crash trials: the writer is killed with SIGKILL at chosen moments, and every write it
// acknowledged must be in the box when it is opened again. The seeds are fixed, so a failure here
// runs again the same way: store_crash_trials <trials> <first seed>.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

std::string runTrials(int trials, uint64_t firstSeed, const std::string& mode = "") {
    const std::string command = std::string(NESTRA_CRASH_TRIALS) + " " + mode + std::to_string(trials) + " " +
                                std::to_string(firstSeed);
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) return "could not start " + command;
    std::string text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, out)) text += buffer;
    ::pclose(out);
    return text;
}

TEST(CrashTrials, AcknowledgedWritesSurviveAKill) {
    // Each first seed starts a run of trials with seeds first, first + 1, ...
    const struct {
        uint64_t firstSeed;
        int trials;
    } runs[] = {{1, 3}, {7919, 3}, {4000000007, 3}};
    for (const auto& run : runs) {
        SCOPED_TRACE("store_crash_trials " + std::to_string(run.trials) + " " + std::to_string(run.firstSeed));
        EXPECT_EQ(runTrials(run.trials, run.firstSeed), "first seed " + std::to_string(run.firstSeed) + "\n" +
                                                            std::to_string(run.trials) + " trials, 0 lost, 0 unopenable\n");
    }
}

// Half the writes put large texts that carry whole frames of other keys, and the kill comes while
// the file grows: a torn one never brings those frames in.
TEST(CrashTrials, FramesCarriedByATornValueReplaceNothing) {
    EXPECT_THAT(runTrials(6, 20240338, "--forged-frames "),
                ::testing::MatchesRegex("first seed 20240338\n6 trials, [0-6] torn, 0 replaced, 0 lost, 0 unopenable\n"));
}

}  // namespace
