// Helpers shared by the box file format tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "adapters/built_in_adapters.h"
#include "binary/frame_helper.h"
#include "crypto/crc32.h"
#include "registry/type_registry.h"

namespace fmt_test {

using Bytes = std::vector<uint8_t>;

// An unreadable or missing file gives an empty Bytes, since the stream yields no characters.
inline Bytes readGolden(const std::string& name) {
    std::ifstream in(std::string(QUORVANE_TEST_DATA) + "/store/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A registry with the engine's three built-in adapters.
struct Registry : nestra::TypeRegistryImpl {
    // Default-constructing one gives a registry that already holds the built-in adapters.
    Registry() { nestra::registerBuiltInAdapters(*this); }
};

inline void append(Bytes& out, std::initializer_list<uint8_t> bytes) { out.insert(out.end(), bytes); }
// Least significant byte first: 0x01020304 appends 04 03 02 01.
inline void appendWord(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// The double's bit pattern, least significant byte first, as appendWord does.
inline void appendDouble(Bytes& out, double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

// A whole frame around the given key-and-value bytes, with its length and a matching CRC.
inline Bytes frameAround(const Bytes& body) {
    // The frame is a 4-byte length of the whole frame, then the body, then a CRC over every byte
    // before it. A 10-byte body gives an 18-byte frame holding length 18, with the CRC taken over
    // its first 14 bytes.
    Bytes out(body.size() + 8);
    auto putWord = [&out](size_t at, uint32_t v) {
        for (size_t i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    putWord(0, static_cast<uint32_t>(out.size()));
    for (size_t i = 0; i < body.size(); ++i) out[4 + i] = body[i];
    putWord(out.size() - 4, nestra::Crc32::computeByTable(out.data(), 0, out.size() - 4));
    return out;
}

struct Parsed {
    std::vector<nestra::Frame> frames;
    int64_t invalidOffset;
};

// Frames are collected in the order framesFromBytes hands them over, and its return value is kept
// as `invalidOffset`.
inline Parsed parse(const Bytes& image, const nestra::TypeRegistryImpl& registry) {
    Parsed p;
    p.invalidOffset = nestra::FrameHelper::framesFromBytes(
        image, registry, [&](nestra::Frame&& f) { p.frames.push_back(std::move(f)); });
    return p;
}

}  // namespace fmt_test
