// Small writes queued back to back in a box's chain are appended together, with as few file
// writes as the file allows, and each still lands or fails on its own.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "store_fixture.h"

namespace nestra::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Counts the pieces of every gathered write to files whose path ends with ".nestra".
class CountingFileSystem : public FileSystem {
public:
    explicit CountingFileSystem(std::shared_ptr<FileSystem> inner) : _inner(std::move(inner)) {}
    std::vector<size_t> takeWrites() {
        std::lock_guard lock(_mutex);
        return std::exchange(_writes, {});
    }

    std::unique_ptr<FileHandle> open(const std::string& path, OpenMode mode) override {
        return std::make_unique<File>(*this, _inner->open(path, mode), path.ends_with(".nestra"));
    }
    std::vector<uint8_t> readAll(const std::string& path) override { return _inner->readAll(path); }
    void rename(const std::string& from, const std::string& to) override { _inner->rename(from, to); }
    void remove(const std::string& path) override { _inner->remove(path); }
    bool exists(const std::string& path) override { return _inner->exists(path); }
    void createDirectories(const std::string& path) override { _inner->createDirectories(path); }
    void syncDirectory(const std::string& path) override { _inner->syncDirectory(path); }
    std::optional<FileIdentity> identity(const std::string& path) override { return _inner->identity(path); }

private:
    class File : public FileHandle {
    public:
        File(CountingFileSystem& fs, std::unique_ptr<FileHandle> inner, bool counted)
            : _fs(fs), _inner(std::move(inner)), _counted(counted) {}
        size_t read(uint64_t offset, std::span<uint8_t> out) override { return _inner->read(offset, out); }
        void write(uint64_t offset, std::span<const uint8_t> data) override { _inner->write(offset, data); }
        void writeAll(uint64_t offset, std::span<const std::span<const uint8_t>> pieces, size_t& whole) override {
            if (_counted) {
                std::lock_guard lock(_fs._mutex);
                _fs._writes.push_back(pieces.size());
            }
            _inner->writeAll(offset, pieces, whole);
        }
        void truncate(uint64_t length) override { _inner->truncate(length); }
        uint64_t size() override { return _inner->size(); }
        void sync() override { _inner->sync(); }
        void syncData() override { _inner->syncData(); }
        bool tryLockExclusive() override { return _inner->tryLockExclusive(); }
        FileIdentity identity() override { return _inner->identity(); }
        void close() override { _inner->close(); }

    private:
        CountingFileSystem& _fs;
        std::unique_ptr<FileHandle> _inner;
        bool _counted;
    };

    std::shared_ptr<FileSystem> _inner;
    std::mutex _mutex;
    std::vector<size_t> _writes;
};

class AppendRunTest : public StoreTest {
protected:
    std::shared_ptr<FileSystem> fileSystem() override { return counting; }
    std::shared_ptr<CountingFileSystem> counting = std::make_shared<CountingFileSystem>(fs);
};

struct RunCase {
    const char* name;
    std::function<void(Box&)> writes;  // issued in one turn
    std::vector<size_t> gathered;      // the pieces of each gathered write to the box file
    std::vector<std::string> keys;     // the box's keys afterwards
};

// A run ends at anything else queued in the chain: a large write (written from the worker, not
// gathered) or a clear.
TEST_F(AppendRunTest, SmallWritesOfOneTurnShareOneFileWrite) {
    const std::string large(100'000, 'L');
    const RunCase cases[] = {
        {"100 small writes",
         [](Box& b) {
             for (int i = 0; i < 100; ++i) b.put(i, i);
         },
         {100}, {}},
        {"small, large, small",
         [&](Box& b) {
             b.put("a", 1);
             b.put("b", 2);
             b.put("large", large);
             b.put("c", 3);
         },
         {2, 1}, {"a", "b", "c", "large"}},
        {"small, clear, small",
         [](Box& b) {
             b.put("a", 1);
             b.clear();
             b.put("b", 2);
             b.put("c", 3);
         },
         {1, 2}, {"b", "c"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "run" + std::to_string(n++);
        Box& box = open(name);
        counting->takeWrites();
        c.writes(box);
        executor.runAll();
        EXPECT_THAT(counting->takeWrites(), ElementsAreArray(c.gathered));
        if (!c.keys.empty()) {
            std::vector<std::string> keys;
            for (const StoreKey& key : box.keys()) keys.push_back(key.toString());
            EXPECT_EQ(keys, c.keys);
        }
        const auto before = contents(box);
        EXPECT_EQ(contents(reopen(name)), before);
    }
}

// Writes made while the sync of earlier ones runs join the run queued behind it.
TEST_F(AppendRunTest, WritesOfLaterTurnsJoinTheQueuedRun) {
    Box& box = open("later");
    counting->takeWrites();
    auto first = box.put("a", 1);
    ASSERT_EQ(executor.pending(), 1u);
    executor.runOne();  // a's append; its sync goes to the worker and holds the chain
    auto second = box.put("b", 2);
    auto third = box.put("c", 3);
    executor.runAll();
    EXPECT_EQ(errorOf(first), "");
    EXPECT_EQ(errorOf(second), "");
    EXPECT_EQ(errorOf(third), "");
    EXPECT_THAT(counting->takeWrites(), ElementsAre(1u, 2u));
    EXPECT_EQ(contents(reopen("later")).size(), 3u);
}

struct RunFaultCase {
    const char* name;
    Fault fault;                     // on the box file's writes (one per write of the run here)
    std::vector<std::string> failed; // the writes that fail
};

// A write of a run that cannot be written fails alone, as if appended on its own: its bytes are
// cut off and the writes after it are appended in their place.
TEST_F(AppendRunTest, AWriteOfARunFailsAlone) {
    const RunFaultCase cases[] = {
        {"the second fails", {FaultOp::Write, 2, EIO}, {"b"}},
        {"the second is written in part, then fails", {FaultOp::Write, 2, EIO, 9}, {"b"}},
        {"the disk fills at the second", {FaultOp::Write, 2, ENOSPC, 5, true}, {"b", "c"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "runfault" + std::to_string(n++);
        Box& box = open(name);
        await(box.put("b", "old"));
        Fault fault = c.fault;
        fault.pathSuffix = name + ".nestra";
        fs->inject(fault);
        std::vector<std::string> events;
        auto sub = box.watch([&](const BoxEvent& e) { events.push_back(e.key.toString() + "=" + e.value.toString()); });
        std::map<std::string, Future<void>> writes;
        writes.emplace("a", box.put("a", "new a"));
        writes.emplace("b", box.put("b", "new b"));
        writes.emplace("c", box.put("c", "new c"));
        executor.runAll();
        std::vector<std::string> failed;
        for (const auto& [key, write] : writes)
            if (!errorOf(write).empty()) failed.push_back(key);
        EXPECT_EQ(failed, c.failed);
        std::vector<std::string> expectedEvents = {"a=new a", "b=new b", "c=new c", "b=old"};
        if (c.failed.size() == 2) expectedEvents.push_back("c=null");
        EXPECT_EQ(events, expectedEvents);
        const auto shown = contents(box);
        EXPECT_EQ(shown.size(), c.failed.size() == 2 ? 2u : 3u);
        fs->clearFaults();
        EXPECT_EQ(contents(reopen(name)), shown);
        EXPECT_TRUE(logs.empty()) << logs.front();  // nothing to repair
    }
}

// The platform file's gathered write: pieces of any size (none, and more than one system call
// takes) land back to back; when the file cannot grow past a limit, the pieces before the one
// that crosses it are reported whole.
TEST(PosixGatheredWrite, PiecesLandBackToBackAndAFailureSaysWhereItStopped) {
    TempDir dir;
    auto files = posixFileSystem();
    std::vector<std::vector<uint8_t>> bytes;
    for (int i = 0; i < 1100; ++i) bytes.emplace_back(static_cast<size_t>(i % 7 == 0 ? 0 : 100 + i % 300), static_cast<uint8_t>(i));
    std::vector<std::span<const uint8_t>> pieces(bytes.begin(), bytes.end());
    std::vector<uint8_t> all;
    for (const auto& b : bytes) all.insert(all.end(), b.begin(), b.end());

    auto file = files->open(dir.file("whole.bin"), OpenMode::Create);
    file->write(0, std::vector<uint8_t>{9, 9, 9});
    size_t whole = 0;
    file->writeAll(3, pieces, whole);
    EXPECT_EQ(whole, pieces.size());
    std::vector<uint8_t> expected = {9, 9, 9};
    expected.insert(expected.end(), all.begin(), all.end());
    EXPECT_EQ(readFile(dir.file("whole.bin")), expected);
    file->close();

    // The file may not grow past the middle of piece 40.
    size_t limit = 0;
    for (int i = 0; i < 40; ++i) limit += bytes[i].size();
    limit += bytes[40].size() / 2;
    auto limited = files->open(dir.file("limited.bin"), OpenMode::Create);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit capped = saved;
    capped.rlim_cur = limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &capped), 0);
    std::string error;
    try {
        limited->writeAll(0, pieces, whole);
    } catch (const FileSystemError& e) {
        error = e.what();
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);
    EXPECT_THAT(error, HasSubstr("Cannot write"));
    EXPECT_EQ(whole, 40u);
    const auto written = readFile(dir.file("limited.bin"));
    ASSERT_GE(written.size(), limit - bytes[40].size() / 2);
    EXPECT_TRUE(std::equal(written.begin(), written.end(), all.begin()));
}

}  // namespace
}  // namespace nestra::test
