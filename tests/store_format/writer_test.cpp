/*
 * Tests for the binary writer, each checked against a fresh writer: the type id it picks for a
 * value, the values it refuses before writing anything, the limit values it accepts, how its
 * buffer grows, how a byte limit cuts off a frame, how frames print, and its streaming mode. Every
 * round trip goes through parse from the test support, which returns the frames it read and
 * invalidOffset, which stays -1 when every byte parsed. Refusal tests also check that the writer
 * keeps its earlier bytes and still writes the next frame.
 */
#include <gtest/gtest.h>

#include "binary/binary_writer.h"
#include "binary/format_limits.h"
#include "format_test_support.h"
#include "util/nestra_error.h"

using namespace fmt_test;
using nestra::BigInt;
using nestra::DateTime;
using nestra::Frame;
using nestra::NestraError;
using nestra::RefList;
using nestra::StoreKey;
using nestra::Value;

namespace {

// Wraps the integer 1 in `levels` containers, a map {"k": v} at even steps and a list at odd ones,
// so nested(0) is 1 and nested(2) is List{Map{k: 1}}; the tests below treat nested(64) as the
// deepest value that can be written.
Value nested(int levels) {
    Value v = 1;
    for (int i = 0; i < levels; ++i) v = Value(i % 2 ? Value::List{v} : Value(Value::Map{{"k", v}}));
    return v;
}

// The refusal messages quote 8640000000000000, which is this value divided by 1000; the range is
// checked on both sides, from -kMaxMicros to kMaxMicros.
constexpr int64_t kMaxMicros = 8'640'000'000'000'000'000LL;

}  // namespace

// The DateTime rows show the order of the rules: with the third flag set the id is 16 whatever the
// second flag is, and only {true, false} gives 18. The list rows show that a generic list stays 10
// even when it holds a null.
TEST(WriterTypeIds, FirstMatchingRuleDecidesTheTypeId) {
    Registry registry;
    const std::vector<std::pair<Value, uint8_t>> rows = {
        {Value(Value::IntList{1, 2}), 6},
        {Value(Value::List{1, 2}), 10},
        {Value(Value::List{1, Value()}), 10},
        {Value(Value::StringList{}), 9},
        {Value(Value::Bytes{}), 5},
        {Value(DateTime{0, false, true}), 16},
        {Value(DateTime{0, true, true}), 16},
        {Value(DateTime{0, true, false}), 18},
        {Value(BigInt{"5"}), 17},
    };
    for (const auto& [value, typeId] : rows) {
        // A new writer for each row, and write() puts out a bare value with no frame around it, so
        // byte 0 is the type id.
        nestra::BinaryWriterImpl writer(registry);
        writer.write(value);
        EXPECT_EQ(writer.toBytes()[0], typeId) << value.typeName() << " " << value.toString();
    }
}

// Every value below must be refused before anything is written, by the pre-write check and by
// the writer alike, because the reader could not read it back.
TEST(WriterRejects, WhatTheReaderCouldNotReadBack) {
    Registry registry;
    struct Row {
        const char* what;
        StoreKey key;
        Value value;
        const char* message;
    };
    // The bounds tried here are integer keys in 0..4294967295, text keys of at most 255 bytes in
    // valid UTF-8, big integers of 1 to 255 decimal characters, nesting of at most 64 levels, and
    // reference-list names of at most 255 characters, none above U+00FF.
    const std::vector<Row> rows = {
        {"negative int key", -1, 1, "integer keys must lie between 0 and 4294967295"},
        {"int key 2^32", 4294967296LL, 1, "integer keys must lie between 0 and 4294967295"},
        {"256-byte text key", std::string(256, 'k'), 1, "at most 255 bytes"},
        {"malformed UTF-8 key", std::string("\xC3\x28"), 1, "must be valid UTF-8"},
        {"malformed UTF-8 text", "k", Value(Value::Map{{"n", std::string("a\xED\xA0\x80")}}), "not valid UTF-8"},
        {"malformed UTF-8 list element", "k", Value(Value::StringList{"ok", "\xFF"}), "not valid UTF-8"},
        {"malformed UTF-8 map key", "k", Value(Value::Map{{std::string("\x80"), 1}}), "not valid UTF-8"},
        {"256-digit big integer", "k", Value(BigInt{std::string(256, '9')}), "longer than 255"},
        {"big integer not decimal", "k", Value(BigInt{"12a"}), "not a decimal integer"},
        {"empty big integer", "k", Value(BigInt{""}), "not a decimal integer"},
        {"date after the range", "k", Value(DateTime{kMaxMicros + 1000, true, false}), "8640000000000000"},
        {"date before the range", "k", Value(DateTime{-kMaxMicros - 1, false, false}), "8640000000000000"},
        {"local date after the range", "k", Value(DateTime{kMaxMicros + 1000, false, true}), "8640000000000000"},
        {"nested 65 levels", "k", nested(65), "nested deeper than 64"},
        {"ref list name of 256", "k", Value(RefList{std::string(256, 'b'), {}}), "longer than 255"},
        {"ref list name beyond U+00FF", "k", Value(RefList{"\u20b9", {}}), "above U+00FF"},
        {"ref list with bad key", "k", Value(RefList{"box", {-5}}), "integer keys must lie"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        try {
            // The pre-write check is run on its own first, so a refusal from the writer alone
            // cannot pass for both.
            nestra::validateForWrite(registry, row.key, row.value);
            ADD_FAILURE() << "validateForWrite accepted it";
        } catch (const NestraError& e) {
            EXPECT_NE(e.message().find(row.message), std::string::npos) << e.message();
        }
        nestra::BinaryWriterImpl writer(registry);
        // A good frame is written first, and its bytes are copied so the test can show that the
        // refused frame left nothing behind.
        Frame before{"first", "kept"};
        writer.writeFrame(before);
        const Bytes kept(writer.toBytes().begin(), writer.toBytes().end());
        Frame frame{row.key, row.value};
        try {
            writer.writeFrame(frame);
            ADD_FAILURE() << "writeFrame accepted it";
        } catch (const NestraError& e) {
            EXPECT_NE(e.message().find(row.message), std::string::npos) << e.message();
        }
        // Not one byte of the refused frame stays in the buffer, even where the fault is found
        // deep inside the value.
        EXPECT_EQ(Bytes(writer.toBytes().begin(), writer.toBytes().end()), kept);
        // The writer is still usable: the next frame follows the kept one and parses.
        Frame after{"after", nested(3)};
        writer.writeFrame(after);
        const auto parsed = parse(Bytes(writer.toBytes().begin(), writer.toBytes().end()), registry);
        // -1 means the parser found no invalid bytes, so the refused frame left no gap or torn
        // frame between the two good ones.
        EXPECT_EQ(parsed.invalidOffset, -1);
        ASSERT_EQ(parsed.frames.size(), 2u);
        EXPECT_EQ(parsed.frames[1].value, nested(3));
    }
}

TEST(WriterRejects, UnknownKindWithoutAdapter) {
    // The registry is empty, so no adapter exists for DateTime and even a plain date must be
    // refused.
    nestra::TypeRegistryImpl empty;
    const Value dt(DateTime{0, true, false});
    // what() carries the "NestraError: " prefix in front of the message, so the whole text is
    // compared.
    const std::string expected = "NestraError: Cannot write, unknown type: DateTime. Did you forget to register an adapter?";
    try {
        nestra::validateForWrite(empty, "k", dt);
        ADD_FAILURE();
    } catch (const NestraError& e) {
        EXPECT_EQ(std::string(e.what()), expected);
    }
    nestra::BinaryWriterImpl writer(empty);
    Frame f{"k", dt};
    try {
        writer.writeFrame(f);
        ADD_FAILURE();
    } catch (const NestraError& e) {
        EXPECT_EQ(std::string(e.what()), expected);
    }
    EXPECT_EQ(writer.size(), 0u);
}

// Each row sits exactly on a bound and must pass the check, be written, and parse back equal in
// both key and value.
TEST(WriterAccepts, ValuesAtEveryLimitAndReadsThemBack) {
    Registry registry;
    const std::vector<std::pair<StoreKey, Value>> rows = {
        {0, Value()},
        {4294967295LL, 1},
        {std::string(255, 'k'), 1},
        {"", ""},
        {"nest", nested(64)},
        {"big", Value(BigInt{"-" + std::string(254, '9')})},
        {"dateMax", Value(DateTime{kMaxMicros, true, false})},
        {"dateMin", Value(DateTime{-kMaxMicros, false, true})},
        {"latin1 box", Value(RefList{"b\u00e9\u00ff" + std::string(252, 'x'), {0, 4294967295LL, std::string(255, 'z')}})},
        {"int64 max", Value(static_cast<long long>(INT64_MAX))},
        {"int64 min", Value(static_cast<long long>(INT64_MIN))},
    };
    for (const auto& [key, value] : rows) {
        // Cut to 20 characters so that the 255-byte key does not flood the trace.
        SCOPED_TRACE(key.toString().substr(0, 20));
        EXPECT_NO_THROW(nestra::validateForWrite(registry, key, value));
        nestra::BinaryWriterImpl writer(registry);
        Frame f{key, value};
        writer.writeFrame(f);
        const auto parsed = parse(Bytes(writer.toBytes().begin(), writer.toBytes().end()), registry);
        ASSERT_EQ(parsed.frames.size(), 1u);
        EXPECT_EQ(parsed.frames[0].key, key);
        EXPECT_EQ(parsed.frames[0].value, value) << parsed.frames[0].value.toString();
    }
}

// The text is stored in canonical form: "+007" parses back as "7", without the plus sign and the
// leading zeros.
TEST(WriterAccepts, BigIntegerTextIsWrittenCanonically) {
    Registry registry;
    nestra::BinaryWriterImpl writer(registry);
    Frame f{"k", Value(BigInt{"+007"})};
    writer.writeFrame(f);
    const auto parsed = parse(Bytes(writer.toBytes().begin(), writer.toBytes().end()), registry);
    ASSERT_EQ(parsed.frames.size(), 1u);
    EXPECT_EQ(parsed.frames[0].value, Value(BigInt{"7"}));
}

TEST(WriterBuffer, StartsAt4096AndGrowsByPowersOfTwo) {
    Registry registry;
    nestra::BinaryWriterImpl writer(registry);
    EXPECT_EQ(writer.capacity(), 4096u);
    Frame small{1, "x"};
    writer.writeFrame(small);
    EXPECT_EQ(writer.capacity(), 4096u);
    // The text field of 5000 bytes needs more room: smallest power of two >= 2 x (position + 5000).
    Frame big{2, std::string(5000, 'a')};
    // The first frame takes 19 bytes and this frame's length, key, type id and count take 14 more,
    // so the text starts at position 33. Then 2 × (33 + 5000) = 10066, which rounds up to 16384.
    writer.writeFrame(big);
    EXPECT_EQ(writer.capacity(), 16384u);
    for (int i = 0; i < 20; ++i) {
        Frame f{i, std::string(3000, 'b')};
        writer.writeFrame(f);
        // x & (x - 1) is 0 only for a power of two.
        EXPECT_EQ(writer.capacity() & (writer.capacity() - 1), 0u);
        EXPECT_GE(writer.capacity(), writer.size());
    }
    // One small frame, one big frame and 20 more make 22.
    EXPECT_EQ(parse(Bytes(writer.toBytes().begin(), writer.toBytes().end()), registry).frames.size(), 22u);
}

// A writer with a limit refuses the frame that would take its bytes past the limit, wherever in
// the frame that happens (a small limit inside the first buffer, a large one after growing), and
// stays as it was before that frame.
TEST(WriterBuffer, LimitRefusesTheFrameThatPassesIt) {
    Registry registry;
    struct Row {
        size_t limit;
        Frame fits;     // ends exactly at the limit
        Frame passes;   // one byte more
    };
    // A text frame under key 1: length, key, type id, count, the text, CRC.
    auto textFrame = [](size_t frameBytes) { return Frame{1, std::string(frameBytes - 4 - 5 - 5 - 4, 't')}; };
    const Row rows[] = {
        {100, textFrame(100), textFrame(101)},
        {70'000, textFrame(70'000), textFrame(70'001)},
        {70'000, Frame{1, Value(Value::List{std::string(40'000, 'a'), std::string(70'000 - 4 - 5 - 5 - 5 - 40'000 - 5 - 4, 'b')})},
         Frame{1, Value(Value::List{std::string(40'000, 'a'), std::string(70'000 - 4 - 5 - 5 - 5 - 40'000 - 5 - 3, 'b')})}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.limit);
        nestra::BinaryWriterImpl writer(registry);
        writer.limitTo(row.limit);
        Frame passes = row.passes;
        // Even on the empty writer the oversized frame leaves size at 0.
        EXPECT_THROW(writer.writeFrame(passes), nestra::BinaryWriterImpl::LimitReached);
        EXPECT_EQ(writer.size(), 0u);
        Frame fits = row.fits;
        // Starting from empty, row.limit is both the frame's length and the writer's size after
        // the write.
        EXPECT_EQ(writer.writeFrame(fits), row.limit);
        EXPECT_EQ(writer.size(), row.limit);
        // Growth never goes past the limit, except that the buffer starts at kInitialCapacity.
        EXPECT_LE(writer.capacity(), std::max<size_t>(row.limit, nestra::BinaryWriterImpl::kInitialCapacity));
        // Even a small deleted frame is refused once the writer sits exactly at its limit.
        Frame more = Frame::deletedFrame(2);
        EXPECT_THROW(writer.writeFrame(more), nestra::BinaryWriterImpl::LimitReached);
        EXPECT_EQ(writer.size(), row.limit);
        EXPECT_EQ(parse(Bytes(writer.toBytes().begin(), writer.toBytes().end()), registry).frames.size(), 1u);
    }
}

TEST(FrameText, DiagnosticForms) {
    // Fields in order: key, value, deleted flag, length, offset.
    Frame live{"k", 5, false, 20, 40};
    EXPECT_EQ(live.toString(), "Frame(key: k, value: 5, length: 20, offset: 40)");
    Frame gone = Frame::deletedFrame(7);
    gone.length = 13;
    EXPECT_EQ(gone.toString(), "Frame.deleted(key: 7, length: 13)");
    Frame elsewhere = live;
    elsewhere.offset = 99;
    // Equality compares key, value and length, but not offset.
    EXPECT_EQ(live, elsewhere);  // the offset is not compared
    elsewhere.length = 21;
    EXPECT_NE(live, elsewhere);
}

TEST(WriterRejects, NestingCountResetsAfterARefusedValue) {
    Registry registry;
    nestra::BinaryWriterImpl writer(registry);
    // The depth count must go back to zero after the throw, or the 64-level value that follows
    // would be refused as well.
    EXPECT_THROW(writer.write(nested(65)), NestraError);
    EXPECT_NO_THROW(writer.write(nested(64)));
}

// A streaming writer hands on the same bytes as the one-buffer writer, in pieces: its frame
// length is counted before the value is written (so every kind's count must match what is
// written, texts that shrink included) and its checksum is taken piece by piece.
TEST(WriterStreams, TheSameBytesAsOneBuffer) {
    Registry registry;
    constexpr size_t kChunk = nestra::BinaryWriterImpl::kStreamChunk;
    const std::string longer(kChunk + 17, 'L');  // larger than the buffer: passed straight on
    Value::List many;                             // many small values: the buffer fills many times
    for (int i = 0; i < 40'000; ++i) many.push_back(Value::Map{{"i", i}, {"t", "row " + std::to_string(i)}});
    struct Row {
        const char* what;
        std::vector<Frame> frames;
    };
    const std::vector<Row> rows = {
        {"small values of every kind",
         {Frame{0, Value()}, Frame{"b", true}, Frame{"d", 2.5}, Frame{"s", "\u0939\u093f"},
          Frame{"bytes", Value(Value::Bytes{1, 2, 3})}, Frame{"ints", Value(Value::IntList{1, -2})},
          Frame{"doubles", Value(Value::DoubleList{0.5})}, Frame{"bools", Value(Value::BoolList{true, false})},
          Frame{"strings", Value(Value::StringList{"a", ""})},
          Frame{"utc", Value(DateTime{1'700'000'000'000'000LL, true, false})},
          Frame{"local", Value(DateTime{-5'000, false, true})},
          Frame{"bigint", Value(BigInt{"+007"})}, Frame{"negative zero", Value(BigInt{"-000"})},
          Frame{"refs", Value(RefList{"caf\u00e9", {1, "k"}})}, Frame::deletedFrame("gone")}},
        {"a text longer than the buffer, between small fields",
         {Frame{"long", Value(Value::Map{{"a", 1}, {"text", longer}, {"z", BigInt{"12"}}})}, Frame{1, "after"}}},
        {"bytes and numbers longer than the buffer",
         {Frame{"blob", Value(Value::Bytes(kChunk * 2 + 3, 7))},
          Frame{"numbers", Value(Value::IntList(kChunk / 8 + 5, 42))}}},
        {"a list of many maps", {Frame{"records", Value(many)}, Frame{"next", 1}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        nestra::BinaryWriterImpl whole(registry);
        std::vector<uint32_t> wholeLengths;
        // encodeFrame returns the frame's length, which must match between the two modes.
        for (const Frame& f : row.frames) wholeLengths.push_back(whole.encodeFrame(f));

        Bytes streamed;
        size_t pieces = 0;
        std::vector<uint32_t> streamedLengths;
        {
            nestra::BinaryWriterImpl writer(registry, [&](std::span<const uint8_t> piece) {
                streamed.insert(streamed.end(), piece.begin(), piece.end());
                ++pieces;
            });
            for (const Frame& f : row.frames) streamedLengths.push_back(writer.encodeFrame(f));
            // flush hands on whatever is still buffered, which brings the writer's size back to 0.
            writer.flush();
            EXPECT_EQ(writer.size(), 0u);
        }
        EXPECT_EQ(streamedLengths, wholeLengths);
        ASSERT_EQ(streamed, Bytes(whole.toBytes().begin(), whole.toBytes().end()));
        // Only output longer than one chunk is required to arrive in more than one piece.
        if (streamed.size() > kChunk) {
            EXPECT_GT(pieces, 1u);
        }
        const auto parsed = parse(streamed, registry);
        EXPECT_EQ(parsed.frames.size(), row.frames.size());
        EXPECT_EQ(parsed.invalidOffset, -1);
    }
}

// A refused value may be refused after pieces of it were handed on; the writer keeps no count
// or nesting from it, so its next frame comes out whole.
TEST(WriterStreams, RefusedFrameLeavesTheWriterUsable) {
    Registry registry;
    Bytes streamed;
    nestra::BinaryWriterImpl writer(registry, [&](std::span<const uint8_t> piece) {
        streamed.insert(streamed.end(), piece.begin(), piece.end());
    });
    // Two chunks of text come before the 70-level value, so pieces are handed on before that value
    // is refused.
    const std::string big(nestra::BinaryWriterImpl::kStreamChunk * 2, 'x');
    Frame bad{"bad", Value(Value::List{big, nested(70)})};
    EXPECT_THROW(writer.encodeFrame(bad), NestraError);
    EXPECT_FALSE(streamed.empty());  // the first pieces were handed on before the refusal
    // Whatever flush hands on next is left over from the refused frame, so it is discarded as
    // well.
    streamed.clear();
    writer.flush();
    streamed.clear();  // the caller drops what it was given for the refused frame

    // The outer list plus nested(63) makes 64 levels, exactly the most that is allowed.
    Frame good{"good", Value(Value::List{big, nested(63)})};  // 64 levels with the list
    writer.encodeFrame(good);
    writer.flush();
    nestra::BinaryWriterImpl whole(registry);
    whole.encodeFrame(good);
    // The frame written after the refusal must match, byte for byte, the same frame written by a
    // fresh one-buffer writer.
    EXPECT_EQ(streamed, Bytes(whole.toBytes().begin(), whole.toBytes().end()));
}
