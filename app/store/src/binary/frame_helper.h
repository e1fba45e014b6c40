// Parses a whole box file image into frames.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "io/file_system.h"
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

// The same for the first `size` bytes of a file, read once, front to back, in pieces of
// kFilePiece bytes (or one frame, when a frame is larger) into one buffer that is reused: the
// file is never held whole, so a load touches little fresh memory. A file that yields fewer
// bytes than `size` ends there, like a torn end.
inline constexpr size_t kFilePiece = 1 << 20;
int64_t framesFromFile(FileHandle& file, uint64_t size, const TypeRegistryImpl& registry,
                       const std::function<void(Frame&&)>& insert);

}  // namespace FrameHelper
}  // namespace nestra
