/*
 * Computes CRC-32 two ways: compute and extend hand the bytes to libdeflate, starting from 0 so
 * that pieces chain through extend, while computeByTable steps through a table built at compile
 * time.
 */
#include "crypto/crc32.h"

#include <array>

#include <libdeflate.h>

namespace nestra::Crc32 {

namespace {

// Each entry is its byte index shifted right eight times, xoring in the reflected polynomial
// whenever the bit shifted out is 1.
constexpr std::array<uint32_t, 256> makeTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kTable = makeTable();

}  // namespace

uint32_t compute(const uint8_t* data, size_t offset, size_t length) {
    // libdeflate applies the initial value and the final xor itself: 0 starts a new CRC.
    return libdeflate_crc32(0, data + offset, length);
}

uint32_t extend(uint32_t crc, const uint8_t* data, size_t length) { return libdeflate_crc32(crc, data, length); }

uint32_t computeByTable(const uint8_t* data, size_t offset, size_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    const uint8_t* p = data + offset;
    for (size_t i = 0; i < length; ++i) crc = kTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

}  // namespace nestra::Crc32
