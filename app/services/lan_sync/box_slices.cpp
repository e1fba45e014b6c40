/*
 * Async helpers that write many entries to a nestra `Box`, yielding turns of the loop whenever
 * `LoopTurns` says one is due. `putInSlices` and `deleteInSlices` start one batch write per slice
 * of `kWriteSlice` entries and await them all together through `awaitWrites`. `addInSlices` starts
 * one add per value and awaits them in order.
 */
#include "services/lan_sync/box_slices.h"

#include <algorithm>
#include <exception>

#include "nestra.h"
#include "services/stock/awaited_writes.h"
#include "util/loop_turns.h"

namespace quorvane {

using nestra::StoreKey;
using nestra::Value;

// The `keep` filter runs when each slice is built, not before any write begins. With a slice of
// 100, 250 entries give three slices, and a slice the filter empties writes nothing.
QCoro::Task<void> putInSlices(nestra::Box& box, std::vector<std::pair<StoreKey, Value>> entries, KeepEntry keep) {
    std::vector<nestra::Future<void>> writes;
    LoopTurns turns;
    for (size_t start = 0; start < entries.size(); start += kWriteSlice) {
        if (turns.due()) co_await turns.yield();
        const auto first = entries.begin() + static_cast<std::ptrdiff_t>(start);
        const auto last = entries.begin() + static_cast<std::ptrdiff_t>(std::min(entries.size(), start + kWriteSlice));
        std::vector<std::pair<StoreKey, Value>> slice;
        for (auto it = first; it != last; ++it)
            if (!keep || keep(it->first)) slice.push_back(std::move(*it));
        if (!slice.empty()) writes.push_back(box.putAll(std::move(slice)));
    }
    co_await awaitWrites(std::move(writes));
}

// Every add is awaited even after one fails, so no future is left unawaited. The first failure is
// then rethrown; on success the keys follow the order of `values`.
QCoro::Task<std::vector<uint32_t>> addInSlices(nestra::Box& box, std::vector<Value> values) {
    std::vector<nestra::Future<uint32_t>> writes;
    writes.reserve(values.size());
    LoopTurns turns;
    for (size_t i = 0; i < values.size(); ++i) {
        if (turns.due()) co_await turns.yield();
        writes.push_back(box.add(std::move(values[i])));
    }
    std::vector<uint32_t> keys;
    std::exception_ptr failure;
    for (auto& write : writes) {
        try {
            keys.push_back(co_await write);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
    co_return keys;
}

// Unlike `putInSlices`, nothing is rechecked here, so callers filter the keys before calling.
QCoro::Task<void> deleteInSlices(nestra::Box& box, std::vector<StoreKey> keys) {
    std::vector<nestra::Future<void>> writes;
    LoopTurns turns;
    for (size_t start = 0; start < keys.size(); start += kWriteSlice) {
        if (turns.due()) co_await turns.yield();
        const auto first = keys.begin() + static_cast<std::ptrdiff_t>(start);
        const auto last = keys.begin() + static_cast<std::ptrdiff_t>(std::min(keys.size(), start + kWriteSlice));
        writes.push_back(box.deleteAll(std::vector<StoreKey>(std::make_move_iterator(first), std::make_move_iterator(last))));
    }
    co_await awaitWrites(std::move(writes));
}

}  // namespace quorvane
