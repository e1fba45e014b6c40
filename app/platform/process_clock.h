// How long this process has been running, read from the operating system: the time from the
// moment the process was started (before the program's own code, its libraries and its
// window system set up) to now.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvane::platform {

// Milliseconds since this process started, or nothing where the system does not say.
// Linux: the start time in /proc/self/stat against the boot-time clock (ticks of 10 ms on a
// usual kernel). Windows: the creation time of GetProcessTimes against the system time.
std::optional<int64_t> millisecondsSinceProcessStart();

// The process's start time, in clock ticks after boot, from the text of /proc/<pid>/stat (its
// 22nd field). The second field, the program's name, is in parentheses and may itself hold
// spaces and parentheses: the fields are counted from the last ')'. Nothing when the text is
// not of that form.
std::optional<uint64_t> startTicksFromStat(std::string_view stat);

}  // namespace quorvane::platform
