// Crash trials: starts the crash writer, kills it with SIGKILL at a random moment, reopens its
// box and checks that every acknowledged write is there (the writes in flight at the kill may or
// may not be). Prints "first seed <S>", then "<N> trials, <L> lost, <U> unopenable".
// Usage: store_crash_trials [--forged-frames] <N> [first seed]
// Trial t uses seed S + t for the writer's operations and the moment of the kill, so
// "store_crash_trials 1 <seed>" runs a failed trial again (the kill lands at the same write; how
// far that write got still depends on timing).
// With --forged-frames, half the writes put texts of 0.3 to 3 MB that carry whole frames of other
// keys (crash::carryingText), and the kill comes within a few writes, once the box file has begun
// to grow: in the middle of a write, or of its sync. A key found holding one of those forged
// values counts as replaced. Prints "<N> trials, <T> torn, <R> replaced, <L> lost, <U> unopenable",
// where torn counts the trials whose box was opened with a torn write to cut off.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "crash_ops.h"
#include "nestra.h"
#include "util/logger.h"

namespace {

enum class Outcome { Kept, Replaced, Lost, Unopenable };

// Whether the engine said it recovered a box since this was last cleared.
bool gRecovered = false;

// Returns once the file's size differs from `size` (a write has begun to reach it), or after a
// few seconds.
void waitForChange(const std::string& path, uintmax_t size) {
    for (int n = 0; n < 200'000; ++n) {
        std::error_code error;
        const uintmax_t now = std::filesystem::file_size(path, error);
        if (!error && now != size) return;
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
}

// Runs the writer until `acksBeforeKill` acknowledgements arrived (and a little longer; with
// `forging`, until the next write has begun to reach the file, and a little longer), kills it
// and returns how many writes it acknowledged in all.
uint64_t runWriter(const std::string& folder, uint64_t seed, bool forging, uint64_t acksBeforeKill, int extraMicros) {
    int fds[2];
    if (::pipe(fds) != 0) std::exit(2);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        const std::string seedText = std::to_string(seed);
        ::execl(NESTRA_CRASH_WRITER, NESTRA_CRASH_WRITER, folder.c_str(), seedText.c_str(), forging ? "forging" : nullptr,
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    FILE* in = ::fdopen(fds[0], "r");
    uint64_t acks = 0;
    char line[64];
    bool killed = false;
    while (std::fgets(line, sizeof line, in)) {
        ++acks;
        if (!killed && acks >= acksBeforeKill) {
            if (forging) {
                const std::string box = folder + "/crashbox.nestra";
                std::error_code error;
                waitForChange(box, std::filesystem::file_size(box, error));
            }
            std::this_thread::sleep_for(std::chrono::microseconds(extraMicros));
            ::kill(pid, SIGKILL);
            killed = true;
        }
    }
    if (!killed) ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    std::fclose(in);  // every line written before the kill has been read: the pipe is at its end
    return acks;
}

Outcome check(const std::string& folder, uint64_t seed, bool forging, uint64_t acks, bool& torn) {
    // The box after the acknowledged writes, then after each further write that may have been in
    // flight at the kill (the rest of its turn).
    std::vector<crash::Model> states(1);
    for (uint64_t i = 0; i < acks; ++i) states[0].apply(crash::opAt(seed, i, forging));
    for (uint64_t i = acks, end = crash::turnEnd(seed, acks); i < end; ++i) {
        states.push_back(states.back());
        states.back().apply(crash::opAt(seed, i, forging));
    }

    gRecovered = false;
    nestra::ManualExecutor executor;
    nestra::Nestra engine(executor);
    engine.init(folder);
    auto opened = engine.openBox("crashBox");
    executor.runAll();
    torn = gRecovered;
    if (opened.hasError()) return Outcome::Unopenable;
    nestra::Box& box = *opened.get();
    std::map<std::string, std::string> found;
    for (size_t p = 0; p < box.length(); ++p) {
        const nestra::Value v = box.getAt(p);
        found[box.keyAt(p).toString()] = v.isString() ? v.asString() : v.toString();
    }
    // Every key holds its acknowledged state, or the state that one of the writes in flight gave
    // it: a write cut short by the kill may have landed in part (the file has no batch
    // boundaries; repair keeps every whole frame), and the writes of a turn land in order.
    auto stateOf = [](const std::map<std::string, std::string>& records, const std::string& key) {
        auto it = records.find(key);
        return it == records.end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
    };
    std::set<std::string> keys;
    for (const auto& state : states)
        for (const auto& [k, v] : state.records) keys.insert(k);
    for (const auto& [k, v] : found) keys.insert(k);
    Outcome outcome = Outcome::Kept;
    for (const auto& key : keys) {
        const auto now = stateOf(found, key);
        if (std::any_of(states.begin(), states.end(), [&](const crash::Model& state) { return now == stateOf(state.records, key); }))
            continue;
        if (now && now->rfind("forged", 0) == 0) return Outcome::Replaced;
        outcome = Outcome::Lost;
    }
    return outcome;
}

}  // namespace

int main(int argc, char** argv) {
    const bool forging = argc > 1 && std::string(argv[1]) == "--forged-frames";
    if (forging) {
        --argc;
        ++argv;
    }
    const int trials = argc > 1 ? std::atoi(argv[1]) : 5;
    const uint64_t firstSeed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : std::random_device{}();
    std::printf("first seed %llu\n", static_cast<unsigned long long>(firstSeed));
    std::fflush(stdout);
    // Repairs are expected; only the outcome counts, and whether a torn write was cut off.
    nestra::setLogger([](std::string_view line) { gRecovered = gRecovered || line == "Recovering corrupted box."; });

    std::string tmpl = (std::filesystem::temp_directory_path() / "nestra-crash-XXXXXX").string();
    const std::string root = ::mkdtemp(tmpl.data());
    int torn = 0;
    int replaced = 0;
    int lost = 0;
    int unopenable = 0;
    for (int t = 0; t < trials; ++t) {
        const uint64_t seed = firstSeed + static_cast<uint64_t>(t);
        std::mt19937_64 rng(seed);
        const std::string folder = root + "/" + std::to_string(t);
        std::filesystem::create_directories(folder);
        // Forging writes are large: the kill comes within a few of them.
        const uint64_t acksBeforeKill = 1 + rng() % (forging ? 12 : 400);
        const int extraMicros = static_cast<int>(rng() % 3000);
        const uint64_t acks = runWriter(folder, seed, forging, acksBeforeKill, extraMicros);
        bool recovered = false;
        const Outcome outcome = check(folder, seed, forging, acks, recovered);
        if (recovered) ++torn;
        if (outcome == Outcome::Replaced) ++replaced;
        if (outcome == Outcome::Lost) ++lost;
        if (outcome == Outcome::Unopenable) ++unopenable;
        if (outcome != Outcome::Kept) {
            const char* what = outcome == Outcome::Replaced ? "a record replaced by bytes of a value"
                               : outcome == Outcome::Lost   ? "records lost"
                                                            : "box does not open";
            std::fprintf(stderr, "trial %d (seed %llu, %llu acknowledged): %s (again: store_crash_trials %s1 %llu)\n", t,
                         static_cast<unsigned long long>(seed), static_cast<unsigned long long>(acks), what,
                         forging ? "--forged-frames " : "", static_cast<unsigned long long>(seed));
        }
        if (replaced == 0 && lost == 0 && unopenable == 0) std::filesystem::remove_all(folder);
    }
    const bool clean = replaced == 0 && lost == 0 && unopenable == 0;
    if (clean) std::filesystem::remove_all(root);
    if (forging) {
        std::printf("%d trials, %d torn, %d replaced, %d lost, %d unopenable\n", trials, torn, replaced, lost, unopenable);
    } else {
        std::printf("%d trials, %d lost, %d unopenable\n", trials, lost, unopenable);
    }
    return clean ? 0 : 1;
}
