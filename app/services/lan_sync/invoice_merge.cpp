#include "services/lan_sync/invoice_merge.h"

#include <exception>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "models/box_names.h"
#include "nestra.h"
#include "services/lan_sync/box_slices.h"
#include "services/lan_sync/merge_memo.h"
#include "services/lan_sync/merge_rules.h"
#include "services/lan_sync/pending_writes.h"
#include "services/lan_sync/sync_box_indexes.h"
#include "util/loop_turns.h"
#include "util/shared_texts.h"
#include "util/value_text.h"

namespace quorvane {

using nestra::StoreKey;
using nestra::Value;

QCoro::Task<void> InvoiceMerge::merge(const MergeList& incoming, const std::string& uid) {
    if (incoming.records.empty()) co_return;  // a batch of another collection: no walk over the stored invoices
    nestra::Box& invoices = _engine.box(kInvoicesBox);
    // Sync id -> key; the later key in key order wins. Keys stay valid across the awaits below,
    // where positions would shift with any concurrent removal.
    LoopTurns turns;
    co_await _index.refresh(invoices, uid);
    // New invoices are held under their sync ids until they are added. A sync id listed twice
    // meets the write still to go.
    PendingWrites replaced, added;
    // What each replaced invoice was when read (see merge).
    std::map<StoreKey, Value> readAs;
    Learning learning;
    // Learned of new invoices, whose keys are known once added: position in `learning`, sync id.
    std::vector<std::pair<size_t, std::string>> learnedAdds;
    for (size_t i = 0; i < incoming.records.size(); ++i) {
        if (turns.due()) co_await turns.yield();
        const Value& element = incoming.records[i];
        const std::optional<json::TextDigest> digest = incoming.digest(i);
        const std::string syncId = element.isMap() ? textOrEmpty(element["syncId"]) : std::string();
        if (syncId.empty() || textOrEmpty(element["companyId"]).empty() || textOrEmpty(element["userUid"]) != uid) {
            if (digest) learning.push_back(Learned::passedBy(SyncRecordMemo::Kind::Invoice, *digest));
            continue;
        }
        const auto learn = [&](const StoreKey& key, const Value& expected) {
            if (digest) learning.push_back(Learned{SyncRecordMemo::Kind::Invoice, *digest, key, expected, element, syncId});
        };
        const std::optional<StoreKey> known = _index.find(syncId);
        if (!known) {
            const Value* pending = added.find(StoreKey(syncId));
            if (!pending || (incomingInvoiceWins(*pending, element) && *pending != element)) {
                Value shared = _texts.share(element);
                learn(StoreKey(), shared);
                added.set(StoreKey(syncId), std::move(shared));
            } else {
                learn(StoreKey(), element);
            }
            if (digest) learnedAdds.emplace_back(learning.size() - 1, syncId);
            continue;
        }
        const Value* pending = replaced.find(*known);
        const Value stored = pending ? *pending : invoices.get(*known);
        if (!pending) readAs.emplace(*known, stored);
        // Removed or replaced by something else since the index was made: leave that alone.
        if (!stored.isMap() || textOrEmpty(stored["syncId"]) != syncId) {
            learn(*known, stored);
            continue;
        }
        if (incomingInvoiceWins(stored, element) && stored != element) {
            Value shared = _texts.share(element);
            learn(*known, shared);
            replaced.set(*known, std::move(shared));
        } else {
            learn(*known, stored);
        }
    }
    if (replaced.empty() && added.empty()) {
        co_await _memo.learn(incoming.memo, std::move(learning), nullptr, uid);
        co_return;
    }
    std::vector<Value> additions;
    std::vector<std::string> addedSyncIds;
    for (auto& entry : added.take()) {
        addedSyncIds.push_back(entry.first.asString());
        additions.push_back(std::move(entry.second));
    }
    // Both issued before either is awaited.
    QCoro::Task<void> replacing = putInSlices(invoices, replaced.take(), [&invoices, &readAs](const StoreKey& key) {
        const auto read = readAs.find(key);
        return read != readAs.end() && invoices.get(key) == read->second;
    });
    QCoro::Task<std::vector<uint32_t>> adding = addInSlices(invoices, std::move(additions));
    std::exception_ptr failure;
    try {
        co_await replacing;
    } catch (...) {
        failure = std::current_exception();
    }
    const std::vector<uint32_t> addedKeys = co_await adding;
    if (failure) std::rethrow_exception(failure);
    std::map<std::string, StoreKey> addedAt;
    for (size_t i = 0; i < addedKeys.size() && i < addedSyncIds.size(); ++i) addedAt.emplace(addedSyncIds[i], StoreKey(addedKeys[i]));
    for (const auto& [position, syncId] : learnedAdds) {
        const auto at = addedAt.find(syncId);
        if (at != addedAt.end()) learning[position].key = at->second;
    }
    co_await _memo.learn(incoming.memo, std::move(learning), nullptr, uid);
}

}  // namespace quorvane
