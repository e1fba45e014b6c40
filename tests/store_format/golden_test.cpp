// Our writer and reader against box files written independently by tests/data/store/make_golden.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "binary/binary_writer.h"
#include "format_test_support.h"

using namespace fmt_test;
using nestra::BigInt;
using nestra::DateTime;
using nestra::Frame;
using nestra::RefList;
using nestra::StoreKey;
using nestra::Value;

namespace {

// One entry of the all-types table: name becomes the frame's text key, written is what the writer
// gets, and readBack is what the reader must return when the stored form cannot hold the written
// value exactly.
struct Case {
    std::string name;
    Value written;
    Value readBack;  // null: same as written
};

// The microseconds pass through whole stored milliseconds, so 1700000000123456 comes back as
// 1700000000123000, with the last three digits dropped.
Value localDt(int64_t micros) { return Value(DateTime{micros, false, true}); }

// Built once and returned by reference. Its order is the frame order of all_types.bin, because
// both golden tests pair case i with frame i. Integers travel as doubles, so 9007199254740993
// (2^53+1), which has no double, comes back as the nearest one, 2^53 = 9007199254740992. The
// dateTimeMinus1us case rounds down to whole milliseconds: -1 microsecond becomes -1 millisecond,
// which is -1000 microseconds and not 0.
const std::vector<Case>& allTypes() {
    static const std::vector<Case> cases = {
        {"null", Value(), {}},
        {"int", 42, {}},
        {"intNegative", -7, {}},
        {"intBeyond2p53", Value(9007199254740993LL), Value(9007199254740992LL)},
        {"double", 3.5, {}},
        {"boolTrue", true, {}},
        {"boolFalse", false, {}},
        {"string", "h\u00e9llo \u20b9 \u0915", {}},
        {"bytes", Value(Value::Bytes{0, 1, 255}), {}},
        {"intList", Value(Value::IntList{1, 2}), {}},
        {"doubleList", Value(Value::DoubleList{1.5, -2.0}), {}},
        {"boolList", Value(Value::BoolList{true, false, true}), {}},
        {"stringList", Value(Value::StringList{"a", "\u092c"}), {}},
        {"emptyStringList", Value(Value::StringList{}), {}},
        {"list", Value(Value::List{1, "x", Value()}), {}},
        {"untypedInts", Value(Value::List{1, 2}), {}},
        {"map", Value(Value::Map{{"a", 1}, {2, Value(Value::BoolList{true})}}), {}},
        {"mapUntypedList", Value(Value::Map{{"a", 1}, {2, Value(Value::List{true})}}), {}},
        {"refList", Value(RefList{"otherBox", {1, "k"}}), {}},
        {"localDateTime", localDt(1700000000123456), localDt(1700000000123000)},
        {"bigInt", Value(BigInt{"-123456789012345678901234567890"}), {}},
        {"utcDateTime", Value(DateTime{1700000000123000, true, false}), {}},
        {"dateTimeMinus1us", Value(DateTime{-1, false, false}), Value(DateTime{-1000, false, false})},
    };
    return cases;
}

}  // namespace

// Writes every case into one writer and checks each frame on its own against the golden bytes at
// the same offset, so a mismatch names the first frame that differs.
TEST(GoldenFile, WriterProducesEveryTypeIdByteForByte) {
    Registry registry;
    const Bytes golden = readGolden("all_types.bin");
    ASSERT_FALSE(golden.empty());
    nestra::BinaryWriterImpl writer(registry);
    for (const auto& c : allTypes()) {
        // The writer's size before the frame is the frame's offset in the growing image, and it
        // must equal its offset in the golden file.
        const size_t start = writer.size();
        Frame frame{c.name, c.written};
        // writeFrame both returns the frame length and stores it in the frame, and the two must
        // agree.
        const uint32_t length = writer.writeFrame(frame);
        EXPECT_EQ(frame.length, length);
        // Stops before slicing the golden bytes if this frame would run past their end.
        ASSERT_LE(start + length, golden.size()) << c.name;
        const auto bytes = writer.toBytes();
        // Only the bytes from start onward belong to this frame; earlier frames were checked in
        // earlier turns of the loop.
        EXPECT_EQ(Bytes(bytes.begin() + start, bytes.end()),
                  Bytes(golden.begin() + start, golden.begin() + start + length))
            << "frame " << c.name;
    }
    // Equal sizes mean the golden file holds no frame beyond the table.
    EXPECT_EQ(writer.size(), golden.size());
}

TEST(GoldenFile, ReaderParsesEveryTypeId) {
    Registry registry;
    const auto parsed = parse(readGolden("all_types.bin"), registry);
    EXPECT_EQ(parsed.invalidOffset, -1);
    ASSERT_EQ(parsed.frames.size(), allTypes().size());
    // Frames lie back to back from offset 0, so each expected offset is the sum of the lengths
    // before it.
    int64_t offset = 0;
    for (size_t i = 0; i < parsed.frames.size(); ++i) {
        const auto& c = allTypes()[i];
        const Frame& f = parsed.frames[i];
        EXPECT_EQ(f.key, StoreKey(c.name));
        // A null readBack means the written value must come back unchanged; in the null case both
        // are null, so either branch gives null.
        const Value& expected = c.readBack.isNull() && !c.written.isNull() ? c.written : c.readBack;
        EXPECT_EQ(f.value, expected) << c.name << ": got " << f.value.toString() << " of kind " << f.value.typeName();
        EXPECT_FALSE(f.deleted);
        EXPECT_EQ(f.offset, offset);
        offset += f.length;
    }
}

// A local date-time that is read and written again must keep type id 16, and a UTC one id 18, so
// rewriting a file never turns one kind into the other.
TEST(GoldenFile, LocalDateTimeReadFromType16IsWrittenBackAs16) {
    Registry registry;
    const auto parsed = parse(readGolden("all_types.bin"), registry);
    for (const auto& f : parsed.frames) {
        if (!f.value.isDateTime()) continue;
        nestra::BinaryWriterImpl writer(registry);
        // write emits a bare value with no frame around it, so the type id is the first byte.
        writer.write(f.value);
        const uint8_t expected = f.value.asDateTime().withoutTz ? 16 : 18;
        EXPECT_EQ(writer.toBytes()[0], expected) << f.key.toString();
    }
}

namespace {

// The script of scripted.bin; a null value marks a deletion.
struct Step {
    StoreKey key;
    Value value;
};

// 85 copies of U+092C, three bytes each in UTF-8, make a 255-byte key, the most that the one-byte
// length before a text key can hold.
const std::string kLongKey = [] {
    std::string s;
    for (int i = 0; i < 85; ++i) s += "\u092c";
    return s;
}();

// The script covers replacement and deletion. "company" is written twice, keys 0 and 7 are written
// and later deleted, and 4294967295 is the largest four-byte integer key. The keys left alive are
// 1, 4294967295, "company" with its second value, and kLongKey.
std::vector<Step> script() {
    const Value company1(Value::Map{{"name", "Acme Traders"}, {"gstin", "27AAACA1234A1Z5"}, {"active", true},
                                    {"balance", 1250.75}, {"items", Value(Value::List{1, 2})}});
    const Value company2(Value::Map{{"name", "Acme Traders Pvt Ltd"}, {"gstin", "27AAACA1234A1Z5"}, {"active", false}});
    return {{"company", company1}, {0, "zero"}, {4294967295LL, 3.25}, {kLongKey, true}, {"company", company2},
            {7, "seven"}, {0, Value()}, {1, Value(Value::IntList{5})}, {7, Value()}};
}

// A null value stands for a deletion, which is written as a key-only frame.
Frame frameOf(const Step& s) { return s.value.isNull() ? Frame::deletedFrame(s.key) : Frame{s.key, s.value}; }

}  // namespace

// Deletion frames are written too, so the whole history, not only the live content, must match
// scripted.bin.
TEST(GoldenFile, ScriptedBoxIsWrittenByteForByte) {
    Registry registry;
    nestra::BinaryWriterImpl writer(registry);
    for (const auto& step : script()) {
        Frame f = frameOf(step);
        writer.writeFrame(f);
    }
    const auto bytes = writer.toBytes();
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), readGolden("scripted.bin"));
}

TEST(GoldenFile, ScriptedBoxParsesToItsContentAndCompactsToItsLiveFrames) {
    Registry registry;
    const Bytes image = readGolden("scripted.bin");
    const auto parsed = parse(image, registry);
    ASSERT_EQ(parsed.invalidOffset, -1);
    const auto steps = script();
    ASSERT_EQ(parsed.frames.size(), steps.size());

    std::map<StoreKey, Frame> content;
    for (size_t i = 0; i < steps.size(); ++i) {
        const Frame& f = parsed.frames[i];
        Frame expected = frameOf(steps[i]);
        // The length comes from the parsed frame, so the comparison checks key, value and deletion
        // state against the script.
        expected.length = f.length;
        EXPECT_EQ(f, expected) << "frame " << i << ": " << f.toString();
        // Replays the frames in file order: a later frame for a key replaces the earlier one, and
        // a deletion drops it.
        if (f.deleted) content.erase(f.key);
        else content[f.key] = f;
    }
    std::vector<StoreKey> keys;
    for (const auto& [k, f] : content) keys.push_back(k);
    // std::map orders StoreKeys with integers first. The two integer keys therefore come before
    // the texts, and "company" comes before kLongKey because 'c' sorts before U+092C.
    EXPECT_EQ(keys, (std::vector<StoreKey>{1, 4294967295LL, "company", kLongKey}));
    EXPECT_EQ(content.at(0xFFFFFFFFLL).value, Value(3.25));
    EXPECT_EQ(content.at(kLongKey).value, Value(true));

    // Copying the live frames' bytes in file order gives the compacted file.
    std::vector<Frame> live;
    for (const auto& [k, f] : content) live.push_back(f);
    // Compaction keeps file order, not key order: here 4294967295, kLongKey, the second "company",
    // then 1.
    std::sort(live.begin(), live.end(), [](const Frame& a, const Frame& b) { return a.offset < b.offset; });
    Bytes compacted;
    for (const auto& f : live)
        compacted.insert(compacted.end(), image.begin() + f.offset, image.begin() + f.offset + f.length);
    const Bytes golden = readGolden("scripted_compacted.bin");
    EXPECT_EQ(compacted, golden);

    // The compacted image must parse cleanly into the same live frames in the same order.
    const auto reparsed = parse(golden, registry);
    EXPECT_EQ(reparsed.invalidOffset, -1);
    ASSERT_EQ(reparsed.frames.size(), live.size());
    for (size_t i = 0; i < live.size(); ++i) EXPECT_EQ(reparsed.frames[i], live[i]);
}

TEST(Crc32, MatchesTheStandardCheckValueOverARange) {
    const std::string text = "xx123456789yy";
    const auto* data = reinterpret_cast<const uint8_t*>(text.data());
    // Offset 2 and length 9 select the digits between the padding, so a range that ignored its
    // offset would miss the check value. An empty range gives 0.
    EXPECT_EQ(nestra::Crc32::compute(data, 2, 9), 0xCBF43926u);
    EXPECT_EQ(nestra::Crc32::compute(data, 0, 0), 0u);
    EXPECT_EQ(nestra::Crc32::computeByTable(data, 2, 9), 0xCBF43926u);
}

// The fast CRC runs different kernels by length and alignment (byte steps at the ends, wide
// folding in the middle): every length up to a few blocks, at every start within a 64-byte
// line, must give the table's value, or box files would stop opening.
TEST(Crc32, FastKernelsGiveTheTableValueForEveryLengthAndAlignment) {
    Bytes data(4096 + 64);
    uint32_t seed = 12345;
    // Keeps the top byte of each step of a linear congruential generator, whose low bits repeat
    // with short periods. The fixed seed makes the data the same on every run.
    for (auto& b : data) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    // Starts 0, 7, …, 63 fall on every remainder modulo 8, so each byte alignment of the start is
    // met at every length.
    for (size_t offset = 0; offset < 64; offset += 7)
        for (size_t length = 0; length <= 1100; ++length)
            ASSERT_EQ(nestra::Crc32::compute(data.data(), offset, length),
                      nestra::Crc32::computeByTable(data.data(), offset, length))
                << "offset " << offset << ", length " << length;
    // One 4096-byte range from an odd start runs the wide middle far past the loop's lengths; 3 +
    // 4096 stays inside the 4160-byte buffer.
    EXPECT_EQ(nestra::Crc32::compute(data.data(), 3, 4096), nestra::Crc32::computeByTable(data.data(), 3, 4096));
}
