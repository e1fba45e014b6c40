/*
 * Feeds hand-built frame images to the reader through the parse helper and checks what comes out.
 * keyK, withDouble and nestedLists build frame bodies, and frameAround wraps each body into a
 * whole frame. A frame is a four-byte little-endian length that counts the whole frame, then the
 * body, then a four-byte CRC at the end: 13 bytes for a 5-byte body. Malformed bodies under a
 * matching CRC must throw NestraError or std::out_of_range with a set message, and unusual but
 * legal payloads must decode to given values. Damaged or torn images must stop the parse at the
 * first bad frame and report its offset, and many similar short texts must round-trip through
 * writer and reader.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "binary/binary_reader.h"
#include "binary/binary_writer.h"
#include "format_test_support.h"
#include "util/nestra_error.h"

using namespace fmt_test;
using nestra::DateTime;
using nestra::Frame;
using nestra::NestraError;
using nestra::StoreKey;
using nestra::Value;

namespace {

// Key "k" followed by the given value bytes.
Bytes keyK(std::initializer_list<uint8_t> value) {
    // Key type 1 is a text key with a one-byte length, here 1 for "k"; the value's type id and
    // payload follow.
    Bytes b{1, 1, 'k'};
    b.insert(b.end(), value);
    return b;
}

Bytes withDouble(uint8_t typeId, double d, std::initializer_list<uint8_t> tail = {}) {
    // A type id, then an eight-byte double, the form the int and date-time rows use; tail adds
    // bytes after it, such as the UTC byte of type 18.
    Bytes b = keyK({typeId});
    appendDouble(b, d);
    b.insert(b.end(), tail);
    return b;
}

// Each header is type 10 with a four-byte count of 1, so each list holds the next one and the
// innermost holds a single null (type 0).
Bytes nestedLists(int levels) {
    Bytes b = keyK({});
    for (int i = 0; i < levels; ++i) append(b, {10, 1, 0, 0, 0});
    append(b, {0});
    return b;
}

// Names which exception type a malformed row must raise.
enum class Error { Nestra, Range };

}  // namespace

// Frames whose CRC matches but whose content is malformed fail the parse with a clean error;
// nothing is allocated from a count the bytes cannot back.
TEST(ReaderMalformedFrame, RaisesACleanError) {
    Registry registry;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // what labels the trace, body is the bad frame's content, and message must be a prefix of the
    // error text.
    struct Row {
        const char* what;
        Bytes body;
        Error error;
        std::string message;
    };
    // Counts are four-byte little-endian, so 0xFF 0xFF 0xFF 0xFF is 2^32-1, and each count row
    // gives far fewer bytes than its count needs. In the int list row, 0 0 0 0x20 is 2^29; that
    // many eight-byte entries need 2^32 bytes, a product that is 0 in 32-bit arithmetic, yet only
    // 8 bytes follow. The date rows use 8.640000000000001e15 milliseconds, the next double past
    // ±8.64e15.
    const std::vector<Row> rows = {
        {"key type 2", {2, 0, 0, 0, 0}, Error::Nestra, "Unsupported key type. Frame might be corrupted."},
        {"type id 13", keyK({13}), Error::Nestra, "Cannot read, unknown typeId: 13. Did you forget to register an adapter?"},
        {"type id 255", keyK({255, 0}), Error::Nestra, "Cannot read, unknown typeId: 255. Did you forget to register an adapter?"},
        {"text key longer than the frame", {1, 10, 'a', 'b'}, Error::Range, "Not enough bytes available."},
        {"string count 2^32-1", keyK({4, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}), Error::Range, "Not enough bytes available."},
        {"bytes count 2^32-1", keyK({5, 0xFF, 0xFF, 0xFF, 0xFF}), Error::Range, "Not enough bytes available."},
        {"int list count 2^29", keyK({6, 0, 0, 0, 0x20, 1, 2, 3, 4, 5, 6, 7, 8}), Error::Range, "Not enough bytes available."},
        {"double list count 2^32-1", keyK({7, 0xFF, 0xFF, 0xFF, 0xFF}), Error::Range, "Not enough bytes available."},
        {"bool list count 2^32-1", keyK({8, 0xFF, 0xFF, 0xFF, 0xFF, 1}), Error::Range, "Not enough bytes available."},
        {"string list count 2^32-1", keyK({9, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}), Error::Range, "Not enough bytes available."},
        {"list count 2^32-1", keyK({10, 0xFF, 0xFF, 0xFF, 0xFF, 0}), Error::Range, "Not enough bytes available."},
        {"map count 2^32-1", keyK({11, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}), Error::Range, "Not enough bytes available."},
        {"ref list count 2^32-1", keyK({12, 0xFF, 0xFF, 0xFF, 0xFF, 1, 'b', 0, 1, 0, 0, 0}), Error::Range, "Not enough bytes available."},
        {"ref list key type 3", keyK({12, 1, 0, 0, 0, 1, 'b', 3, 1, 0, 0, 0}), Error::Nestra, "Unsupported key type. Frame might be corrupted."},
        {"truncated double", keyK({2, 0, 0, 0}), Error::Range, "Not enough bytes available."},
        {"malformed UTF-8 text", keyK({4, 2, 0, 0, 0, 0xC3, 0x28}), Error::Nestra, "Cannot read a text that is not valid UTF-8."},
        {"encoded surrogate", keyK({4, 3, 0, 0, 0, 0xED, 0xA0, 0x80}), Error::Nestra, "Cannot read a text that is not valid UTF-8."},
        {"malformed UTF-8 key", {1, 2, 0xC0, 0x80, 0}, Error::Nestra, "Cannot read a text that is not valid UTF-8."},
        // Short texts are shared while a file loads: a malformed one after valid ones of the
        // same length is still refused.
        {"malformed map key after valid keys", keyK({11, 2, 0, 0, 0, 4, 1, 0, 0, 0, 'a', 0, 4, 1, 0, 0, 0, 0xFF, 0}),
         Error::Nestra, "Cannot read a text that is not valid UTF-8."},
        {"malformed UTF-8 in string list", keyK({9, 1, 0, 0, 0, 1, 0, 0, 0, 0xFF}), Error::Nestra, "Cannot read a text that is not valid UTF-8."},
        {"big integer 12x", keyK({17, 3, '1', '2', 'x'}), Error::Nestra, "Cannot read a big integer from \"12x\"."},
        {"big integer lone minus", keyK({17, 1, '-'}), Error::Nestra, "Cannot read a big integer from \"-\"."},
        {"big integer cut short", keyK({17, 5, '1', '2'}), Error::Range, "Not enough bytes available."},
        {"NaN int", withDouble(1, nan), Error::Nestra, "Cannot read an integer from a NaN or infinite number."},
        {"infinite int in list", [] { Bytes b = keyK({6, 1, 0, 0, 0}); appendDouble(b, -std::numeric_limits<double>::infinity()); return b; }(),
         Error::Nestra, "Cannot read an integer from a NaN or infinite number."},
        {"date 18 beyond the range", withDouble(18, 8.640000000000001e15, {1}), Error::Range, "Date-time milliseconds out of range"},
        {"date 16 before the range", withDouble(16, -8.640000000000001e15), Error::Range, "Date-time milliseconds out of range"},
        {"date NaN", withDouble(18, nan, {0}), Error::Range, "Date-time milliseconds out of range"},
        {"date infinite", withDouble(16, inf), Error::Range, "Date-time milliseconds out of range"},
        {"date 18 without its UTC byte", withDouble(18, 0), Error::Range, "Not enough bytes available."},
        {"lists nested 65 deep", nestedLists(65), Error::Nestra, "Cannot read a value nested deeper than 64 levels."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A valid frame first, then the malformed one, then one more valid frame that the value
        // must not read into.
        Bytes image = frameAround({0, 1, 0, 0, 0, 3, 1});
        const Bytes bad = frameAround(row.body);
        image.insert(image.end(), bad.begin(), bad.end());
        const Bytes next = frameAround({0, 2, 0, 0, 0, 4, 0x40, 0, 0, 0});
        image.insert(image.end(), next.begin(), next.end());
        // Both exception types are caught so each row can say which one it expects. A row that
        // throws neither fails through ADD_FAILURE, and any other exception leaves the test.
        try {
            parse(image, registry);
            ADD_FAILURE() << "no error";
        } catch (const NestraError& e) {
            EXPECT_EQ(row.error, Error::Nestra) << e.what();
            // Only the start of the message is compared, so any text the reader adds after it does
            // not matter.
            EXPECT_EQ(e.message().substr(0, row.message.size()), row.message);
        } catch (const std::out_of_range& e) {
            EXPECT_EQ(row.error, Error::Range) << e.what();
            EXPECT_EQ(std::string(e.what()).substr(0, row.message.size()), row.message);
        }
    }
}

// Well-formed but unusual payloads must each decode to the given value, and the deletion frame
// behind each must still be found at its own offset.
TEST(ReaderValues, EdgeCasesOfThePayloads) {
    Registry registry;
    struct Row {
        const char* what;
        Bytes body;
        Value expected;
    };
    // Bool bytes 2 and 7 read as true. Integer doubles are cut toward zero, so -2.75 becomes -2,
    // and 1e300 is clamped to INT64_MAX. In the map of count 3, "a" first gets a type-1 value, "b"
    // gets null, then "a" gets true: the later value wins but "a" keeps first place, leaving two
    // entries. Date milliseconds 1.9 become 1000 microseconds, and big-integer text "-009" reads
    // as -9.
    const std::vector<Row> rows = {
        {"bool byte 2 is true", keyK({3, 2}), true},
        {"bool list byte 7 is true", keyK({8, 2, 0, 0, 0, 7, 0}), Value(Value::BoolList{true, false})},
        {"int truncates towards zero", withDouble(1, -2.75), -2},
        {"int beyond int64 is clamped", withDouble(1, 1e300), Value(static_cast<long long>(INT64_MAX))},
        {"duplicate map key keeps its first position",
         keyK({11, 3, 0, 0, 0, 4, 1, 0, 0, 0, 'a', 1, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F,
               4, 1, 0, 0, 0, 'b', 0, 4, 1, 0, 0, 0, 'a', 3, 1}),
         Value(Value::Map{{"a", true}, {"b", Value()}})},
        {"fractional date milliseconds", withDouble(18, 1.9, {1}), Value(DateTime{1000, true, false})},
        {"big integer with leading zeros", keyK({17, 4, '-', '0', '0', '9'}), Value(nestra::BigInt{"-9"})},
        {"box name byte 0xE9 is U+00E9", keyK({12, 0, 0, 0, 0, 1, 0xE9}), Value(nestra::RefList{"\u00e9", {}})},
        {"unused bytes inside the frame are skipped", keyK({0, 0xAA, 0xBB}), Value()},
        {"lists nested 64 deep", nestedLists(64), [] {
             // Builds the expected 64-deep value from the inside out: the null innermost, wrapped
             // in a one-element list 64 times.
             Value v;
             for (int i = 0; i < 64; ++i) v = Value(Value::List{v});
             return v;
         }()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Bytes image = frameAround(row.body);
        // A key-only frame for integer key 9 follows. It must parse as a deletion at its own
        // offset, which fails if reading the first value ran past its frame.
        const Bytes next = frameAround({0, 9, 0, 0, 0});
        image.insert(image.end(), next.begin(), next.end());
        const auto parsed = parse(image, registry);
        // -1 means no invalid frame was met.
        EXPECT_EQ(parsed.invalidOffset, -1);
        ASSERT_EQ(parsed.frames.size(), 2u);
        EXPECT_EQ(parsed.frames[0].value, row.expected) << parsed.frames[0].value.toString();
        EXPECT_FALSE(parsed.frames[0].deleted);
        EXPECT_TRUE(parsed.frames[1].deleted);
        EXPECT_EQ(parsed.frames[1].offset, static_cast<int64_t>(image.size() - next.size()));
    }
}

TEST(ReaderFrames, KeyOnlyFrameIsADeletionAndTheSmallestFrameHas13Bytes) {
    Registry registry;
    // 4 length bytes, key type 0 with a four-byte integer key, and 4 CRC bytes; with no value
    // after the key, the frame is a deletion. 0xFF 0xFF 0xFF 0xFF is key 4294967295.
    const Bytes image = frameAround({0, 0xFF, 0xFF, 0xFF, 0xFF});
    ASSERT_EQ(image.size(), 13u);
    const auto parsed = parse(image, registry);
    ASSERT_EQ(parsed.frames.size(), 1u);
    EXPECT_TRUE(parsed.frames[0].deleted);
    EXPECT_EQ(parsed.frames[0].key, StoreKey(4294967295LL));
    EXPECT_EQ(parsed.frames[0].length, 13u);
    EXPECT_EQ(parsed.frames[0].offset, 0);
}

// Damaged ends are not errors: the parse stops at the first invalid frame and reports its offset.
TEST(ReaderFrames, ReportsTheOffsetOfTheFirstInvalidFrame) {
    Registry registry;
    const Bytes golden = readGolden("scripted.bin");
    // The offsets of the nine frames in scripted.bin; each frame ends where the next starts, and
    // the last, at 617, is 13 bytes long because the file is 630 bytes.
    const std::vector<size_t> starts = {0, 145, 167, 189, 456, 555, 578, 591, 617};
    ASSERT_EQ(golden.size(), 630u);

    struct Row {
        const char* what;
        Bytes image;
        int64_t invalidOffset;
        size_t framesRead;
    };
    // Copies the golden image and applies one change to the copy, so each row damages only its own
    // image.
    auto with = [&](auto change) {
        Bytes b = golden;
        change(b);
        return b;
    };
    // Writes a four-byte little-endian word, the form of each frame's leading length.
    auto setWord = [](Bytes& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    // Frames before the damaged one are kept and counted. Stray bytes after the last frame are
    // reported at 630, but all nine frames stay. Byte 456 + 99 - 1 is the last CRC byte of the
    // fifth frame, which is 99 bytes long because the next begins at 555. A stored length of 14 on
    // the 13-byte last frame reaches one byte past the file, and 2^32-1 reaches far past it.
    const std::vector<Row> rows = {
        {"empty file", {}, -1, 0},
        {"whole file", golden, -1, 9},
        {"one stray byte", with([](Bytes& b) { b.push_back(0); }), 630, 9},
        {"three stray bytes", with([](Bytes& b) { append(b, {1, 2, 3}); }), 630, 9},
        {"CRC differs in one bit", with([](Bytes& b) { b[456 + 99 - 1] ^= 0x10; }), 456, 4},
        {"value byte flipped", with([](Bytes& b) { b[456 + 20] ^= 0x01; }), 456, 4},
        {"stored length 7", with([&](Bytes& b) { setWord(b, 555, 7); }), 555, 5},
        {"stored length 0", with([&](Bytes& b) { setWord(b, 0, 0); }), 0, 0},
        {"length one beyond the data", with([&](Bytes& b) { setWord(b, 617, 14); }), 617, 8},
        {"length 2^32-1", with([&](Bytes& b) { setWord(b, 145, 0xFFFFFFFFu); }), 145, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto parsed = parse(row.image, registry);
        EXPECT_EQ(parsed.invalidOffset, row.invalidOffset);
        EXPECT_EQ(parsed.frames.size(), row.framesRead);
    }

    // A file torn at any byte keeps every whole frame before the tear.
    for (size_t cut = 1; cut < golden.size(); ++cut) {
        const Bytes torn(golden.begin(), golden.begin() + cut);
        size_t whole = 0;
        while (whole + 1 < starts.size() && starts[whole + 1] <= cut) ++whole;
        // A cut on a frame start leaves only whole frames and reads cleanly. Any other cut tears
        // the frame at starts[whole], whose offset must be reported.
        const bool atBoundary = starts[whole] == cut || cut == golden.size();
        const auto parsed = parse(torn, registry);
        if (atBoundary) {
            EXPECT_EQ(parsed.invalidOffset, -1) << "cut " << cut;
        } else {
            EXPECT_EQ(parsed.invalidOffset, static_cast<int64_t>(starts[whole])) << "cut " << cut;
        }
        EXPECT_EQ(parsed.frames.size(), whole) << "cut " << cut;
    }
}

TEST(ReaderFrames, InvalidFrameLeavesThePositionAtIt) {
    Registry registry;
    Bytes image = frameAround({0, 1, 0, 0, 0});
    append(image, {5, 0, 0});
    // readFrame takes the offset to read at and returns an empty optional for an invalid frame.
    nestra::BinaryReaderImpl reader(image, registry);
    ASSERT_TRUE(reader.readFrame(0).has_value());
    EXPECT_EQ(reader.position(), 13u);
    // The three trailing bytes cannot form a frame, and the failed read must leave the position
    // where the valid data ends.
    EXPECT_FALSE(reader.readFrame(13).has_value());
    EXPECT_EQ(reader.position(), 13u);
    // 16 bytes in all, minus the 13 already read.
    EXPECT_EQ(reader.availableBytes(), 3u);
}

// A file's short texts come back shared, looked up by their bytes: texts of every shareable
// length that differ in a single byte, at any position, each come back as themselves, however
// often they repeat.
TEST(ReaderFrames, SharedTextsAreNeverMistakenForOneAnother) {
    Registry registry;
    std::vector<std::string> texts;
    // Lengths 0 to 40, each as all 'a' plus one text per position with that byte changed to 'b':
    // length L gives 1 + L texts, 861 in all.
    for (size_t length = 0; length <= 40; ++length) {
        const std::string base(length, 'a');
        texts.push_back(base);
        for (size_t at = 0; at < length; ++at) {
            std::string other = base;
            other[at] = 'b';
            texts.push_back(other);
        }
    }
    nestra::BinaryWriterImpl writer(registry);
    std::vector<Value> written;
    for (int round = 0; round < 3; ++round)
        for (size_t i = 0; i < texts.size(); i += 7) {
            Value::List list;
            for (size_t j = i; j < std::min(texts.size(), i + 7); ++j) list.emplace_back(texts[(j * 31 + round) % texts.size()]);
            Frame frame{StoreKey(static_cast<long long>(written.size())), Value(std::move(list))};
            written.push_back(frame.value);
            writer.writeFrame(frame);
        }
    const Bytes image(writer.toBytes().begin(), writer.toBytes().end());
    const Parsed parsed = parse(image, registry);
    ASSERT_EQ(parsed.invalidOffset, -1);
    ASSERT_EQ(parsed.frames.size(), written.size());
    // A text mistaken for another of the same length would differ in one byte, so plain equality
    // catches it.
    for (size_t i = 0; i < written.size(); ++i) EXPECT_EQ(parsed.frames[i].value, written[i]) << "frame " << i;
}
