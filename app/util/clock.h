// The application's clock. Everything that stamps a time or makes an id from the time asks it,
// so that tests can put a fixed or stepping clock in its place.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace quorvane::clock {

// Microseconds since 1970-01-01T00:00:00Z.
int64_t nowMicros();

// A value of the clock in microseconds that is larger than every value this function returned
// before in the process: the current time, or one more than the last value when the clock has
// not moved on (or went back). Ids made from it never repeat.
int64_t uniqueMicros();

// uniqueMicros() as decimal text: the id of a company, a product or an inbox record.
std::string uniqueId();

// Replaces the time source; an empty function restores the system clock.
void setSourceForTesting(std::function<int64_t()> source);

// Sets a fixed clock for the life of the object (tests), restoring the system clock after. It
// also forgets the last unique value, so that ids made under it follow the fake time.
class FakeClock {
public:
    explicit FakeClock(int64_t micros);
    ~FakeClock();
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;
    void set(int64_t micros) { _now = micros; }
    void advance(int64_t micros) { _now += micros; }
    int64_t now() const { return _now; }

private:
    int64_t _now;
};

}  // namespace quorvane::clock
