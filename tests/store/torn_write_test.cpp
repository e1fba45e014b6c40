// A write cut short never turns the bytes of its value into records. A text can carry the bytes
// of whole frames of other keys (every byte of such a frame can be below 0x80); however the
// write that holds it is torn, every record stored before it keeps its acknowledged value.
#include <algorithm>
#include <random>

#include "binary/binary_writer.h"
#include "store_fixture.h"

namespace nestra::test {
namespace {

using ::testing::ElementsAre;
using Records = std::vector<std::pair<std::string, Value>>;

const Records kBalanceOnly{{"balance", Value("100")}};

class TornWriteTest : public StoreTest {
protected:
    // The frame as the engine's writer puts it in a file.
    std::vector<uint8_t> frameBytes(const StoreKey& key, const Value& value) {
        Frame frame;
        frame.key = key;
        frame.value = value;
        BinaryWriterImpl writer(*engine);
        writer.writeFrame(frame);
        const auto bytes = writer.toBytes();
        return {bytes.begin(), bytes.end()};
    }

    // A whole frame putting `value` (plus as many "!" as it takes) under `key`, every byte of
    // it below 0x80, so that a text can carry it.
    std::vector<uint8_t> asciiFrame(const std::string& key, std::string value) {
        for (;; value += '!') {
            auto bytes = frameBytes(key, Value(value));
            if (std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b < 0x80; })) return bytes;
        }
    }

    // The text of a "doc" record of `size` bytes that carries a whole frame balance="999999"
    // near its start and another one ending at each boundary of the pieces in which a large
    // write reaches the file (counted from the frame's start).
    std::string forgingText(size_t size) {
        const auto forged = asciiFrame("balance", "999999");
        std::string text(size, '.');
        auto carry = [&](size_t at) { std::copy(forged.begin(), forged.end(), text.begin() + static_cast<long>(at)); };
        carry(5);
        const size_t textStart = docFrameStart();
        for (size_t boundary = BinaryWriterImpl::kStreamChunk; boundary < textStart + size; boundary += BinaryWriterImpl::kStreamChunk)
            carry(boundary - textStart - forged.size());
        return text;
    }
    // Where the text of a "doc" string frame begins: length, key type, key length, "doc", type id, count.
    static size_t docFrameStart() { return 4 + 1 + 1 + 3 + 1 + 4; }

    // The box file after `put balance="100"`, acknowledged, with the engine let go.
    std::vector<uint8_t> acknowledgedBalance(const std::string& name) {
        Box& box = open(name);
        await(box.put("balance", "100"));
        restart();
        return boxBytes(name);
    }
    // A torn end is repaired without a word to the user.
    void expectNoNotice() {
        for (const StoreNotice& notice : engine->takeNotices()) ADD_FAILURE() << "notice: " << notice.text;
    }
    void restart() {
        engine.reset();
        executor.runAll();
        engine = makeEngine();
    }
};

struct TearCase {
    const char* name;
    size_t docBytes;
    bool headerLost;  // the write's first bytes never reached the disk, later ones did
};

// The doc's frame cut at every boundary of the pieces of a streamed write, just after the frame
// it carries near its start, and at random bytes: the box opens with balance = "100" and no doc,
// and the file is cut back to the acknowledged frame. Also where the disk kept the write's later
// bytes but not its first (so no length of the doc's frame can be read): what follows does not
// run as whole frames to the end of the file, so nothing of it is taken.
TEST_F(TornWriteTest, ValueCarryingFramesTornAnywhereLeavesEveryOtherRecord) {
    const TearCase cases[] = {
        {"0.6 MB text", 600'000, false},
        {"3 MB text", 3'000'000, false},
        {"0.6 MB text, its first bytes lost", 600'000, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "torn" + std::to_string(n++);
        const auto good = acknowledgedBalance(name);
        const auto doc = frameBytes("doc", Value(forgingText(c.docBytes)));
        const size_t forgedLength = asciiFrame("balance", "999999").size();

        std::vector<size_t> cuts;
        for (size_t at = BinaryWriterImpl::kStreamChunk; at < doc.size(); at += BinaryWriterImpl::kStreamChunk) cuts.push_back(at);
        cuts.push_back(docFrameStart() + 5 + forgedLength);
        std::mt19937 rng(static_cast<uint32_t>(38 + n));
        for (int i = 0; i < 12; ++i) cuts.push_back(1 + rng() % (doc.size() - 1));

        for (const size_t cut : cuts) {
            SCOPED_TRACE(std::string(c.name) + ", cut after " + std::to_string(cut) + " of its " + std::to_string(doc.size()) + " bytes");
            auto torn = good;
            torn.insert(torn.end(), doc.begin(), doc.begin() + static_cast<long>(cut));
            if (c.headerLost) std::fill_n(torn.begin() + static_cast<long>(good.size()), std::min<size_t>(cut, 16), 0);
            writeFile(dir.file(name + ".nestra"), torn);

            Box& box = open(name);
            EXPECT_EQ(contents(box), kBalanceOnly);
            EXPECT_TRUE(boxBytes(name) == good) << "the file is not cut back to the acknowledged record";
            expectNoNotice();
            restart();
        }
    }
}

struct PowerCutCase {
    const char* name;
    double keepUnsynced;
};

// The same write through the engine, the power cut at its sync with part of its bytes on the
// disk (the file system keeps a prefix of what was written since the last sync).
TEST_F(TornWriteTest, PowerCutDuringSuchAWriteLeavesEveryOtherRecord) {
    const PowerCutCase cases[] = {
        {"a tenth kept", 0.1}, {"half kept", 0.5}, {"all but a few bytes kept", 0.99999}, {"nothing kept", 0}};
    fs->modelPowerCuts = true;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "cut" + std::to_string(n++);
        Box& box = open(name);
        await(box.put("balance", "100"));
        const std::string path = dir.file(name + ".nestra");
        bool cut = false;
        fs->onCall = [&](FaultOp op, const std::string& at) {
            if (op == FaultOp::Sync && at == path && !cut) {
                cut = true;
                fs->powerCut(c.keepUnsynced);
            }
        };
        auto write = box.put("doc", forgingText(1'500'000));
        executor.runAll();
        EXPECT_TRUE(cut);
        EXPECT_NE(errorOf(write), "");
        restartAfterPowerCut();

        Box& again = open(name);
        EXPECT_EQ(contents(again), kBalanceOnly);
        expectNoNotice();
        restart();
    }
}

// A length too short for any frame gives no place to go on, so the load searches for the next
// frame. The frame that the value of the damaged one carries is followed by the rest of that
// value, not by whole frames up to the end of the file: the search passes it by and goes on at
// the next frame the writer put, which the notice names.
TEST_F(TornWriteTest, SearchPassesFramesThatAValueCarries) {
    auto bytes = acknowledgedBalance("search");
    auto carrier = frameBytes("x", Value(forgingText(2000)));
    std::fill_n(carrier.begin(), 4, 0);
    carrier[0] = 3;
    const auto next = frameBytes("c", Value(3));
    bytes.insert(bytes.end(), carrier.begin(), carrier.end());
    bytes.insert(bytes.end(), next.begin(), next.end());
    writeFile(dir.file("search.nestra"), bytes);

    Box& box = open("search");
    EXPECT_EQ(contents(box), (Records{{"balance", Value("100")}, {"c", Value(3)}}));
    const auto notices = engine->takeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_THAT(notices[0].text, ::testing::EndsWith("check these records, which were read from there: \"c\"."));
}

}  // namespace
}  // namespace nestra::test
