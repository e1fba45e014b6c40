// The standard CRC-32 (reflected polynomial 0xEDB88320, initial value and final xor 0xFFFFFFFF),
// the checksum that closes every frame of a box file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nestra::Crc32 {

// The CRC-32 of data[offset, offset + length).
uint32_t compute(const uint8_t* data, size_t offset, size_t length);

}  // namespace nestra::Crc32
