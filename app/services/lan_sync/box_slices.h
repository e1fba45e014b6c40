// Large writes of the LAN merges in slices: a write call takes in its records at once, on the loop
// (a small one is encoded there too), so many records go out as several calls, and the loop gets a
// turn between them whenever it has been held for its slice of time (util/loop_turns.h); the
// calls of one turn share a sync. All are awaited together, so that the sync of one turn's writes
// runs while the next turn's are taken in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

#include "object/value.h"

namespace nestra {
class Box;
}

namespace quorvane {

// Records per write call at most.
constexpr size_t kWriteSlice = 250;

// putAll of the entries in slices. `keep`, when given, is asked for each entry right before its
// slice is issued (after any loop turn in between): an entry it refuses is not written. Every
// write is awaited, also after one failed; then the first error is raised.
using KeepEntry = std::function<bool(const nestra::StoreKey&)>;
QCoro::Task<void> putInSlices(nestra::Box& box, std::vector<std::pair<nestra::StoreKey, nestra::Value>> entries,
                              KeepEntry keep = {});
// add of each value, in order, with the same turns; the keys they were stored under.
QCoro::Task<std::vector<uint32_t>> addInSlices(nestra::Box& box, std::vector<nestra::Value> values);
// deleteAll of the keys in the same slices.
QCoro::Task<void> deleteInSlices(nestra::Box& box, std::vector<nestra::StoreKey> keys);

}  // namespace quorvane
