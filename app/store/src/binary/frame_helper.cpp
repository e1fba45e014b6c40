/*
 * Parses a box file's bytes into frames, either from a span in memory or streamed from a file,
 * handing each valid frame to `insert` in file order. Both paths return the offset of the first
 * frame that fails to parse, or -1 once every byte is consumed. The file path reads each frame's
 * 4-byte little-endian length itself and keeps one buffer. It moves an unfinished frame to the
 * buffer's front, grows the buffer for an oversized frame, and rebases a single reader onto each
 * complete frame.
 */
#include "binary/frame_helper.h"

#include "binary/binary_reader.h"

#include <cstring>
#include <memory>

#include "binary/box_format.h"

namespace nestra::FrameHelper {

int64_t framesFromBytes(std::span<const uint8_t> image, const TypeRegistryImpl& registry,
                        const std::function<void(Frame&&)>& insert) {
    BinaryReaderImpl reader(image, registry);
    reader.shareRepeatedTexts();
    while (reader.position() < image.size()) {
        const auto offset = static_cast<int64_t>(reader.position());
        std::optional<Frame> frame = reader.readFrame(offset);
        // An empty result ends the scan here, so bytes after the bad frame are never read.
        if (!frame) return offset;
        insert(std::move(*frame));
    }
    return -1;
}

int64_t framesFromFile(FileHandle& file, uint64_t size, const TypeRegistryImpl& registry,
                       const std::function<void(Frame&&)>& insert) {
    size_t capacity = static_cast<size_t>(std::min<uint64_t>(size, kFilePiece));
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[capacity]);  // uninitialised: read over at once
    // Starts over no bytes; each complete frame is given to it by `rebase` below.
    BinaryReaderImpl reader({}, registry);
    reader.shareRepeatedTexts();
    uint64_t base = 0;  // the file offset of buffer[0]
    size_t filled = 0;  // bytes of the buffer read from the file
    size_t at = 0;      // the next frame's start in the buffer
    for (;;) {
        const uint64_t offset = base + at;
        if (offset >= size) return -1;
        const size_t available = filled - at;
        uint32_t length = 0;
        if (available >= format::kFrameLengthBytes) {
            const uint8_t* p = buffer.get() + at;
            length = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
            // Length counts the whole frame, prefix included. For example, at offset 100 of a
            // 120-byte file, a length of 40 returns 100.
            if (length < format::kMinFrameLength || length > size - offset) return static_cast<int64_t>(offset);
            if (length <= available) {
                reader.rebase({buffer.get() + at, length});
                std::optional<Frame> frame = reader.readFrame(static_cast<int64_t>(offset));
                if (!frame) return static_cast<int64_t>(offset);
                insert(std::move(*frame));
                at += length;
                continue;
            }
        }
        // The frame goes on past the bytes read: keep its start, read the rest behind it.
        if (at > 0) {
            // For example, with at 900 and filled 1000, the 100 unfinished bytes move to the front
            // and base advances by 900.
            std::memmove(buffer.get(), buffer.get() + at, available);
            base += at;
            filled = available;
            at = 0;
        }
        // Fewer than four bytes left leaves length 0, so only the prefix is awaited.
        const size_t needed = std::max<size_t>(length, format::kFrameLengthBytes);
        if (needed > capacity) {
            capacity = std::max(needed, kFilePiece);
            std::unique_ptr<uint8_t[]> grown(new uint8_t[capacity]);
            // Keeps the unfinished frame, already moved to the front.
            std::memcpy(grown.get(), buffer.get(), filled);
            buffer = std::move(grown);
        }
        const auto want = static_cast<size_t>(std::min<uint64_t>(capacity - filled, size - (base + filled)));
        const size_t got = want == 0 ? 0 : file.read(base + filled, {buffer.get() + filled, want});
        if (got == 0) return static_cast<int64_t>(offset);  // the file ends sooner than its size said
        filled += got;
    }
}

}  // namespace nestra::FrameHelper
