// The store on the Qt event loop: coroutines awaiting writes, box listenables, the folder and
// the log sink that the caller gives.
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTest>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <qcoro/qcorotask.h>

#include "nestra_ui/box_listenable.h"
#include "nestra_ui/engine.h"
#include "nestra_ui/qt_executor.h"
#include "nestra_ui/store_notices.h"
#include "support/run_task.h"
#include "nestra.h"

namespace {

using ::testing::ElementsAre;
using quorvane::testing::runTask;

class NestraUiTest : public ::testing::Test {
protected:
    // Each test gets its own fresh temporary folder as the store's home.
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        engine.initIn(home.path());
    }
    // Every box is closed while the temporary folder still exists.
    void TearDown() override { runTask(engine.closeAll()); }

    // The name is taken by value so that it lives in the coroutine frame across the suspension; a
    // reference parameter could dangle.
    QCoro::Task<nestra::Box*> openBox(std::string name) { co_return co_await engine.nestra().openBox(name); }

    QTemporaryDir home;
    nestra_ui::QtEngine engine;
};

TEST_F(NestraUiTest, CoroutineAwaitsAPutAfterItsEvents) {
    nestra::Box& box = *runTask(openBox("uiBox"));
    std::vector<std::string> seen;
    // The subscription lives in sub until the test ends; each event records its key.
    auto sub = box.watch([&](const nestra::BoxEvent& e) { seen.push_back("event " + e.key.toString()); });
    auto writer = [](nestra::Box& b, std::vector<std::string>& out) -> QCoro::Task<uint32_t> {
        co_await b.put("k", 1);
        out.push_back("put done");
        co_return co_await b.add("next");
    };
    // The event for k is seen before the coroutine resumes after its put. In this box the first
    // add gets key 0, and that event lands after "put done".
    EXPECT_EQ(runTask(writer(box, seen)), 0u);
    EXPECT_THAT(seen, ElementsAre("event k", "put done", "event 0"));
    // Box names match regardless of case: the box opened as uiBox is reported open as UIBOX.
    EXPECT_TRUE(engine.isBoxOpen("UIBOX"));
}

TEST_F(NestraUiTest, ListenableCallsEachListenerOncePerEvent) {
    nestra::Box& box = *runTask(openBox("listenBox"));
    auto listenable = nestra_ui::listenable(box);
    EXPECT_EQ(&listenable->box(), &box);
    std::vector<std::string> calls;
    // Listeners run in the order they were added, once per event, so putAll's three entries give
    // three first-then-second passes and three signals.
    auto first = listenable->addListener([&] { calls.push_back("first"); });
    auto second = listenable->addListener([&] { calls.push_back("second"); });
    int emitted = 0;
    QObject::connect(listenable.get(), &nestra_ui::BoxListenable::changed, [&] { ++emitted; });

    auto putThree = [](nestra::Box& b) -> QCoro::Task<void> {
        // (built outside the co_await: g++ 12 miscompiles braced lists inside one)
        std::vector<std::pair<nestra::StoreKey, nestra::Value>> entries{{"a", 1}, {"b", 2}, {"c", 3}};
        co_await b.putAll(std::move(entries));
    };
    runTask(putThree(box));
    EXPECT_THAT(calls, ElementsAre("first", "second", "first", "second", "first", "second"));
    EXPECT_EQ(emitted, 3);

    listenable->removeListener(first);
    listenable->removeListener(second);
    // Removing every listener does not detach from the box; only disconnect() does.
    EXPECT_TRUE(listenable->isListening());  // the signal is still connected
    listenable->disconnect();
    EXPECT_FALSE(listenable->isListening());
    calls.clear();
    auto putOne = [](nestra::Box& b) -> QCoro::Task<void> { co_await b.put("d", 4); };
    runTask(putOne(box));
    EXPECT_TRUE(calls.empty());
}

TEST_F(NestraUiTest, ListenerRemovedDuringAPassIsNotCalled) {
    nestra::Box& box = *runTask(openBox("removeBox"));
    auto listenable = nestra_ui::listenable(box);
    std::vector<std::string> calls;
    // Declared before the first listener so that lambda can capture it by reference; the real id
    // is assigned after the first add.
    nestra_ui::BoxListenable::ListenerId second = 0;
    listenable->addListener([&] {
        calls.push_back("first");
        // A removal made during a pass takes effect within that same pass.
        listenable->removeListener(second);
    });
    second = listenable->addListener([&] { calls.push_back("second"); });
    auto putOne = [](nestra::Box& b) -> QCoro::Task<void> { co_await b.put("x", 1); };
    runTask(putOne(box));
    EXPECT_THAT(calls, ElementsAre("first"));
}

TEST_F(NestraUiTest, BoxesLieDirectlyInTheFolderGiven) {
    const std::string folder = home.path().toStdString() + "/Documents";
    // The engine is re-pointed at a subfolder that does not exist yet.
    engine.initIn(QString::fromStdString(folder));
    EXPECT_EQ(engine.nestra().homeDirectory(), folder);
    // The folder is made when the first box opens.
    runTask(engine.openBox("docsBox"));
    EXPECT_TRUE(engine.isBoxOpen("docsBox"));
    // The file takes the lower-cased box name plus .nestra and lies directly in the given folder.
    EXPECT_TRUE(std::filesystem::exists(folder + "/docsbox.nestra"));
}

TEST(NestraUiLog, StoreLogLinesGoToTheSinkGiven) {
    QTemporaryDir home;
    std::vector<std::string> lines;
    // The log sink is given to the engine's constructor, before initIn.
    nestra_ui::QtEngine engine([&](std::string_view line) { lines.emplace_back(line); });
    engine.initIn(home.path());
    const std::string root = home.path().toStdString();
    // Three bytes that cannot be a box are written as its file, so opening it must go through
    // recovery.
    std::ofstream(root + "/tornbox.nestra", std::ios::binary) << "xyz";
    runTask(engine.openBox("tornBox"));
    runTask(engine.closeAll());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Recovering corrupted box.");
}

// A repair found while a box opens reaches the window as a pending notice and a signal.
TEST_F(NestraUiTest, RepairNoticeReachesTheWindow) {
    // Three separate puts, so the file holds three separate writes.
    auto writeThree = [](nestra::Box& b) -> QCoro::Task<void> {
        co_await b.put("a", 1);
        co_await b.put("b", 2);
        co_await b.put("c", 3);
    };
    runTask(writeThree(*runTask(openBox("noticeBox"))));
    runTask(engine.closeAll());
    const std::string file = home.path().toStdString() + "/noticebox.nestra";
    std::vector<char> bytes;
    {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_GT(bytes.size(), 20u);
    // Flips the lowest bit of the byte at index bytes[0] - 1; for example, with a first byte of
    // 24, byte 23 changes.
    bytes[static_cast<size_t>(static_cast<unsigned char>(bytes[0])) - 1] ^= 1;  // the first frame's checksum
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

    std::vector<std::string> logged;
    nestra_ui::StoreNotices notices(engine.nestra(), [&](std::string_view line) { logged.emplace_back(line); });
    QStringList raised;
    QObject::connect(&notices, &nestra_ui::StoreNotices::noticeRaised, [&](const QString& text) { raised.append(text); });
    nestra::Box& box = *runTask(openBox("noticeBox"));
    // Only "a" is lost; the other two entries survive the repair.
    EXPECT_EQ(box.length(), 2u);
    ASSERT_EQ(raised.size(), 1);
    EXPECT_TRUE(raised[0].contains("may have lost its latest change: \"a\"")) << raised[0].toStdString();
    // takePending returns the same notices the signal carried, and empties the queue.
    EXPECT_EQ(notices.takePending(), raised);
    EXPECT_FALSE(notices.hasPending());
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].rfind("Store notice for box noticebox: ", 0), 0u) << logged[0];
}

}  // namespace

namespace {

// The sync worker posts its outcomes from its own thread: they run on the loop, one per step, in
// the order they were posted, interleaved with the loop's own posts in that order too.
TEST(QtExecutor, TasksPostedFromAnotherThreadRunOnTheLoopInOrder) {
    nestra_ui::QtExecutor executor;
    std::vector<int> order;
    std::vector<std::thread::id> ranOn;
    QEventLoop loop;
    const auto task = [&](int i) {
        return [&, i] {
            order.push_back(i);
            ranOn.push_back(std::this_thread::get_id());
        };
    };
    // Task 0 is posted from the loop's thread before the other thread starts.
    executor.post(task(0));
    std::thread poster([&] {
        for (int i = 1; i <= 50; ++i) executor.post(task(i));
    });
    // Joining before posting 51 fixes the expected order at 0 through 51.
    poster.join();
    executor.post(task(51));
    // The quit is posted last, so the loop runs all 52 tasks before it exits.
    executor.post([&] { loop.quit(); });
    loop.exec();
    ASSERT_EQ(order.size(), 52u);
    for (int i = 0; i < 52; ++i) EXPECT_EQ(order[i], i);
    // Every task ran on this thread, the one running the loop, whichever thread posted it.
    for (const auto& id : ranOn) EXPECT_EQ(id, std::this_thread::get_id());
}

}  // namespace
