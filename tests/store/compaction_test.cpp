// Compaction: when it starts, what it keeps, and what happens when it fails.
#include "binary/frame_helper.h"
#include "store_fixture.h"

namespace nestra::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class CompactionTest : public StoreTest {
protected:
    // Frames in the box file, as parsed back.
    std::vector<Frame> framesOnDisk(const std::string& name) {
        std::vector<Frame> frames;
        auto bytes = boxBytes(name);
        EXPECT_EQ(FrameHelper::framesFromBytes(bytes, *engine, [&](Frame&& f) { frames.push_back(std::move(f)); }), -1);
        return frames;
    }
    // Puts and awaits the key `count` times.
    void putTimes(Box& box, const StoreKey& key, int count) {
        for (int i = 0; i < count; ++i) await(box.put(key, i));
    }
};

TEST_F(CompactionTest, SixtyTwoPutsOfOneKeyCompact) {
    Box& box = open("onekey");
    putTimes(box, "k", 61);
    EXPECT_EQ(framesOnDisk("onekey").size(), 61u);  // 60 superseded: not yet
    putTimes(box, "k", 1);
    EXPECT_EQ(framesOnDisk("onekey").size(), 1u);
    EXPECT_EQ(box.deletedEntries(), 0u);
    EXPECT_EQ(reopen("onekey").get("k"), Value(0));
}

TEST_F(CompactionTest, ThousandLiveRecordsNeedMoreThanFifteenPercent) {
    Box& box = open("thousand");
    std::vector<std::pair<StoreKey, Value>> records;
    for (int i = 0; i < 1000; ++i) records.emplace_back(i, "v");
    await(box.putAll(records));
    for (int i = 0; i < 150; ++i) await(box.put(i, "w"));
    EXPECT_EQ(framesOnDisk("thousand").size(), 1150u);
    await(box.put(150, "w"));
    EXPECT_EQ(framesOnDisk("thousand").size(), 1000u);
    Box& again = reopen("thousand");
    EXPECT_EQ(again.get(150), Value("w"));
    EXPECT_EQ(again.get(151), Value("v"));
}

TEST_F(CompactionTest, DeletingEveryRecordLeavesAnEmptyFile) {
    Box& box = open("emptied");
    std::vector<std::pair<StoreKey, Value>> records;
    for (int i = 0; i < 61; ++i) records.emplace_back("key" + std::to_string(i), i);
    await(box.putAll(records));
    for (int i = 0; i < 60; ++i) await(box.deleteKey("key" + std::to_string(i)));
    EXPECT_EQ(framesOnDisk("emptied").size(), 121u);
    await(box.deleteKey("key60"));
    EXPECT_TRUE(boxBytes("emptied").empty());
    EXPECT_EQ(reopen("emptied").length(), 0u);
}

struct DeadBytesCase {
    const char* name;
    size_t liveBytes;  // a record that stays
    size_t churnBytes; // a record put and deleted again and again
    int rounds;
    bool compacts;
};

// A few large records superseded again and again (as a sync's pending copy of a whole company is,
// every run) are too few for the rule by count; they compact the box once they take more than
// half of the file and more than the engine's floor (here 1 MiB). Churn beside a larger live
// record does not.
TEST_F(CompactionTest, LargeSupersededRecordsCompactByTheirBytes) {
    const DeadBytesCase cases[] = {
        {"256 KiB put and deleted 5 times", 0, 256u << 10, 5, true},
        {"256 KiB put and deleted 3 times (below the floor)", 0, 256u << 10, 3, false},
        {"512 KiB put and deleted 3 times beside 2 MiB live", 2u << 20, 512u << 10, 3, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "deadbytes" + std::to_string(n++);
        engine->setCompactionDeadBytes(1u << 20);
        Box& box = open(name);
        if (c.liveBytes) await(box.put("stays", std::string(c.liveBytes, 's')));
        for (int round = 0; round < c.rounds; ++round) {
            await(box.put("pending", std::string(c.churnBytes, static_cast<char>('a' + round))));
            await(box.deleteKey("pending"));
        }
        const size_t written = c.liveBytes + c.churnBytes * static_cast<size_t>(c.rounds);
        if (c.compacts) {
            EXPECT_LT(boxBytes(name).size(), c.liveBytes + c.churnBytes + 100) << "at most one dead copy left";
        } else {
            EXPECT_GT(boxBytes(name).size(), written);
        }
        Box& again = reopen(name);
        EXPECT_FALSE(again.containsKey("pending"));
        EXPECT_EQ(again.containsKey("stays"), c.liveBytes > 0);
    }
}

struct OpenCase {
    const char* name;
    size_t liveBytes;    // a record that stays beside the churned one ("" when 0)
    size_t recordBytes;  // the churned record
    int copies;          // how often it is put
    bool deleteIt;       // and then deleted
    bool compacts;
};

// A file mostly made of superseded frames is compacted at the next open, however small it is,
// once its dead bytes pass a floor of a few KiB and outweigh the live ones; the counting rules
// of the writes never fired for it (too few frames, far below their byte floor).
TEST_F(CompactionTest, OpeningAMostlyDeadFileCompactsIt) {
    const OpenCase cases[] = {
        {"30 copies of one 21 KB record", 0, 21 * 1024, 30, false, true},
        {"5 records of 8 KB put, each deleted", 0, 8 * 1024, 5, true, true},
        {"3 copies of a 4 KB record (dead bytes below the floor)", 0, 4 * 1024, 3, false, false},
        {"10 copies of a 4 KB record beside 200 KB live", 200 * 1024, 4 * 1024, 10, false, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "atopen" + std::to_string(n++);
        Box& box = open(name);
        if (c.liveBytes) await(box.put("stays", std::string(c.liveBytes, 's')));
        for (int i = 0; i < c.copies; ++i) {
            const StoreKey key = c.deleteIt ? StoreKey("churn" + std::to_string(i)) : StoreKey("churn");
            await(box.put(key, std::string(c.recordBytes, static_cast<char>('a' + i % 26))));
            if (c.deleteIt) await(box.deleteKey(key));
        }
        const size_t framesBefore = framesOnDisk(name).size();
        ASSERT_EQ(framesBefore, (c.liveBytes ? 1u : 0u) + static_cast<size_t>(c.copies) * (c.deleteIt ? 2 : 1))
            << "the writes compacted already";

        Box& again = reopen(name);
        const size_t live = (c.liveBytes ? 1u : 0u) + (c.deleteIt ? 0u : 1u);
        EXPECT_EQ(framesOnDisk(name).size(), c.compacts ? live : framesBefore);
        EXPECT_EQ(again.length(), live);
        if (!c.deleteIt) {
            EXPECT_EQ(again.get("churn"), Value(std::string(c.recordBytes, static_cast<char>('a' + (c.copies - 1) % 26))));
        }
        EXPECT_EQ(again.containsKey("stays"), c.liveBytes > 0);
        // Writes after the open land in the compacted file, at offsets memory knows.
        await(again.put("after", "open"));
        EXPECT_EQ(reopen(name).get("after"), Value("open"));
    }
}

// A compaction at open that fails leaves the box working on its old file; the next open tries
// again.
TEST_F(CompactionTest, AFailedCompactionAtOpenKeepsTheOldFile) {
    Box& box = open("atopenfails");
    for (int i = 0; i < 30; ++i) await(box.put("pending", std::string(21 * 1024, static_cast<char>('a' + i % 26))));
    const auto before = boxBytes("atopenfails");
    engine.reset();
    executor.runAll();
    engine = makeEngine();
    fs->inject(Fault{.op = FaultOp::Rename});
    Box& again = open("atopenfails");
    EXPECT_EQ(boxBytes("atopenfails"), before);
    EXPECT_THAT(logs, Contains(HasSubstr("Compaction of box atopenfails failed")));
    await(again.put("k", "v"));
    EXPECT_EQ(again.get("pending"), Value(std::string(21 * 1024, static_cast<char>('a' + 29 % 26))));
    Box& third = reopen("atopenfails");
    EXPECT_EQ(framesOnDisk("atopenfails").size(), 2u);
    EXPECT_EQ(third.get("k"), Value("v"));
}

// The power fails at each point of the compaction that an open starts (before each sync, the
// rename and the folder sync): whatever reached the disk, the box opens afterwards with its
// record.
TEST_F(CompactionTest, APowerCutDuringTheCompactionAtOpenLosesNothing) {
    fs->modelPowerCuts = true;
    const std::string last(21 * 1024, static_cast<char>('a' + 29 % 26));
    for (int cutAt = 1; cutAt <= 5; ++cutAt) {
        SCOPED_TRACE("power cut at the compaction's file step " + std::to_string(cutAt));
        const std::string name = "cutatopen" + std::to_string(cutAt);
        Box& box = open(name);
        for (int i = 0; i < 30; ++i) await(box.put("pending", std::string(21 * 1024, static_cast<char>('a' + i % 26))));
        await(box.put("small", 1));
        engine.reset();
        executor.runAll();
        engine = makeEngine();

        int countdown = cutAt;
        bool cut = false;
        fs->onCall = [&](FaultOp op, const std::string&) {
            const bool step = op == FaultOp::Sync || op == FaultOp::SyncDirectory || op == FaultOp::Rename;
            if (step && !cut && --countdown == 0) {
                cut = true;
                fs->powerCut(0.5);
            }
        };
        auto opened = engine->openBox(name);
        executor.runAll();
        restartAfterPowerCut();
        Box& again = open(name);
        EXPECT_EQ(again.length(), 2u);
        EXPECT_EQ(again.get("pending"), Value(last));
        EXPECT_EQ(again.get("small"), Value(1));
        if (!cut) {
            EXPECT_EQ(framesOnDisk(name).size(), 2u) << "the open compacted without reaching that step";
        }
    }
}

// The compacted golden file was made independently of the engine: the live frames of the
// scripted file copied byte for byte in file order.
TEST_F(CompactionTest, MatchesTheGoldenCompactedFile) {
    writeFile(dir.file("golden.nestra"), readFile(std::string(QUORVANE_TEST_DATA) + "/store/scripted.bin"));
    Box& box = open("golden");
    EXPECT_EQ(box.deletedEntries(), 3u);
    await(box.compact());
    EXPECT_EQ(boxBytes("golden"), readFile(std::string(QUORVANE_TEST_DATA) + "/store/scripted_compacted.bin"));
    EXPECT_EQ(reopen("golden").length(), 4u);
}

TEST_F(CompactionTest, WritesQueuedDuringCompactionLandInTheNewFile) {
    Box& box = open("queued");
    for (int i = 0; i < 20; ++i) await(box.put(i % 5, i));
    auto compaction = box.compact();
    auto second = box.compact();
    EXPECT_TRUE(second.isReady());  // one is queued already
    box.put("late", "value");
    box.deleteKey(0);
    box.putAll({{1, "one"}, {7, "seven"}});
    executor.runAll();
    EXPECT_FALSE(compaction.hasError());
    // Key k last held 15 + k; 0 is deleted, 1 replaced, 7 and "late" new.
    std::vector<std::pair<std::string, Value>> expected{{"1", Value("one")}, {"2", Value(17)},    {"3", Value(18)},
                                                        {"4", Value(19)},    {"7", Value("seven")}, {"late", Value("value")}};
    EXPECT_EQ(contents(box), expected);
    EXPECT_EQ(framesOnDisk("queued").size(), 5u + 4u);  // four live frames copied, four appended
    // A second compaction copies by the offsets the queued writes got in the new file.
    await(box.put("late", "again"));
    await(box.compact());
    expected.back().second = Value("again");
    EXPECT_EQ(contents(box), expected);
    EXPECT_EQ(framesOnDisk("queued").size(), box.length());
    EXPECT_EQ(contents(reopen("queued")), expected);
}

// A write issued before a compaction ran but appended after it fails: the record it replaced is
// restored, and it must still be in the file, at the offset memory holds.
TEST_F(CompactionTest, RollbackAfterCompactionRestoresAStoredRecord) {
    Box& box = open("restore");
    await(box.put("k", "original"));
    putTimes(box, "pad", 5);
    auto compaction = box.compact();
    fs->inject({FaultOp::Write, 1, EIO, 0, false, "restore.nestra"});
    auto failing = box.put("k", "rolled back");
    executor.runAll();
    EXPECT_FALSE(compaction.hasError());
    EXPECT_TRUE(failing.hasError());
    EXPECT_EQ(box.get("k"), Value("original"));
    putTimes(box, "pad", 3);
    await(box.compact());
    EXPECT_EQ(framesOnDisk("restore").size(), 2u);
    EXPECT_EQ(reopen("restore").get("k"), Value("original"));
}

struct CompactionFault {
    const char* name;
    Fault fault;
    bool replaced;  // the compacted file took the box file's place anyway
};

TEST_F(CompactionTest, FailedCompactionKeepsTheBoxWorking) {
    const CompactionFault cases[] = {
        {"copy cannot be created", {FaultOp::Open, 1, EACCES, 0, false, ".nestrac"}, false},
        {"copy cannot be written", {FaultOp::Write, 1, ENOSPC, 100, false, ".nestrac"}, false},
        {"copy cannot be synced", {FaultOp::Sync, 1, EIO, 0, false, ".nestrac"}, false},
        {"rename fails", {FaultOp::Rename, 1, EIO}, false},
        {"folder sync fails", {FaultOp::SyncDirectory, 1, EIO}, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "cfault" + std::to_string(n++);
        Box& box = open(name);
        await(box.put("keep", "me"));
        putTimes(box, "k", 10);
        const auto before = boxBytes(name);
        fs->inject(c.fault);
        auto compaction = box.compact();
        executor.runAll();
        EXPECT_FALSE(errorOf(compaction).empty());
        fs->clearFaults();
        EXPECT_FALSE(std::filesystem::exists(dir.file(name + ".nestrac")));
        EXPECT_EQ(boxBytes(name).size() < before.size(), c.replaced);
        await(box.put("after", 1));
        await(box.compact());  // a later compaction runs again
        EXPECT_EQ(framesOnDisk(name).size(), 3u);
        Box& again = reopen(name);
        EXPECT_EQ(again.get("keep"), Value("me"));
        EXPECT_EQ(again.get("k"), Value(9));
        EXPECT_EQ(again.get("after"), Value(1));
    }
    EXPECT_TRUE(logs.empty());
}

// A compaction started by a write's check fails: the committed write still succeeds, the error
// is logged, and the next write tries again.
TEST_F(CompactionTest, FailedTriggeredCompactionDoesNotFailTheWrite) {
    Box& box = open("trigger");
    putTimes(box, "k", 61);
    fs->inject({FaultOp::Rename, 1, EIO});
    auto write = box.put("k", "62nd");
    executor.runAll();
    EXPECT_EQ(errorOf(write), "");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_THAT(logs[0], HasSubstr("Compaction of box trigger failed"));
    EXPECT_EQ(framesOnDisk("trigger").size(), 62u);
    await(box.put("k", "63rd"));
    EXPECT_EQ(framesOnDisk("trigger").size(), 1u);
    EXPECT_EQ(reopen("trigger").get("k"), Value("63rd"));
}

// The folder does not let compaction create its copy: every automatic compaction fails and is
// logged, the writes still succeed, and the user is told once that the file keeps growing.
TEST_F(CompactionTest, CompactionThatKeepsFailingIsToldOnce) {
    Box& box = open("growing");
    fs->inject({FaultOp::Open, 1, EACCES, 0, true, "growing.nestrac"});
    putTimes(box, "k", 70);  // compactions start from the 62nd put on
    const auto notices = engine->takeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].kind, StoreNotice::Kind::CompactionFailing);
    EXPECT_EQ(notices[0].box, "growing");
    EXPECT_THAT(notices[0].text, HasSubstr("could not be compacted"));
    EXPECT_THAT(notices[0].text, HasSubstr("Permission denied"));
    EXPECT_EQ(logs.size(), 9u);  // each failure is logged
    EXPECT_EQ(framesOnDisk("growing").size(), 70u);
    fs->clearFaults();
    putTimes(box, "k", 1);
    EXPECT_EQ(framesOnDisk("growing").size(), 1u);
    EXPECT_EQ(reopen("growing").get("k"), Value(0));
}

}  // namespace
}  // namespace nestra::test

namespace nestra::test {
namespace {

class SupersededCountTest : public CompactionTest {};

struct PendingCase {
    const char* name;
    bool clear;  // a clear instead of a compaction runs ahead of the pending writes
};

// Writes issued after a compaction or a clear was queued supersede each other before either
// runs: the count of superseded frames must still match the file they end up in, or the next
// compaction comes late.
TEST_F(SupersededCountTest, MatchesTheFileWhenWritesWereQueuedBehind) {
    const PendingCase cases[] = {{"compaction ahead", false}, {"clear ahead", true}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "count" + std::to_string(n++);
        Box& box = open(name);
        putTimes(box, "pad", 5);
        if (c.clear) {
            box.clear();
        } else {
            box.compact();
        }
        box.put("k", 1);
        box.put("k", 2);
        box.deleteKey("k");
        executor.runAll();
        const size_t inMemory = box.deletedEntries();
        EXPECT_EQ(inMemory, 2u);
        EXPECT_EQ(reopen(name).deletedEntries(), inMemory);
    }
}

}  // namespace
}  // namespace nestra::test

namespace nestra::test {
namespace {

class CompactionEofTest : public CompactionTest {};

struct CutCase {
    const char* name;
    size_t keepFromEnd;  // bytes of the last frame to leave in place after the cut (0: the whole frame goes)
};

// Another program cut the box file short while the box was open: compaction finds a live frame
// missing and fails without touching the box file.
TEST_F(CompactionEofTest, FileCutShortFailsWithUnexpectedEof) {
    const CutCase cases[] = {{"cut inside the last frame", 3}, {"last frame gone", 0}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "cut" + std::to_string(n++);
        Box& box = open(name);
        putTimes(box, "k", 3);
        const size_t before = boxBytes(name).size();
        await(box.put("last", "frame"));
        auto bytes = boxBytes(name);
        bytes.resize(before + c.keepFromEnd);
        writeFile(dir.file(name + ".nestra"), bytes);
        auto compaction = box.compact();
        executor.runAll();
        EXPECT_EQ(errorOf(compaction), "Could not compact box: Unexpected EOF.");
        EXPECT_EQ(boxBytes(name), bytes);
        EXPECT_FALSE(std::filesystem::exists(dir.file(name + ".nestrac")));
    }
}

}  // namespace
}  // namespace nestra::test
