// Durability: a write completes only once its bytes are synced, the writes of one turn share one
// sync, a failed sync fails its writes without a trace, and after a power cut every
// acknowledged write is there and every box opens.
#include <atomic>
#include <map>
#include <optional>
#include <random>
#include <set>

#include "store_fixture.h"

namespace nestra::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class DurabilityTest : public RoutedStoreTest {
protected:
    void SetUp() override {
        fs->modelPowerCuts = true;
        RoutedStoreTest::SetUp();
    }
    int syncs() const { return fs->calls(FaultOp::Sync); }
};

struct GroupCase {
    const char* name;
    int writes;         // puts issued
    bool awaitEach;     // await each put before the next
    int expectedSyncs;  // syncs of the box file they cost
};

TEST_P(DurabilityTest, WritesOfOneTurnShareOneSync) {
    const GroupCase cases[] = {
        {"one write", 1, false, 1},
        {"100 writes in one turn", 100, false, 1},
        {"writes awaited one by one", 5, true, 5},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Box& box = open("group" + std::to_string(n++));
        const int before = syncs();
        std::vector<Future<void>> writes;
        for (int i = 0; i < c.writes; ++i) {
            writes.push_back(box.put("k" + std::to_string(i), i));
            if (c.awaitEach) await(writes.back());
        }
        executor.runAll();
        for (const auto& w : writes) EXPECT_EQ(errorOf(w), "");
        EXPECT_EQ(syncs() - before, c.expectedSyncs);
    }
}

// The caller learns of a write only after the sync that covers it. (The sync runs on the worker
// while the loop delivers the events: only a count crosses between them.)
TEST_P(DurabilityTest, CompletionFollowsTheSync) {
    Box& box = open("order");
    std::atomic<int> synced = 0;
    fs->onCall = [&](FaultOp op, const std::string& path) {
        if (op == FaultOp::Sync && path == dir.file("order.nestra")) ++synced;
    };
    std::vector<std::string> seen;
    auto sub = box.watch([&](const BoxEvent& e) { seen.push_back("event " + e.key.toString()); });
    box.put("a", 1).then([&](std::exception_ptr) { seen.push_back("a done, syncs " + std::to_string(synced)); });
    box.put("b", 2).then([&](std::exception_ptr) { seen.push_back("b done, syncs " + std::to_string(synced)); });
    executor.runAll();
    fs->onCall = nullptr;
    EXPECT_THAT(seen, ElementsAre("event a", "event b", "a done, syncs 1", "b done, syncs 1"));
}

struct NothingToWriteCase {
    const char* name;
    int steps;                       // loop steps run between the put and the write of nothing
    std::optional<FaultOp> failing;  // the put's append (Write) or its sync fails
};

// A write with nothing to write (a deletion of absent keys) keeps its place in the order: a
// caller that awaits only the last of its writes must not hear of it before the put ahead of it
// is synced, whether that put is still queued, being appended (on the worker for a large one)
// or waiting for its sync. It shares the put's sync and its outcome, and costs no sync of its own.
TEST_P(DurabilityTest, AWriteOfNothingCompletesAfterThePendingWritesBeforeIt) {
    const NothingToWriteCase cases[] = {
        {"put queued", 0, {}},
        {"put one step on", 1, {}},
        {"put two steps on", 2, {}},
        {"put three steps on", 3, {}},
        {"sync fails", 0, FaultOp::Sync},
        {"sync fails, one step on", 1, FaultOp::Sync},
        {"append fails", 0, FaultOp::Write},
        {"append fails, one step on", 1, FaultOp::Write},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "nothing" + std::to_string(n++);
        Box& box = open(name);
        const int before = syncs();
        if (c.failing) fs->inject({*c.failing, 1, EIO, 0, false, name + ".nestra"});
        std::vector<std::string> done;
        auto put = box.put("doc", std::string(1000, 'x'));
        put.then([&](std::exception_ptr) { done.push_back("put"); });
        for (int i = 0; i < c.steps; ++i) executor.runOne();
        auto nothing = box.deleteAll({"absent", "missing"});
        nothing.then([&](std::exception_ptr) { done.push_back("delete"); });
        executor.runAll();
        fs->clearFaults();
        EXPECT_THAT(done, ElementsAre("put", "delete"));
        EXPECT_THAT(errorOf(put), HasSubstr(c.failing ? "Input/output error" : ""));
        // A failed sync covered it too; a failed append was the put's own.
        EXPECT_EQ(errorOf(nothing), c.failing == FaultOp::Sync ? errorOf(put) : "");
        EXPECT_EQ(syncs() - before, c.failing == FaultOp::Write ? 0 : 1);
        EXPECT_EQ(box.containsKey("doc"), !c.failing);
    }
    // With nothing pending, it completes at once and syncs nothing.
    Box& box = open("idle");
    const int before = syncs();
    EXPECT_TRUE(box.deleteAll({"absent"}).isReady());
    executor.runAll();
    EXPECT_EQ(syncs() - before, 0);
}

struct SyncFailCase {
    const char* name;
    bool cutBackFails;  // the file cannot be cut back to its synced end either
};

// Every write of a group whose sync fails fails, in memory as on disk: a later write and a
// reopen show the box as it was before the group.
TEST_P(DurabilityTest, FailedSyncFailsEveryWriteOfItsGroup) {
    const SyncFailCase cases[] = {{"sync fails", false}, {"sync and cut-back fail", true}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "syncfail" + std::to_string(n++);
        Box& box = open(name);
        await(box.put("a", "first"));
        const auto bytesBefore = boxBytes(name);
        fs->inject({FaultOp::Sync, 1, EIO, 0, false, name + ".nestra"});
        if (c.cutBackFails) fs->inject({FaultOp::Truncate, 1, EIO, 0, false, name + ".nestra"});
        std::vector<std::string> events;
        auto sub = box.watch([&](const BoxEvent& e) { events.push_back(e.key.toString() + "=" + e.value.toString()); });
        auto batch = box.putAll({{"x", "12345"}, {"y", "ghost"}});
        auto single = box.put("a", "second");
        executor.runAll();
        EXPECT_THAT(errorOf(batch), HasSubstr("Input/output error"));
        EXPECT_THAT(errorOf(single), HasSubstr("Input/output error"));
        EXPECT_THAT(events, ElementsAre("x=12345", "y=ghost", "a=second", "x=null", "y=null", "a=first"));
        EXPECT_THAT(contents(box), ElementsAre(std::pair<std::string, Value>("a", "first")));
        if (!c.cutBackFails) {
            EXPECT_EQ(boxBytes(name), bytesBefore);
        }
        fs->clearFaults();
        await(box.put("z", "after"));
        Box& again = reopen(name);
        EXPECT_THAT(contents(again), ElementsAre(std::pair<std::string, Value>("a", "first"),
                                                 std::pair<std::string, Value>("z", "after")));
        EXPECT_TRUE(logs.empty()) << logs.front();  // nothing to repair
    }
}

// ---- power cuts ----

using State = std::optional<std::string>;  // a key's value, or absent
using Records = std::map<std::string, std::string>;

struct Op {
    enum Kind { Put, Delete, Clear, Compact } kind = Put;
    std::vector<std::pair<std::string, std::string>> puts;
    std::vector<std::string> deletes;
};

void applyOp(Records& records, const Op& op) {
    switch (op.kind) {
        case Op::Put:
            for (const auto& [k, v] : op.puts) records[k] = v;
            break;
        case Op::Delete:
            for (const auto& k : op.deletes) records.erase(k);
            break;
        case Op::Clear: records.clear(); break;
        case Op::Compact: break;
    }
}

struct CutCase {
    const char* name;
    double keepUnsynced;  // share of the bytes written since the last sync that reach the disk
};

// Random turns of writes, clears and compactions; the power fails at a random sync (of the box
// file, the compaction copy or the folder). Afterwards the box opens, every acknowledged write
// is there, and a key that an unacknowledged write touched shows its acknowledged state or a
// state that those writes, applied in order, passed through.
TEST_P(DurabilityTest, AcknowledgedWritesSurviveAPowerCut) {
    const CutCase cases[] = {{"unsynced bytes lost", 0}, {"torn: half of them kept", 0.5}, {"all of them kept", 1}};
    int trial = 0;
    for (const auto& c : cases) {
        for (uint32_t seed = 1; seed <= 12; ++seed) {
            SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
            std::mt19937 rng(seed);
            const std::string name = "cut" + std::to_string(trial++);
            Box* box = &open(name);

            int countdown = 1 + static_cast<int>(rng() % 40);
            bool cut = false;
            fs->onCall = [&](FaultOp op, const std::string&) {
                if ((op == FaultOp::Sync || op == FaultOp::SyncDirectory) && !cut && --countdown == 0) {
                    cut = true;
                    fs->powerCut(c.keepUnsynced);
                }
            };

            Records acknowledged;
            std::vector<Op> unacknowledged;
            int counter = 0;
            for (int turn = 0; turn < 30 && !cut; ++turn) {
                std::vector<std::pair<Op, Future<void>>> issued;
                std::vector<std::pair<Op, Future<size_t>>> clears;
                const int count = 1 + static_cast<int>(rng() % 6);
                for (int i = 0; i < count; ++i) {
                    Op op;
                    const int pick = static_cast<int>(rng() % 100);
                    if (pick < 65) {
                        const int entries = 1 + static_cast<int>(rng() % 3);
                        std::vector<std::pair<StoreKey, Value>> batch;
                        for (int e = 0; e < entries; ++e) {
                            const std::string key = "k" + std::to_string(rng() % 8);
                            const std::string value = "v" + std::to_string(++counter) + std::string(rng() % 200, 'x');
                            op.puts.emplace_back(key, value);
                            batch.emplace_back(key, value);
                        }
                        // A key given twice keeps its last value, as in the model.
                        issued.emplace_back(op, box->putAll(batch));
                    } else if (pick < 88) {
                        op.kind = Op::Delete;
                        std::vector<StoreKey> keys;
                        for (int e = 0; e < 2; ++e) {
                            op.deletes.push_back("k" + std::to_string(rng() % 8));
                            keys.emplace_back(op.deletes.back());
                        }
                        issued.emplace_back(op, box->deleteAll(keys));
                    } else if (pick < 94) {
                        op.kind = Op::Clear;
                        clears.emplace_back(op, box->clear());
                        issued.emplace_back(op, Future<void>());
                    } else {
                        op.kind = Op::Compact;
                        issued.emplace_back(op, box->compact());
                    }
                }
                executor.runAll();
                size_t nextClear = 0;
                for (auto& [op, future] : issued) {
                    bool ok;
                    if (op.kind == Op::Clear) {
                        ok = !clears[nextClear++].second.hasError();
                    } else {
                        ok = !future.hasError() || op.kind == Op::Compact;
                    }
                    // Writes are acknowledged in the order they were issued: after the first
                    // failure (the cut), nothing later is.
                    if (ok && unacknowledged.empty()) {
                        applyOp(acknowledged, op);
                    } else if (op.kind != Op::Compact) {
                        unacknowledged.push_back(op);
                    }
                }
            }
            if (!cut) fs->powerCut(c.keepUnsynced);
            restartAfterPowerCut();
            logs.clear();
            auto reopened = engine->openBox(name);
            executor.runAll();
            ASSERT_EQ(errorOf(reopened), "");

            std::map<std::string, std::set<State>> allowed;
            auto stateOf = [](const Records& r, const std::string& key) {
                auto it = r.find(key);
                return it == r.end() ? State() : State(it->second);
            };
            for (int k = 0; k < 8; ++k) {
                const std::string key = "k" + std::to_string(k);
                allowed[key].insert(stateOf(acknowledged, key));
            }
            Records passing = acknowledged;
            for (const Op& op : unacknowledged) {
                applyOp(passing, op);
                for (auto& [key, states] : allowed) states.insert(stateOf(passing, key));
            }
            Records found;
            for (auto& [key, value] : contents(*reopened.get())) found[key] = value.asString();
            for (const auto& [key, value] : found) EXPECT_TRUE(allowed.count(key)) << "unknown key " << key;
            for (const auto& [key, states] : allowed) {
                EXPECT_TRUE(states.count(stateOf(found, key)))
                    << key << " holds " << stateOf(found, key).value_or("nothing") << ", acknowledged "
                    << stateOf(acknowledged, key).value_or("nothing");
            }
        }
    }
}

NESTRA_BOTH_WRITE_ROUTES(DurabilityTest);

}  // namespace
}  // namespace nestra::test
