// The standard CRC-32 (reflected polynomial 0xEDB88320, initial value and final xor 0xFFFFFFFF),
// the checksum that closes every frame of a box file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nestra::Crc32 {

// The CRC-32 of data[offset, offset + length), at memory speed (libdeflate's folding kernels,
// which give exactly the value of the byte-wise table below).
uint32_t compute(const uint8_t* data, size_t offset, size_t length);

// The CRC of some bytes followed by data[0, length), from `crc`, the CRC of the bytes before
// (0 for none): a CRC computed in pieces.
uint32_t extend(uint32_t crc, const uint8_t* data, size_t length);

// The same CRC one table step per byte: the definition the fast one is checked against.
uint32_t computeByTable(const uint8_t* data, size_t offset, size_t length);

}  // namespace nestra::Crc32
