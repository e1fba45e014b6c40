// libFuzzer target for the box file parser: any byte string must parse to frames and an
// invalid-frame offset, or fail with the parser's own errors; never crash. Every frame read must
// also be writable again, and writing is stable after one read-back.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <stdexcept>
#include <vector>

#include "adapters/built_in_adapters.h"
#include "binary/binary_writer.h"
#include "binary/format_limits.h"
#include "binary/frame_helper.h"
#include "crypto/crc32.h"
#include "util/nestra_error.h"

namespace {

struct Registry : nestra::TypeRegistryImpl {
    Registry() { nestra::registerBuiltInAdapters(*this); }
};

std::vector<uint8_t> writeOne(const nestra::TypeRegistryImpl& registry, nestra::Frame frame) {
    nestra::BinaryWriterImpl writer(registry);
    writer.writeFrame(frame);
    return {writer.toBytes().begin(), writer.toBytes().end()};
}

// Parses an image; checks what was read.
void check(const nestra::TypeRegistryImpl& registry, const uint8_t* data, size_t size);

}  // namespace

// The input is parsed as a box file as it is, and again as the key-and-value bytes of one frame
// with a valid length and CRC around them, so that mutations reach the value parser instead of
// stopping at the checksum.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Registry registry;
    check(registry, data, size);
    std::vector<uint8_t> framed(size + 8);
    const auto length = static_cast<uint32_t>(size + 8);
    for (int i = 0; i < 4; ++i) framed[i] = static_cast<uint8_t>(length >> (8 * i));
    std::copy(data, data + size, framed.begin() + 4);
    const uint32_t crc = nestra::Crc32::compute(framed.data(), 0, size + 4);
    for (int i = 0; i < 4; ++i) framed[size + 4 + i] = static_cast<uint8_t>(crc >> (8 * i));
    check(registry, framed.data(), framed.size());
    return 0;
}

namespace {

void check(const nestra::TypeRegistryImpl& registry, const uint8_t* data, size_t size) {
    std::vector<nestra::Frame> frames;
    int64_t invalid = -1;
    try {
        invalid = nestra::FrameHelper::framesFromBytes(std::span<const uint8_t>(data, size), registry,
                                                       [&](nestra::Frame&& f) { frames.push_back(std::move(f)); });
    } catch (const nestra::NestraError&) {
        return;
    } catch (const std::out_of_range&) {
        return;
    }
    if (invalid < -1 || invalid >= static_cast<int64_t>(size)) std::abort();

    for (const auto& frame : frames) {
        nestra::validateForWrite(registry, frame.key, frame.deleted ? nestra::Value() : frame.value);
        const auto once = writeOne(registry, frame);
        std::vector<nestra::Frame> back;
        if (nestra::FrameHelper::framesFromBytes(once, registry, [&](nestra::Frame&& f) { back.push_back(std::move(f)); }) != -1 ||
            back.size() != 1 || back[0].deleted != frame.deleted || !(back[0].key == frame.key))
            std::abort();
        if (writeOne(registry, back[0]) != once) std::abort();
    }
}

}  // namespace
