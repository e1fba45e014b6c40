/*
 * Reads how long the process has been running from the operating system. On Linux it takes the
 * start time out of /proc/self/stat with startTicksFromStat, turns clock ticks into milliseconds
 * with sysconf, and subtracts that from the boot-time clock. On Windows it subtracts the process
 * creation time from the current system time, both counted in units of 100 ns.
 */
#include "platform/process_clock.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#include <unistd.h>
#endif

namespace quorvane::platform {

std::optional<uint64_t> startTicksFromStat(std::string_view stat) {
    const size_t nameEnd = stat.rfind(')');
    // A '(' that comes after the last ')' means the text is not of the expected form.
    if (nameEnd == std::string_view::npos || stat.find('(') > nameEnd) return std::nullopt;
    // After the name: the state (field 3), then fields 4, 5, ... separated by single spaces.
    std::string_view rest = stat.substr(nameEnd + 1);
    for (int field = 3; field <= 22; ++field) {
        if (rest.empty() || rest.front() != ' ') return std::nullopt;
        rest.remove_prefix(1);
        // When no further space follows, the field runs to the end of the text.
        const size_t end = std::min(rest.find(' '), rest.size());
        const std::string_view text = rest.substr(0, end);
        if (field == 22) {
            uint64_t ticks = 0;
            const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), ticks);
            // Only a field made wholly of digits counts: "12ab" stops at 'a' and gives none.
            if (ec != std::errc() || ptr != text.data() + text.size() || text.empty()) return std::nullopt;
            return ticks;
        }
        rest.remove_prefix(end);
    }
    return std::nullopt;
}

std::optional<int64_t> millisecondsSinceProcessStart() {
#ifdef _WIN32
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return std::nullopt;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    auto hundredNs = [](const FILETIME& t) {
        return static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    };
    // 10,000 units of 100 ns make one millisecond.
    return (hundredNs(now) - hundredNs(created)) / 10'000;
#else
    std::ifstream in("/proc/self/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::optional<uint64_t> ticks = startTicksFromStat(stat);
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    timespec boot{};
    // The kernel counts a process's start time on the clock that includes suspended time.
    if (!ticks || ticksPerSecond <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0) return std::nullopt;
    const int64_t nowMs = static_cast<int64_t>(boot.tv_sec) * 1000 + boot.tv_nsec / 1'000'000;
    // 250 ticks at 100 ticks per second give 250 * 1000 / 100 = 2,500 ms.
    const auto startMs = static_cast<int64_t>(*ticks * 1000 / static_cast<uint64_t>(ticksPerSecond));
    // Clamped so that a start read as later than now gives 0 rather than a negative time.
    return nowMs >= startMs ? nowMs - startMs : 0;
#endif
}

}  // namespace quorvane::platform
