// The box's files: the lock, clean-up after an interrupted compaction, repair of a torn end.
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
