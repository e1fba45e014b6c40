// Clearing a box, also while other writes are on their way to the file.
#include "store_fixture.h"

namespace nestra::test {
namespace {

using ::testing::ElementsAre;

class ClearTest : public StoreTest {
protected:
    Subscription record(Box& box) {
        return box.watch([this](const BoxEvent& e) { events.push_back(e.key.toString() + "=" + e.value.toString()); });
    }
    std::vector<std::string> events;
};

TEST_F(ClearTest, RemovesEveryRecordAndResetsTheCounter) {
    Box& box = open("three");
    await(box.putAll({{"b", 1}, {7, 2}, {"a", 3}}));
    auto sub = record(box);
    EXPECT_EQ(await(box.clear()), 3u);
    EXPECT_THAT(events, ElementsAre("7=null", "a=null", "b=null"));
    EXPECT_TRUE(boxBytes("three").empty());
    EXPECT_EQ(await(box.add("first")), 0u);
    EXPECT_EQ(reopen("three").length(), 1u);
}

TEST_F(ClearTest, WritesMadeAfterTheClearCallSurviveIt) {
    Box& box = open("later");
    await(box.putAll({{5, "old"}, {"gone", 1}}));
    auto cleared = box.clear();
    auto added = box.add("x");  // the key is chosen at the call: 6
    box.put("new", 1);
    executor.runAll();
    EXPECT_EQ(cleared.get(), 2u);
    EXPECT_EQ(added.get(), 6u);
    EXPECT_THAT(contents(box), ElementsAre(std::pair<std::string, Value>("6", "x"), std::pair<std::string, Value>("new", 1)));
    EXPECT_EQ(await(box.add("y")), 7u);  // never reuses a key that is still present
    EXPECT_EQ(reopen("later").length(), 3u);
}

// A write made after the clear call fails: its rollback must not bring back the record it
// replaced, which the clear removed.
TEST_F(ClearTest, RollbackNeverRestoresIntoAClearedBox) {
    Box& box = open("restore");
    await(box.put("a", "before"));
    auto cleared = box.clear();
    fs->inject({FaultOp::Write, 1, EIO, 0, false, "restore.nestra"});
    auto sub = record(box);
    auto failing = box.put("a", "after");
    executor.runAll();
    EXPECT_FALSE(cleared.hasError());
    EXPECT_TRUE(failing.hasError());
    EXPECT_THAT(events, ElementsAre("a=after", "a=null"));
    EXPECT_EQ(box.length(), 0u);
    EXPECT_EQ(reopen("restore").length(), 0u);
}

}  // namespace
}  // namespace nestra::test
