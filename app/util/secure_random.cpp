/*
 * Fills buffers with bytes from getrandom, retrying partial reads and interrupted calls, and falls
 * back to /dev/urandom for the rest; below and hexDigits take their bytes through fill, so a
 * source set for testing replaces every draw.
 */
#include "util/secure_random.h"

#include <cerrno>
#include <cstdio>
#include <utility>

#include <sys/random.h>

#include "util/errors.h"

namespace quorvane::secureRandom {

namespace {

std::function<void(uint8_t*, size_t)>& testSource() {
    static std::function<void(uint8_t*, size_t)> source;
    return source;
}

bool fillFromUrandom(uint8_t* out, size_t size) {
    std::FILE* f = std::fopen("/dev/urandom", "rb");
    if (!f) return false;
    const size_t got = std::fread(out, 1, size, f);
    std::fclose(f);
    return got == size;
}

}  // namespace

void fill(uint8_t* out, size_t size) {
    if (testSource()) {
        testSource()(out, size);
        return;
    }
    size_t done = 0;
    while (done < size) {
        const ssize_t n = getrandom(out + done, size - done, 0);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // Any other failure, or a zero return, sends the remaining bytes to /dev/urandom; if that
        // read also falls short, AppError is raised.
        if (!fillFromUrandom(out + done, size - done)) throw AppError("No secure random source is available.");
        return;
    }
}

uint32_t below(uint32_t bound) {
    if (bound <= 1) return 0;
    // Reject draws from the incomplete last block so that every result is equally likely.
    const uint32_t limit = UINT32_MAX - (UINT32_MAX % bound + 1) % bound;
    for (;;) {
        uint32_t r = 0;
        fill(reinterpret_cast<uint8_t*>(&r), sizeof r);
        if (r <= limit) return r % bound;
    }
}

std::string hexDigits(size_t count) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(count, '0');
    std::string raw(count, '\0');
    fill(reinterpret_cast<uint8_t*>(raw.data()), count);
    // One byte per digit: 256 is a multiple of 16, so its low four bits are uniform.
    for (size_t i = 0; i < count; ++i) out[i] = digits[static_cast<uint8_t>(raw[i]) & 0x0F];
    return out;
}

void setSourceForTesting(std::function<void(uint8_t*, size_t)> source) { testSource() = std::move(source); }

}  // namespace quorvane::secureRandom
