// The box-wide lookups the LAN merges keep between merges: after any change of the box, a
// refresh answers as an index made afresh from the whole box would.
#include "services/lan_sync/sync_box_indexes.h"

#include <functional>
#include <string>
#include <vector>

#include "lan_sync/lan_test_support.h"
#include "models/box_names.h"

namespace quorvane {
namespace {

using nestra::StoreKey;
using nestra::Value;
using testing::await;
using testing::task;

Value invoice(const std::string& syncId, const std::string& uid = "u1") {
    return Value::Map{{"syncId", syncId}, {"userUid", uid}, {"companyId", "c1"}};
}

// What the index must answer: the later key of each sync id among the user's invoices.
std::optional<StoreKey> afresh(nestra::Box& box, const std::string& syncId) {
    // Each match overwrites found, so the last matching key in the order box.keys() gives is the
    // answer, and a sync id with no match gives an empty optional; invoiceSyncIdOf is asked with
    // "u1", the same user the index is refreshed for.
    std::optional<StoreKey> found;
    for (const StoreKey& key : box.keys())
        if (invoiceSyncIdOf(box.get(key), "u1") == syncId) found = key;
    return found;
}

// 1,500 invoices under the keys 100 to 1599, of the sync ids prefix + 0 to 1499.
std::vector<std::pair<StoreKey, Value>> many(const std::string& prefix) {
    std::vector<std::pair<StoreKey, Value>> entries;
    // The keys start at 100, above every key the earlier steps use, so a bulk put over the cleared
    // box lands on fresh keys; the second call with "r" rewrites the same 1,500 keys, leaving no
    // "m" sync id behind.
    for (int i = 0; i < 1500; ++i) entries.emplace_back(StoreKey(100 + i), invoice(prefix + std::to_string(i)));
    return entries;
}

TEST(SyncBoxIndexes, AfterEachChangeTheInvoiceIndexAnswersAsOneMadeAfresh) {
    testing::Device device;
    nestra::Box& box = device.box(kInvoicesBox);
    // The index reads records through invoiceSyncIdOf, the same function afresh uses, so the two
    // answers can differ only by how the index is kept.
    BoxIndex index(invoiceSyncIdOf);
    struct Step {
        const char* what;
        std::function<void()> change;
    };
    // The steps share one box and run in order, each starting from what the ones before it left.
    const Step steps[] = {
        {"three invoices", [&] {
             await(task(box.put(1, invoice("s1"))));
             await(task(box.put(2, invoice("s2"))));
             await(task(box.put("t", invoice("s3"))));
         }},
        {"records added after the last key, one of a sync id known", [&] {
             await(task(box.put("u", invoice("s2"))));
             await(task(box.put("v", invoice("s4"))));
         }},
        {"a record replaced and another added after the last key", [&] {
             await(task(box.put("u", invoice("s5"))));
             await(task(box.put("w", invoice("s2"))));
         }},
        {"a second record of a sync id at a later key", [&] { await(task(box.put(5, invoice("s1")))); }},
        {"the later one removed", [&] { await(task(box.deleteKey(5))); }},
        {"a record's sync id changed", [&] { await(task(box.put(2, invoice("s9")))); }},
        {"another user's record of a sync id", [&] { await(task(box.put(3, invoice("s1", "u2")))); }},
        {"the same record put again", [&] { await(task(box.put(1, invoice("s1")))); }},
        {"a write noted that never landed", [&] { index.note("s7", StoreKey(7)); }},
        {"a write noted that landed", [&] {
             index.note("s8", StoreKey(8));
             await(task(box.put(8, invoice("s8"))));
         }},
        {"a write noted that landed with another sync id", [&] {
             // The noted sync id s6 is not what lands: afresh then gives s6 no key and s10 key 6.
             index.note("s6", StoreKey(6));
             await(task(box.put(6, invoice("s10"))));
         }},
        {"a write noted under a new key for a known sync id, never landed", [&] { index.note("s2", StoreKey(20)); }},
        {"a noted write removed again before the refresh", [&] {
             index.note("s11", StoreKey(13));
             await(task(box.put(13, invoice("s11"))));
             await(task(box.deleteKey(13)));
         }},
        {"a write noted for a record the box holds as it was", [&] { index.note("s1", StoreKey(1)); }},
        {"noted writes among records replaced, removed and added in the middle", [&] {
             index.note("s12", StoreKey(4));
             await(task(box.put(4, invoice("s12"))));
             index.note("s9", StoreKey(9));
             await(task(box.put(9, invoice("s9"))));
             await(task(box.deleteKey("v")));
             await(task(box.put("u", invoice("s4"))));
         }},
        {"two of a sync id, then the earlier removed", [&] {
             // The refresh between the puts and the delete makes the index hold s2 at key 11
             // first; removing key 10 afterwards must leave s2 at key 11.
             await(task(box.put(10, invoice("s2"))));
             await(task(box.put(11, invoice("s2"))));
             await(index.refresh(box, "u1"));
             await(task(box.deleteKey(10)));
         }},
        {"everything removed", [&] { await(task(box.clear())); }},
        {"many added at once", [&] { await(task(box.putAll(many("m")))); }},
        {"many replaced at once, and one more added", [&] {
             await(task(box.putAll(many("r"))));
             // Every "m" record is now an "r" record, so m5 must come back as key 5000 alone.
             await(task(box.put(5000, invoice("m5"))));
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        // find is only compared after an awaited refresh.
        await(index.refresh(box, "u1"));
        // The list includes ids absent at various points (s7, s11, the m and r ids before their
        // bulk steps), so empty answers are checked as well as found keys; m1499, r0 and r1499
        // test both ends of the bulk writes.
        for (const char* syncId : {"s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s10", "s11", "s12", "m5", "m1499",
                                   "r0", "r1499"}) {
            SCOPED_TRACE(syncId);
            EXPECT_EQ(index.find(syncId), afresh(box, syncId));
        }
    }
}

}  // namespace
}  // namespace quorvane
