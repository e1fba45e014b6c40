// Parses a whole box file image into frames.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "object/frame.h"

namespace nestra {

class TypeRegistryImpl;

namespace FrameHelper {

// Hands every valid frame of the image, in file order, to `insert`. Returns -1 when every byte
// belonged to a valid frame, or the offset of the first invalid frame (a torn or damaged end);
// nothing after that offset is read. Errors inside a frame whose CRC matched are thrown (see
// BinaryReaderImpl).
int64_t framesFromBytes(std::span<const uint8_t> image, const TypeRegistryImpl& registry,
                        const std::function<void(Frame&&)>& insert);

}  // namespace FrameHelper
}  // namespace nestra
