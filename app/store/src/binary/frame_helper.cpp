#include "binary/frame_helper.h"

#include "binary/binary_reader.h"

namespace nestra::FrameHelper {

int64_t framesFromBytes(std::span<const uint8_t> image, const TypeRegistryImpl& registry,
                        const std::function<void(Frame&&)>& insert) {
    BinaryReaderImpl reader(image, registry);
    reader.shareRepeatedTexts();
    while (reader.position() < image.size()) {
        const auto offset = static_cast<int64_t>(reader.position());
        std::optional<Frame> frame = reader.readFrame(offset);
        if (!frame) return offset;
        insert(std::move(*frame));
    }
    return -1;
}

}  // namespace nestra::FrameHelper
