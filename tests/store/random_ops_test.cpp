// Random rounds of overlapping writes, clears and compactions with injected file failures,
// checked against a model: memory, a mirror built from the events, and a reopen must all show
// exactly the writes that succeeded.
#include <map>
#include <random>

#include "store_fixture.h"

namespace nestra::test {
namespace {

// Runs twelve seeds of forty rounds each. Every round injects random write and rename faults,
// issues one to six overlapping putAll, deleteAll, add, clear or compact calls, and drains the
// executor once. It then folds only the calls that succeeded into a model, in the order they were
// issued. Memory and a mirror fed only by watch events must both equal that model. Every tenth
// round, a reopen must equal it as well.
class RandomOpsTest : public StoreTest {};

// One issued call: only the future matching `kind` is set, and `puts` is what the model applies if
// that future succeeded.
struct Issued {
    enum Kind { Write, Add, Clear } kind;
    std::vector<std::pair<std::string, Value>> puts;  // key text -> value (null value = delete)
    Value added;
    Future<void> write;
    Future<uint32_t> add;
    Future<size_t> clear;
};

StoreKey keyFromText(const std::string& text) {
    return text[0] == 's' ? StoreKey(text) : StoreKey(std::stoll(text));
}

TEST_F(RandomOpsTest, MemoryEventsAndFileAgreeWithTheSuccessfulWrites) {
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        // True when a draw in 0..99 falls below `percent`, so chance(30) holds about 30% of the
        // time.
        auto chance = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
        const std::string name = "random" + std::to_string(seed);
        Box* box = &open(name);
        std::map<std::string, Value> model;
        std::map<std::string, Value> mirror;
        auto subscription = box->watch([&](const BoxEvent& e) {
            if (e.value.isNull()) {
                mirror.erase(e.key.toString());
            } else {
                mirror[e.key.toString()] = e.value;
            }
        });
        auto randomKey = [&] {
            // Half integer keys 0..11, half text keys s0..s11; a pool this small makes writes,
            // deletes and adds keep hitting the same keys.
            return rng() % 2 ? std::to_string(rng() % 12) : "s" + std::to_string(rng() % 12);
        };
        int counter = 0;

        for (int round = 0; round < 40; ++round) {
            // Faults are reset each round so that one left unused cannot fail a write of the next
            // round.
            fs->clearFaults();
            for (int f = 0; f < 2; ++f)
                if (chance(30))
                    fs->inject({FaultOp::Write, static_cast<int>(1 + rng() % 4), EIO, rng() % 40, false, name + ".nestra"});
            if (chance(20)) fs->inject({FaultOp::Rename, 1, EIO});

            std::vector<Issued> issued;
            const int ops = 1 + static_cast<int>(rng() % 6);
            for (int i = 0; i < ops; ++i) {
                const int pick = static_cast<int>(rng() % 100);
                Issued op{};
                // pick 0..54 is a putAll, 55..79 a deleteAll, 80..89 an add, 90..94 a clear and
                // 95..99 a compaction.
                if (pick < 55) {
                    op.kind = Issued::Write;
                    const int entries = 1 + static_cast<int>(rng() % 3);
                    std::vector<std::pair<StoreKey, Value>> batch;
                    for (int e = 0; e < entries; ++e) {
                        const std::string key = randomKey();
                        // The shared counter makes every value unique, so a value rolled back or
                        // lost cannot match the model by chance.
                        Value value = Value("v" + std::to_string(++counter));
                        op.puts.emplace_back(key, value);
                        batch.emplace_back(keyFromText(key), value);
                    }
                    op.write = box->putAll(batch);
                } else if (pick < 80) {
                    op.kind = Issued::Write;
                    std::vector<StoreKey> keys;
                    for (int e = 0; e < 2; ++e) {
                        const std::string key = randomKey();
                        // containsKey sees memory at the call, which already holds the earlier
                        // calls of this round.
                        if (box->containsKey(keyFromText(key))) op.puts.emplace_back(key, Value());
                        keys.push_back(keyFromText(key));
                    }
                    op.write = box->deleteAll(keys);
                } else if (pick < 90) {
                    op.kind = Issued::Add;
                    op.added = Value("a" + std::to_string(++counter));
                    op.add = box->add(op.added);
                } else if (pick < 95) {
                    op.kind = Issued::Clear;
                    op.clear = box->clear();
                } else {
                    op.kind = Issued::Write;
                    // A compaction is tracked as a write with no puts: success or failure, it must
                    // leave the content unchanged.
                    op.write = box->compact();
                }
                issued.push_back(std::move(op));
            }
            // Draining once lets every call of the round overlap in the box's file tasks.
            executor.runAll();

            // Folding in issue order lets the last successful write to a key win; a failed call is
            // skipped whole.
            for (auto& op : issued) {
                switch (op.kind) {
                    case Issued::Write:
                        if (op.write.hasError()) break;
                        for (auto& [key, value] : op.puts) {
                            if (value.isNull()) {
                                model.erase(key);
                            } else {
                                model[key] = value;
                            }
                        }
                        break;
                    case Issued::Add:
                        // An added record's key is its integer, kept under its decimal text like
                        // randomKey's integer keys.
                        if (!op.add.hasError()) model[std::to_string(op.add.get())] = op.added;
                        break;
                    case Issued::Clear:
                        // A clear must succeed even with faults injected.
                        ASSERT_FALSE(op.clear.hasError());
                        model.clear();
                        break;
                }
            }
            std::map<std::string, Value> memory;
            for (auto& [key, value] : contents(*box)) memory[key] = value;
            ASSERT_EQ(memory, model) << "round " << round;
            ASSERT_EQ(mirror, model) << "round " << round;
            // Rounds 9, 19, 29 and 39 also check the file: faults are cleared and the watch is
            // cancelled before the box is replaced. Empty logs mean nothing needed repair. A new
            // watch then feeds the same mirror.
            if (round % 10 == 9) {
                fs->clearFaults();
                subscription.cancel();
                box = &reopen(name);
                std::map<std::string, Value> reopened;
                for (auto& [key, value] : contents(*box)) reopened[key] = value;
                ASSERT_EQ(reopened, model) << "reopen after round " << round;
                EXPECT_TRUE(logs.empty()) << logs.front();
                subscription = box->watch([&](const BoxEvent& e) {
                    if (e.value.isNull()) {
                        mirror.erase(e.key.toString());
                    } else {
                        mirror[e.key.toString()] = e.value;
                    }
                });
            }
        }
    }
}

}  // namespace
}  // namespace nestra::test
