// Crash trials: starts the crash writer, kills it with SIGKILL at a random moment, reopens its
// box and checks that every acknowledged write is there (the writes in flight at the kill may or
// may not be). Prints "first seed <S>", then "<N> trials, <L> lost, <U> unopenable".
// Usage: store_crash_trials <N> [first seed]
// Trial t uses seed S + t for the writer's operations and the moment of the kill, so
// "store_crash_trials 1 <seed>" runs a failed trial again (the kill lands at the same write; how
// far that write got still depends on timing).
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

enum class Outcome { Kept, Lost, Unopenable };

// Runs the writer until `acksBeforeKill` acknowledgements arrived (and a little longer), kills
// it and returns how many writes it acknowledged in all.
uint64_t runWriter(const std::string& folder, uint64_t seed, uint64_t acksBeforeKill, int extraMicros) {
    int fds[2];
    if (::pipe(fds) != 0) std::exit(2);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        const std::string seedText = std::to_string(seed);
        ::execl(NESTRA_CRASH_WRITER, NESTRA_CRASH_WRITER, folder.c_str(), seedText.c_str(), static_cast<char*>(nullptr));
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

Outcome check(const std::string& folder, uint64_t seed, uint64_t acks) {
    // The box after the acknowledged writes, then after each further write that may have been in
    // flight at the kill (the rest of its turn).
    std::vector<crash::Model> states(1);
    for (uint64_t i = 0; i < acks; ++i) states[0].apply(crash::opAt(seed, i));
    for (uint64_t i = acks, end = crash::turnEnd(seed, acks); i < end; ++i) {
        states.push_back(states.back());
        states.back().apply(crash::opAt(seed, i));
    }

    nestra::ManualExecutor executor;
    nestra::Nestra engine(executor);
    engine.init(folder);
    auto opened = engine.openBox("crashBox");
    executor.runAll();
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
    for (const auto& key : keys) {
        const auto now = stateOf(found, key);
        if (std::none_of(states.begin(), states.end(), [&](const crash::Model& state) { return now == stateOf(state.records, key); }))
            return Outcome::Lost;
    }
    return Outcome::Kept;
}

}  // namespace

int main(int argc, char** argv) {
    const int trials = argc > 1 ? std::atoi(argv[1]) : 5;
    const uint64_t firstSeed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : std::random_device{}();
    std::printf("first seed %llu\n", static_cast<unsigned long long>(firstSeed));
    std::fflush(stdout);
    nestra::setLogger([](std::string_view) {});  // repairs are expected; only the outcome counts

    std::string tmpl = (std::filesystem::temp_directory_path() / "nestra-crash-XXXXXX").string();
    const std::string root = ::mkdtemp(tmpl.data());
    int lost = 0;
    int unopenable = 0;
    for (int t = 0; t < trials; ++t) {
        const uint64_t seed = firstSeed + static_cast<uint64_t>(t);
        std::mt19937_64 rng(seed);
        const std::string folder = root + "/" + std::to_string(t);
        std::filesystem::create_directories(folder);
        const uint64_t acks = runWriter(folder, seed, 1 + rng() % 400, static_cast<int>(rng() % 3000));
        switch (check(folder, seed, acks)) {
            case Outcome::Kept: break;
            case Outcome::Lost:
                ++lost;
                std::fprintf(stderr, "trial %d (seed %llu, %llu acknowledged): records lost (again: store_crash_trials 1 %llu)\n",
                             t, static_cast<unsigned long long>(seed), static_cast<unsigned long long>(acks),
                             static_cast<unsigned long long>(seed));
                break;
            case Outcome::Unopenable:
                ++unopenable;
                std::fprintf(stderr, "trial %d (seed %llu): box does not open (again: store_crash_trials 1 %llu)\n", t,
                             static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed));
                break;
        }
        if (lost == 0 && unopenable == 0) std::filesystem::remove_all(folder);
    }
    if (lost == 0 && unopenable == 0) std::filesystem::remove_all(root);
    std::printf("%d trials, %d lost, %d unopenable\n", trials, lost, unopenable);
    return lost == 0 && unopenable == 0 ? 0 : 1;
}
