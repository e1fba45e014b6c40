// The process's cryptographically secure random source (the kernel's getrandom, falling back to
// /dev/urandom). Tests may put a deterministic source in its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace quorvane::secureRandom {

// Fills `size` bytes; raises AppError when the system has no random source to give.
void fill(uint8_t* out, size_t size);

// A uniform draw from 0 to bound - 1 (bound at least 1), without modulo bias.
uint32_t below(uint32_t bound);

// `count` lower-case hexadecimal digits, each drawn separately from 0 to 15.
std::string hexDigits(size_t count);

// Replaces the source (an empty function restores the system's).
void setSourceForTesting(std::function<void(uint8_t*, size_t)> source);

}  // namespace quorvane::secureRandom
