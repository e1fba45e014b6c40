// Reading a box file piece by piece gives exactly what parsing the whole image gives: the same
// frames at the same offsets, and the same offset of the first invalid frame, wherever the pieces
// happen to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>

#include "binary/binary_writer.h"
#include "format_test_support.h"

namespace {

using fmt_test::Bytes;
using nestra::Frame;
using nestra::StoreKey;
using nestra::Value;

// A file in memory. `step` caps the bytes one read returns, to move the piece boundaries.
class MemoryFile : public nestra::FileHandle {
public:
    MemoryFile(const Bytes& bytes, size_t step) : _bytes(bytes), _step(step) {}
    size_t read(uint64_t offset, std::span<uint8_t> out) override {
        if (offset >= _bytes.size()) return 0;
        const size_t n = std::min({out.size(), _step, _bytes.size() - static_cast<size_t>(offset)});
        std::copy_n(_bytes.begin() + static_cast<std::ptrdiff_t>(offset), n, out.begin());
        return n;
    }
    void write(uint64_t, std::span<const uint8_t>) override { throw std::logic_error("read only"); }
    void truncate(uint64_t) override { throw std::logic_error("read only"); }
    uint64_t size() override { return _bytes.size(); }
    void sync() override {}
    bool tryLockExclusive() override { return true; }
    nestra::FileIdentity identity() override { return {}; }
    void close() override {}

private:
    const Bytes& _bytes;
    size_t _step;
};

const fmt_test::Registry& registry() {
    static const fmt_test::Registry r;
    return r;
}

// Frames of text records of many sizes, a few larger than a piece, with some deletions.
Bytes manyFrames() {
    std::mt19937 rng(11);
    nestra::BinaryWriterImpl writer(registry());
    for (int i = 0; i < 400; ++i) {
        const std::string key = "k" + std::to_string(rng() % 300);
        Frame frame;
        frame.key = StoreKey(key);
        if (rng() % 10 == 0) {
            frame.deleted = true;
        } else {
            const size_t size = i % 97 == 5 ? nestra::FrameHelper::kFilePiece + rng() % 5000 : rng() % 20'000;
            frame.value = Value::Map{{"n", i}, {"text", std::string(size, static_cast<char>('a' + i % 26))}};
        }
        writer.writeFrame(frame);
    }
    return {writer.toBytes().begin(), writer.toBytes().end()};
}

fmt_test::Parsed parseFile(const Bytes& bytes, size_t step) {
    MemoryFile file(bytes, step);
    fmt_test::Parsed p;
    p.invalidOffset = nestra::FrameHelper::framesFromFile(file, bytes.size(), registry(),
                                                          [&](Frame&& f) { p.frames.push_back(std::move(f)); });
    return p;
}

struct FileCase {
    const char* name;
    std::function<Bytes(Bytes)> damage;
};

TEST(FramesFromFile, AgreesWithTheWholeImage) {
    const Bytes sound = manyFrames();
    ASSERT_GT(sound.size(), 3 * nestra::FrameHelper::kFilePiece);
    const auto lastFrameStart = fmt_test::parse(sound, registry()).frames.back().offset;
    const FileCase cases[] = {
        {"sound", [](Bytes b) { return b; }},
        {"empty", [](Bytes) { return Bytes{}; }},
        {"two stray bytes at the end", [](Bytes b) { b.push_back(1); b.push_back(2); return b; }},
        {"last frame cut short", [&](Bytes b) { b.resize(static_cast<size_t>(lastFrameStart) + 100); return b; }},
        {"bit flipped after the first piece", [](Bytes b) { b[b.size() / 2] ^= 0x04; return b; }},
        {"length beyond the end after the first piece", [](Bytes b) {
             // The frame that covers the middle gets a length that runs past the file.
             const auto parsed = fmt_test::parse(b, registry());
             for (const Frame& f : parsed.frames)
                 if (static_cast<size_t>(f.offset) > b.size() / 2) {
                     b[static_cast<size_t>(f.offset) + 3] = 0x7F;
                     break;
                 }
             return b;
         }},
    };
    for (const auto& c : cases) {
        const Bytes bytes = c.damage(sound);
        const auto whole = fmt_test::parse(bytes, registry());
        for (size_t step : {size_t{1} << 30, size_t{4093}, size_t{65'537}}) {
            SCOPED_TRACE(std::string(c.name) + ", reads of at most " + std::to_string(step) + " bytes");
            const auto pieces = parseFile(bytes, step);
            EXPECT_EQ(pieces.invalidOffset, whole.invalidOffset);
            ASSERT_EQ(pieces.frames.size(), whole.frames.size());
            for (size_t i = 0; i < whole.frames.size(); ++i) {
                EXPECT_EQ(pieces.frames[i], whole.frames[i]) << "frame " << i;
                EXPECT_EQ(pieces.frames[i].offset, whole.frames[i].offset) << "frame " << i;
            }
        }
    }
}

// A file shorter than the size the caller took (cut by someone else meanwhile) ends like a torn
// file at the first frame it no longer holds.
TEST(FramesFromFile, FileShorterThanItsSizeEndsThere) {
    const Bytes sound = manyFrames();
    const auto whole = fmt_test::parse(sound, registry());
    const Frame& middle = whole.frames[whole.frames.size() / 2];
    const Bytes cut(sound.begin(), sound.begin() + middle.offset + 10);
    MemoryFile file(cut, size_t{1} << 30);
    size_t count = 0;
    const int64_t invalid = nestra::FrameHelper::framesFromFile(file, sound.size(), registry(), [&](Frame&&) { ++count; });
    EXPECT_EQ(invalid, middle.offset);
    EXPECT_EQ(count, whole.frames.size() / 2);
}

}  // namespace
