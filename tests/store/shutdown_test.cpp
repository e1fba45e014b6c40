// The end of the engine: every write made before it reaches the box files, wherever it was on
// its way: queued in its box's chain of file tasks, on the sync worker, or done there with its
// outcome not yet run on the loop.
#include "store_fixture.h"

namespace nestra::test {
namespace {

// Each record as "key=value", a long text by its length.
std::vector<std::string> summary(Box& box) {
    std::vector<std::string> out;
    for (size_t i = 0; i < box.length(); ++i) {
        const Value value = box.getAt(i);
        const std::string text = value.isString() && value.asString().size() > 20
                                     ? std::to_string(value.asString().size()) + " bytes"
                                     : value.toString();
        out.push_back(box.keyAt(i).toString() + "=" + text);
    }
    return out;
}

class ShutdownTest : public StoreTest {};

TEST_F(ShutdownTest, WritesMadeBeforeTheEndReachTheFiles) {
    const std::string large(300'000, 'L');  // written on the worker
    const std::vector<std::string> expectedA{"big=300000 bytes", "one=1", "three=3", "two=2"};
    const std::vector<std::string> expectedB{"doc=300001 bytes", "x=x"};
    // The end comes after this many steps of the loop; the last case runs them all.
    for (int steps = 0; steps <= 16; ++steps) {
        SCOPED_TRACE(std::to_string(steps) + " steps of the loop before the end");
        const std::string a = "a" + std::to_string(steps);
        const std::string b = "b" + std::to_string(steps);
        Box& boxA = open(a);
        Box& boxB = open(b);
        boxA.put("one", 1);
        boxB.put("doc", Value(large + "!"));
        boxA.put("big", Value(large));
        boxA.putAll({{"two", 2}, {"three", 3}});
        boxB.put("x", "x");
        for (int i = 0; i < steps && executor.runOne(); ++i) {
        }
        engine.reset();
        executor.runAll();
        engine = makeEngine();

        EXPECT_EQ(summary(open(a)), expectedA);
        EXPECT_EQ(summary(open(b)), expectedB);
        EXPECT_TRUE(logs.empty()) << logs.front();
        engine.reset();
        executor.runAll();
        engine = makeEngine();
    }
}

}  // namespace
}  // namespace nestra::test
