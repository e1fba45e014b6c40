// The box's files: the lock, clean-up after an interrupted compaction, repair of a torn end.
#include <map>
#include <set>

#include "backend/storage_backend.h"
#include "binary/frame_helper.h"
#include "box/change_notifier.h"
#include "box/keystore.h"
#include "crypto/crc32.h"
#include "store_fixture.h"

namespace nestra::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class BoxFilesTest : public StoreTest {
protected:
    // A box "name" holding a=1 and b="two", with its files released.
    std::vector<uint8_t> makeBox(const std::string& name) {
        Box& box = open(name);
        await(box.putAll({{"a", 1}, {"b", "two"}}));
        engine.reset();
        executor.runAll();
        engine = makeEngine();
        return boxBytes(name);
    }
    std::vector<std::string> sideFiles(const std::string& name) {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
            const std::string file = entry.path().filename().string();
            if (file.rfind(name + ".nestra.corrupt-", 0) == 0) found.push_back(entry.path().string());
        }
        return found;
    }
};

TEST_F(BoxFilesTest, CompactionFileBesideTheBoxFileIsDropped) {
    makeBox("both");
    writeFile(dir.file("both.nestrac"), {1, 2, 3});
    Box& box = open("both");
    EXPECT_FALSE(std::filesystem::exists(dir.file("both.nestrac")));
    EXPECT_EQ(box.length(), 2u);
    EXPECT_TRUE(logs.empty());
}

TEST_F(BoxFilesTest, LoneCompactionFileBecomesTheBoxFile) {
    makeBox("lone");
    std::filesystem::rename(dir.file("lone.nestra"), dir.file("lone.nestrac"));
    Box& box = open("lone");
    EXPECT_THAT(logs, ElementsAre("Restoring compacted file."));
    EXPECT_FALSE(std::filesystem::exists(dir.file("lone.nestrac")));
    EXPECT_EQ(box.get("b"), Value("two"));
}

// A torn or damaged end is cut off after the last whole frame; the cut bytes are kept beside the
// box, and the next write appends where the good frames end.
TEST_F(BoxFilesTest, DamagedEndIsRepairedAndKept) {
    struct Case {
        const char* name;
        std::function<std::vector<uint8_t>(const std::vector<uint8_t>& good)> tail;
    };
    const Case cases[] = {
        {"one stray byte", [](const auto&) { return std::vector<uint8_t>{0x2a}; }},
        {"three stray bytes", [](const auto&) { return std::vector<uint8_t>{1, 2, 3}; }},
        {"frame cut short", [](const auto& good) { return std::vector<uint8_t>(good.begin(), good.begin() + 10); }},
        {"frame with a flipped bit",
         [](const auto& good) {
             std::vector<uint8_t> frame(good.begin(), good.begin() + good[0]);
             frame[6] ^= 0x04;
             return frame;
         }},
        {"stored length of 7", [](const auto&) { return std::vector<uint8_t>{7, 0, 0, 0, 0, 0, 0, 0, 0}; }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "torn" + std::to_string(n++);
        const auto good = makeBox(name);
        const auto tail = c.tail(good);
        auto damaged = good;
        damaged.insert(damaged.end(), tail.begin(), tail.end());
        writeFile(dir.file(name + ".nestra"), damaged);
        logs.clear();

        Box& box = open(name);
        ASSERT_FALSE(logs.empty());
        EXPECT_EQ(logs[0], "Recovering corrupted box.");
        EXPECT_EQ(box.length(), 2u);
        EXPECT_EQ(boxBytes(name), good);
        const auto kept = sideFiles(name);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(readFile(kept[0]), tail);

        await(box.put("c", 3));
        logs.clear();
        Box& again = reopen(name);
        EXPECT_TRUE(logs.empty());
        EXPECT_EQ(again.length(), 3u);
    }
}

// Side files do not pile up beside a box that is torn again and again: the newest four stay,
// no more of them than fit in 64 MiB together, and the newest always. Other files stay.
TEST_F(BoxFilesTest, SideFilesBesideABoxAreBounded) {
    const auto good = makeBox("bounded");
    const std::vector<std::string> others{dir.file("other.nestra.corrupt-20000101-000000"),
                                          dir.file("bounded.nestra.corrupt-20000101-000000-notes")};
    for (const auto& other : others) writeFile(other, {9});
    auto ours = [&] {
        auto found = sideFiles("bounded");
        std::erase(found, others[1]);
        return found;
    };
    auto tearWith = [&](const std::vector<uint8_t>& tail) {
        auto damaged = good;
        damaged.insert(damaged.end(), tail.begin(), tail.end());
        writeFile(dir.file("bounded.nestra"), damaged);
        open("bounded");
        engine.reset();
        executor.runAll();
        engine = makeEngine();
    };

    std::vector<std::vector<uint8_t>> tails;
    for (uint8_t round = 1; round <= 6; ++round) {
        SCOPED_TRACE("torn end " + std::to_string(round));
        tails.push_back({round});
        tearWith(tails.back());
        const size_t expected = std::min<size_t>(round, StorageBackend::kKeptSideFiles);
        std::vector<std::vector<uint8_t>> kept;
        for (const auto& path : ours()) kept.push_back(readFile(path));
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(kept, std::vector<std::vector<uint8_t>>(tails.end() - static_cast<long>(expected), tails.end()));
    }

    const size_t large = StorageBackend::kKeptSideFileBytes / 2 + 1;
    for (uint8_t round = 1; round <= 2; ++round) {
        SCOPED_TRACE("large torn end " + std::to_string(round));
        tearWith(std::vector<uint8_t>(large, static_cast<uint8_t>(0xF0 + round)));
        // The first still leaves room for the three newest small ones; the second, none.
        ASSERT_EQ(ours().size(), round == 1 ? 4u : 1u);
    }
    const auto last = readFile(ours().at(0));
    EXPECT_EQ(last.size(), large);
    EXPECT_EQ(last.front(), 0xF2);
    for (const auto& other : others) EXPECT_TRUE(std::filesystem::exists(other)) << other;
}

// Side files made within one second keep the order they were made in (a number after the time
// that pruning freed is not taken again), so the bound keeps the newest and deletes the oldest.
TEST_F(BoxFilesTest, SideFilesOfOneSecondAreBoundedNewestFirst) {
    const auto good = makeBox("second");
    const auto frozen = std::chrono::system_clock::now();
    BackendManager manager(fs);
    std::vector<std::vector<uint8_t>> tails;
    for (uint8_t round = 1; round <= 8; ++round) {
        SCOPED_TRACE("torn end " + std::to_string(round));
        tails.push_back({round});
        auto damaged = good;
        damaged.push_back(round);
        writeFile(dir.file("second.nestra"), damaged);
        auto backend = manager.open("second", dir.path);
        backend->clock = [frozen] { return frozen; };
        ChangeNotifier notifier(executor);
        Keystore keystore(notifier);
        keystore.beginLoad();
        backend->initialize(*engine, keystore);
        keystore.endLoad();
        backend->close();
        keystore.release();

        const size_t expected = std::min<size_t>(round, StorageBackend::kKeptSideFiles);
        std::vector<std::vector<uint8_t>> kept;
        for (const auto& path : sideFiles("second")) kept.push_back(readFile(path));
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(kept, std::vector<std::vector<uint8_t>>(tails.end() - static_cast<long>(expected), tails.end()));
    }
}

TEST_F(BoxFilesTest, SecondRepairKeepsTheFirstSideFile) {
    const auto good = makeBox("twice");
    for (int round = 0; round < 2; ++round) {
        auto damaged = good;
        damaged.push_back(static_cast<uint8_t>(round + 1));
        writeFile(dir.file("twice.nestra"), damaged);
        open("twice");
        engine.reset();
        executor.runAll();
        engine = makeEngine();
    }
    auto kept = sideFiles("twice");
    ASSERT_EQ(kept.size(), 2u);
    std::sort(kept.begin(), kept.end());
    std::vector<std::vector<uint8_t>> contents{readFile(kept[0]), readFile(kept[1])};
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::vector<uint8_t>>{{1}, {2}}));
}

// A frame whose checksum matches but whose content cannot be read is not a torn end: the open
// fails and the file stays as it is.
TEST_F(BoxFilesTest, UnreadableWholeFrameFailsTheOpen) {
    auto good = makeBox("unreadable");
    std::vector<uint8_t> frame{14, 0, 0, 0, 0, 5, 0, 0, 0, 13};
    uint32_t crc = Crc32::compute(frame.data(), 0, frame.size());
    for (int i = 0; i < 4; ++i) frame.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    good.insert(good.end(), frame.begin(), frame.end());
    writeFile(dir.file("unreadable.nestra"), good);
    auto future = engine->openBox("unreadable");
    executor.runAll();
    EXPECT_THAT(errorOf(future), HasSubstr("unknown typeId: 13"));
    EXPECT_EQ(boxBytes("unreadable"), good);
    EXPECT_FALSE(std::filesystem::exists(dir.file("unreadable.lock")));
    EXPECT_FALSE(engine->isBoxOpen("unreadable"));
}

TEST_F(BoxFilesTest, SecondEngineFindsTheBoxLocked) {
    Box& box = open("shared");
    await(box.put("a", 1));

    Nestra other(executor, fs);
    other.init(dir.path);
    auto refused = other.openBox("shared");
    executor.runAll();
    EXPECT_THAT(errorOf(refused), HasSubstr("Cannot lock"));
    // The failed open left the first engine's lock file and box alone.
    EXPECT_TRUE(std::filesystem::exists(dir.file("shared.lock")));
    await(box.put("b", 2));
    auto again = other.openBox("shared");
    executor.runAll();
    EXPECT_TRUE(again.hasError());

    await(box.close());
    auto opened = other.openBox("shared");
    executor.runAll();
    ASSERT_EQ(errorOf(opened), "");
    EXPECT_EQ(opened.get()->length(), 2u);
}

// Clean-up after an interrupted compaction happens under the lock: a second engine must not
// delete the compaction file of a compaction that the first engine is running.
TEST_F(BoxFilesTest, CleanUpWaitsForTheLock) {
    Box& box = open("cleanup");
    await(box.put("a", 1));
    writeFile(dir.file("cleanup.nestrac"), {9, 9, 9});  // stands for a copy in progress
    Nestra other(executor, fs);
    other.init(dir.path);
    auto refused = other.openBox("cleanup");
    executor.runAll();
    EXPECT_TRUE(refused.hasError());
    EXPECT_TRUE(std::filesystem::exists(dir.file("cleanup.nestrac")));
}

}  // namespace
}  // namespace nestra::test

namespace nestra::test {
namespace {

// Another process closes the box (deleting the lock file) and a third creates a new lock file
// between our open of the lock file and our lock call: the lock we got is on a file no longer at
// the path, so the open must lock the file that is there now.
TEST_F(BoxFilesTest, LockFileReplacedBeforeLockingIsLockedAgain) {
    bool replaced = false;
    const std::string lockPath = dir.file("moved.lock");
    fs->onCall = [&](FaultOp op, const std::string& path) {
        if (op != FaultOp::Lock || path != lockPath || replaced) return;
        replaced = true;
        std::filesystem::remove(lockPath);
        writeFile(lockPath, {});
    };
    Box& box = open("moved");
    fs->onCall = nullptr;
    EXPECT_TRUE(replaced);
    EXPECT_TRUE(box.isOpen());
    auto probe = posixFileSystem()->open(lockPath, OpenMode::Create);
    EXPECT_FALSE(probe->tryLockExclusive());  // held by the box
}

}  // namespace
}  // namespace nestra::test

namespace nestra::test {
namespace {

// A small box whose file holds overwrites and a deletion, so that losing a frame can bring an
// older record back.
class DamagedFrameTest : public BoxFilesTest {
protected:
    struct Made {
        std::vector<uint8_t> bytes;
        std::vector<Frame> frames;  // as parsed back, with offsets and lengths
    };
    Made makeHistory(const std::string& name, size_t padBytes = 24) {
        Box& box = open(name);
        const std::string pad(padBytes, '.');
        await(box.put("a", "alpha" + pad));
        await(box.put(7, "seven" + pad));
        await(box.put("b", "bravo" + pad));
        await(box.put("a", "alpha again" + pad));
        await(box.put("c", "charlie" + pad));
        await(box.deleteKey("b"));
        await(box.put(9, "nine" + pad));
        await(box.put("d", "delta" + pad));
        engine.reset();
        executor.runAll();
        engine = makeEngine();
        Made made{boxBytes(name), {}};
        EXPECT_EQ(FrameHelper::framesFromBytes(made.bytes, *engine, [&](Frame&& f) { made.frames.push_back(std::move(f)); }), -1);
        return made;
    }
    // The records that the frames other than those skipped leave, in key order.
    static std::vector<std::pair<std::string, Value>> replayWithout(const std::vector<Frame>& frames, std::set<size_t> skipped) {
        std::map<std::string, std::pair<StoreKey, Value>> live;
        for (size_t i = 0; i < frames.size(); ++i) {
            if (skipped.count(i)) continue;
            if (frames[i].deleted) {
                live.erase(frames[i].key.toString());
            } else {
                live[frames[i].key.toString()] = {frames[i].key, frames[i].value};
            }
        }
        std::vector<std::pair<StoreKey, Value>> ordered;
        for (auto& [text, entry] : live) ordered.push_back(entry);
        std::sort(ordered.begin(), ordered.end(), [](const auto& x, const auto& y) { return compare(x.first, y.first) < 0; });
        std::vector<std::pair<std::string, Value>> out;
        for (auto& [key, value] : ordered) out.emplace_back(key.toString(), value);
        return out;
    }
    static std::vector<uint8_t> without(const std::vector<uint8_t>& bytes, const std::vector<const Frame*>& frames) {
        std::vector<uint8_t> out;
        size_t at = 0;
        for (const Frame* f : frames) {
            out.insert(out.end(), bytes.begin() + static_cast<long>(at), bytes.begin() + f->offset);
            at = static_cast<size_t>(f->offset) + f->length;
        }
        out.insert(out.end(), bytes.begin() + static_cast<long>(at), bytes.end());
        return out;
    }
    static std::vector<uint8_t> bytesOf(const std::vector<uint8_t>& bytes, const Frame& f) {
        return {bytes.begin() + f.offset, bytes.begin() + f.offset + f.length};
    }
    static std::string quoted(const StoreKey& key) { return key.isInt() ? key.toString() : "\"" + key.toString() + "\""; }
};

struct FlipCase {
    const char* name;
    std::function<size_t(const Frame&)> at;  // the byte of the frame whose bit flips
    bool keyIntact;                          // the frame's key bytes are untouched
};

// One flipped bit in any frame loses that frame only: every other record survives, the frame's
// bytes are set aside, the file is rewritten without them, and the user learns which record may
// have lost its latest change. A flip in the last frame is a torn end, cut off as before.
TEST_F(DamagedFrameTest, FlippedBitInAnyFrameLosesOnlyThatFrame) {
    const FlipCase cases[] = {
        {"length field", [](const Frame&) { return size_t{1}; }, true},
        {"length field, low byte", [](const Frame&) { return size_t{0}; }, true},
        {"middle", [](const Frame& f) { return size_t{f.length / 2}; }, false},
        {"checksum", [](const Frame& f) { return size_t{f.length - 2}; }, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string base = "flip" + std::to_string(n++);
        const Made made = makeHistory(base);
        for (size_t f = 0; f < made.frames.size(); ++f) {
            SCOPED_TRACE(std::string(c.name) + ", frame " + std::to_string(f));
            const std::string name = base + "_" + std::to_string(f);
            const Frame& hit = made.frames[f];
            auto damaged = made.bytes;
            damaged[static_cast<size_t>(hit.offset) + c.at(hit)] ^= 0x10;
            writeFile(dir.file(name + ".nestra"), damaged);
            logs.clear();

            Box& box = open(name);
            EXPECT_EQ(contents(box), replayWithout(made.frames, {f}));
            EXPECT_EQ(boxBytes(name), without(made.bytes, {&hit}));
            const auto kept = sideFiles(name);
            ASSERT_EQ(kept.size(), 1u);
            EXPECT_EQ(readFile(kept[0]), bytesOf(damaged, hit));
            ASSERT_FALSE(logs.empty());
            EXPECT_EQ(logs[0], "Recovering corrupted box.");
            const auto notices = engine->takeNotices();
            if (f + 1 == made.frames.size()) {
                EXPECT_TRUE(notices.empty());
            } else {
                ASSERT_EQ(notices.size(), 1u);
                EXPECT_EQ(notices[0].kind, StoreNotice::Kind::Repaired);
                EXPECT_EQ(notices[0].box, name);
                EXPECT_THAT(notices[0].text, HasSubstr(kept[0]));
                if (c.keyIntact) {
                    EXPECT_THAT(notices[0].text, HasSubstr("latest change: " + quoted(hit.key) + "."));
                }
            }

            // The repaired file is whole: it opens without repair, and writes append to it.
            await(box.put("e", "echo"));
            logs.clear();
            Box& again = reopen(name);
            EXPECT_TRUE(logs.empty());
            EXPECT_TRUE(engine->takeNotices().empty());
            EXPECT_EQ(again.get("e"), Value("echo"));
            EXPECT_EQ(again.length(), replayWithout(made.frames, {f}).size() + 1);
        }
    }
}

// A length too short for any frame gives no place to go on: the records after it are read from
// the first place where whole frames run to the end of the file, and the notice names them.
TEST_F(DamagedFrameTest, LengthTooShortForAFrameIsPassedByASearch) {
    const Made made = makeHistory("searched");
    const Frame& hit = made.frames[2];
    auto damaged = made.bytes;
    const uint8_t shortLength[4] = {3, 0, 0, 0};
    std::copy(std::begin(shortLength), std::end(shortLength), damaged.begin() + hit.offset);
    writeFile(dir.file("searched.nestra"), damaged);

    Box& box = open("searched");
    EXPECT_EQ(contents(box), replayWithout(made.frames, {2}));
    EXPECT_EQ(boxBytes("searched"), without(made.bytes, {&hit}));
    EXPECT_EQ(readFile(sideFiles("searched").at(0)), bytesOf(damaged, hit));
    const auto notices = engine->takeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_THAT(notices[0].text, HasSubstr(" Which records lost their latest change could not be read: any record of this "
                                           "box may show an older state."));
    EXPECT_THAT(notices[0].text, HasSubstr(" After damage whose length could not be read, reading went on where whole "
                                           "records run to the end of the file; check these records, which were read "
                                           "from there: \"a\", \"c\", \"b\", 9, \"d\"."));
}

TEST_F(DamagedFrameTest, NoticeSaysWhatWasSetAsideAndWhichRecordMayBeOlder) {
    const Made made = makeHistory("told");
    const Frame& hit = made.frames[5];  // the deletion of "b"
    auto damaged = made.bytes;
    damaged[static_cast<size_t>(hit.offset + hit.length) - 1] ^= 0x01;
    writeFile(dir.file("told.nestra"), damaged);
    Box& box = open("told");
    EXPECT_EQ(box.get("b"), Value("bravo" + std::string(24, '.')));  // the lost deletion brought it back
    const auto notices = engine->takeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text, "The data file " + dir.file("told.nestra") +
                                   " was damaged and has been repaired: every readable record was kept, and the " +
                                   std::to_string(hit.length) + " bytes that could not be read were set aside in " +
                                   sideFiles("told").at(0) +
                                   ". This record may have lost its latest change: \"b\". Where a lost change was a "
                                   "deletion, the older record is back.");
}

// Damage in two places, one of them with an unreadable key: both are set aside in one side file,
// in file order, and the notice says that not every key could be read. The file is read in
// pieces; in a large one the two damaged frames lie in different pieces.
TEST_F(DamagedFrameTest, DamageInSeveralPlacesIsCutOutTogether) {
    for (const size_t pad : {size_t{24}, size_t{400'000}}) {
        SCOPED_TRACE("records of " + std::to_string(pad) + " bytes");
        const std::string name = "several" + std::to_string(pad);
        const Made made = makeHistory(name, pad);
        const Frame& first = made.frames[1];
        const Frame& second = made.frames[4];
        auto damaged = made.bytes;
        damaged[static_cast<size_t>(first.offset) + 4] ^= 0x80;  // the key type
        damaged[static_cast<size_t>(second.offset + second.length) - 1] ^= 0x01;
        writeFile(dir.file(name + ".nestra"), damaged);
        Box& box = open(name);
        EXPECT_EQ(contents(box), replayWithout(made.frames, {1, 4}));
        EXPECT_EQ(boxBytes(name), without(made.bytes, {&first, &second}));
        auto expectedSide = bytesOf(damaged, first);
        const auto secondBytes = bytesOf(damaged, second);
        expectedSide.insert(expectedSide.end(), secondBytes.begin(), secondBytes.end());
        EXPECT_EQ(readFile(sideFiles(name).at(0)), expectedSide);
        const auto notices = engine->takeNotices();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_THAT(notices[0].text, HasSubstr("These records may have lost their latest change: \"c\", and others whose keys could not be read."));
    }
}

struct KeepFailCase {
    const char* name;
    Fault fault;
    bool damageInTheMiddle;  // else a torn end
    bool rewritten;          // the box file was rewritten without the damaged bytes anyway
    const char* reason;
};

// The damaged bytes cannot be set aside (a full disk, a side file that cannot be created or
// synced): the box opens anyway with every valid record, no partial side file is left, and the
// user learns why the bytes were not kept. Failed attempts do not pile up side files.
TEST_F(DamagedFrameTest, DamagedBytesThatCannotBeKeptDoNotStopTheOpen) {
    const KeepFailCase cases[] = {
        {"full disk, torn end", {FaultOp::Write, 1, ENOSPC, 3, true}, false, true, "No space left on device"},
        {"full disk, damage in the middle", {FaultOp::Write, 1, ENOSPC, 3, true}, true, false, "No space left on device"},
        {"side file cannot be created", {FaultOp::Open, 1, EACCES, 0, true, "", ".corrupt-"}, true, true, "Permission denied"},
        {"side file cannot be synced", {FaultOp::Sync, 1, EIO, 0, true, "", ".corrupt-"}, true, true, "Input/output error"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "nokeep" + std::to_string(n++);
        const Made made = makeHistory(name);
        const size_t f = c.damageInTheMiddle ? 2 : made.frames.size() - 1;
        const Frame& hit = made.frames[f];
        auto damaged = made.bytes;
        damaged[static_cast<size_t>(hit.offset) + 6] ^= 0x04;
        writeFile(dir.file(name + ".nestra"), damaged);
        fs->inject(c.fault);
        for (int attempt = 0; attempt < 2; ++attempt) {
            Box& box = open(name);
            EXPECT_EQ(contents(box), replayWithout(made.frames, {f}));
            EXPECT_TRUE(sideFiles(name).empty());
            EXPECT_FALSE(std::filesystem::exists(dir.file(name + ".nestrac")));
            EXPECT_EQ(boxBytes(name), c.rewritten ? without(made.bytes, {&hit}) : damaged);
            const auto notices = engine->takeNotices();
            if (c.rewritten && attempt == 1) {
                EXPECT_TRUE(notices.empty());  // nothing left to repair
            } else {
                ASSERT_EQ(notices.size(), 1u);
                EXPECT_THAT(notices[0].text, HasSubstr("could not be kept"));
                EXPECT_THAT(notices[0].text, HasSubstr(c.reason));
                EXPECT_EQ(notices[0].kind, c.damageInTheMiddle ? StoreNotice::Kind::Repaired : StoreNotice::Kind::DamagedBytesLost);
                if (!c.rewritten) {
                    EXPECT_THAT(notices[0].text, HasSubstr("could not be rewritten without the damaged bytes"));
                }
            }
            engine.reset();
            executor.runAll();
            engine = makeEngine();
        }
        // With room again, the damage still in the file is repaired and kept.
        fs->clearFaults();
        Box& box = open(name);
        EXPECT_EQ(contents(box), replayWithout(made.frames, {f}));
        EXPECT_EQ(boxBytes(name), without(made.bytes, {&hit}));
        EXPECT_EQ(sideFiles(name).size(), c.rewritten ? 0u : 1u);
    }
}

}  // namespace
}  // namespace nestra::test

namespace nestra::test {
namespace {

struct ReadOnlyCase {
    const char* name;
    int error;
    bool lockFileFails;  // the lock file cannot be created either (a read-only file system)
};

// A box file that is read-only on disk opens for reading; every change fails at the call with a
// clear message, changes nothing and raises no event; the user is told once, at the open.
TEST_F(BoxFilesTest, ReadOnlyBoxFileOpensForReading) {
    const ReadOnlyCase cases[] = {{"no write permission", EACCES, false},
                                  {"read-only file", EROFS, false},
                                  {"read-only file system", EROFS, true}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "readonly" + std::to_string(n++);
        const auto bytes = makeBox(name);
        // The open for reading is the first open of the box file, the one for writing the second.
        fs->inject({FaultOp::Open, 2, c.error, 0, true, name + ".nestra"});
        if (c.lockFileFails) fs->inject({FaultOp::Open, 1, EROFS, 0, true, name + ".lock"});
        std::filesystem::remove(dir.file(name + ".lock"));
        Box& box = open(name);
        EXPECT_EQ(box.get("b"), Value("two"));
        const auto notices = engine->takeNotices();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].kind, StoreNotice::Kind::ReadOnly);
        EXPECT_THAT(notices[0].text, HasSubstr("The data file " + dir.file(name + ".nestra") + " is read-only"));

        std::vector<BoxEvent> events;
        auto sub = box.watch([&](const BoxEvent& e) { events.push_back(e); });
        const std::string refusal = "Cannot change box \"" + name + "\": its data file " + dir.file(name + ".nestra") + " is read-only.";
        EXPECT_EQ(errorOf(box.put("c", 3)), refusal);
        EXPECT_EQ(errorOf(box.add("x")), refusal);
        EXPECT_EQ(errorOf(box.deleteKey("a")), refusal);
        EXPECT_EQ(errorOf(box.clear()), refusal);
        executor.runAll();
        EXPECT_TRUE(events.empty());
        EXPECT_EQ(box.length(), 2u);
        EXPECT_EQ(boxBytes(name), bytes);
        EXPECT_EQ(std::filesystem::exists(dir.file(name + ".lock")), !c.lockFileFails);
        fs->clearFaults();
    }
}

// A folder that does not let the program create the box's lock file: the open fails and says
// why.
TEST_F(BoxFilesTest, LockFileThatCannotBeCreatedIsExplained) {
    fs->inject({FaultOp::Open, 1, EACCES, 0, true, "locked.lock"});
    auto future = engine->openBox("locked");
    executor.runAll();
    EXPECT_EQ(errorOf(future), "Cannot open the box \"locked\": the folder " + dir.path +
                                   " does not let this program create its lock file (Permission denied).");
}

// Closing a box releases its lock only once earlier file work is done: an open of the same name
// meanwhile waits for the close instead of failing as if another process held the box.
TEST_F(BoxFilesTest, OpenDuringCloseWaitsForIt) {
    Box& box = open("reopened");
    box.put("a", 1);
    auto closing = box.close();
    auto opening = engine->openBox("reopened");
    executor.runAll();
    EXPECT_EQ(errorOf(closing), "");
    ASSERT_EQ(errorOf(opening), "");
    Box* again = opening.get();
    EXPECT_NE(again, &box);
    EXPECT_TRUE(again->isOpen());
    EXPECT_EQ(again->get("a"), Value(1));
}

}  // namespace
}  // namespace nestra::test
