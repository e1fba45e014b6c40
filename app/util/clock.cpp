/*
 * Gives the application's time from a replaceable source function, or from the system clock when
 * none is set. It also makes strictly rising values and ids by remembering the last value handed
 * out.
 */
#include "util/clock.h"

#include <chrono>
#include <utility>

namespace quorvane::clock {

namespace {

std::function<int64_t()>& source() {
    static std::function<int64_t()> s;
    return s;
}

int64_t& lastUnique() {
    static int64_t last = INT64_MIN;
    return last;
}

}  // namespace

int64_t nowMicros() {
    if (source()) return source()();
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t uniqueMicros() {
    int64_t now = nowMicros();
    int64_t& last = lastUnique();
    // Two calls within one microsecond at 500 give 500, then 501; a later clock reading of 501
    // then gives 502.
    if (now <= last) now = last + 1;
    last = now;
    return now;
}

std::string uniqueId() { return std::to_string(uniqueMicros()); }

void setSourceForTesting(std::function<int64_t()> s) { source() = std::move(s); }

FakeClock::FakeClock(int64_t micros) : _now(micros) {
    lastUnique() = INT64_MIN;
    setSourceForTesting([this] { return _now; });
}

FakeClock::~FakeClock() { setSourceForTesting({}); }

}  // namespace quorvane::clock
