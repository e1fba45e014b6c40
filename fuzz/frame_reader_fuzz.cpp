// libFuzzer target for the box file parser: any byte string must parse to frames and an
// invalid-frame offset, or fail with the parser's own errors; never crash. Every frame read must
// also be writable again, and writing is stable after one read-back.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <stdexcept>
#include <vector>

#include "adapters/built_in_adapters.h"
#include "binary/binary_writer.h"
#include "binary/format_limits.h"
#include "binary/frame_helper.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Registry registry;
    std::vector<nestra::Frame> frames;
    int64_t invalid = -1;
    try {
        invalid = nestra::FrameHelper::framesFromBytes(std::span<const uint8_t>(data, size), registry,
                                                       [&](nestra::Frame&& f) { frames.push_back(std::move(f)); });
    } catch (const nestra::NestraError&) {
        return 0;
    } catch (const std::out_of_range&) {
        return 0;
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
    return 0;
}
