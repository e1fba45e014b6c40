// The writes that one merge collects for a putAll.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "object/value.h"

namespace quorvane {

// Writes collected for one putAll: each key once, at the place of its first write, with its
// last value; a merge reads its own writes still to go from here before the box. The keys are
// found through a table of places (open addressing), not a node and a copy of the key per write:
// those would live through the merge's loop among the records it stores, and leave holes
// between them once let go.
template <class V>
class PendingWritesOf {
public:
    const V* find(const nestra::StoreKey& key) const {
        if (_slots.empty()) return nullptr;
        const size_t place = _slots[_slotOf(key)];
        return place == 0 ? nullptr : &_entries[place - 1].second;
    }
    void set(nestra::StoreKey key, V value) {
        if ((_entries.size() + 1) * 2 > _slots.size()) _grow();
        size_t& place = _slots[_slotOf(key)];
        if (place != 0) {
            _entries[place - 1].second = std::move(value);
            return;
        }
        _entries.emplace_back(std::move(key), std::move(value));
        place = _entries.size();
    }
    bool empty() const { return _entries.empty(); }
    std::vector<std::pair<nestra::StoreKey, V>> take() {
        _slots = {};
        return std::exchange(_entries, {});
    }

private:
    // The slot that holds `key`, or the empty one where it goes (with at least one slot).
    size_t _slotOf(const nestra::StoreKey& key) const {
        const size_t mask = _slots.size() - 1;
        size_t slot = nestra::StoreKeyHash{}(key) & mask;
        while (_slots[slot] != 0 && !(_entries[_slots[slot] - 1].first == key)) slot = (slot + 1) & mask;
        return slot;
    }
    void _grow() {
        std::vector<size_t> table(std::max<size_t>(64, _slots.size() * 2), 0);
        const size_t mask = table.size() - 1;
        for (size_t i = 0; i < _entries.size(); ++i) {
            size_t slot = nestra::StoreKeyHash{}(_entries[i].first) & mask;
            while (table[slot] != 0) slot = (slot + 1) & mask;
            table[slot] = i + 1;
        }
        _slots = std::move(table);
    }

    std::vector<std::pair<nestra::StoreKey, V>> _entries;
    std::vector<size_t> _slots;  // 1 + the entry's place, 0 for none; a power of two long
};

using PendingWrites = PendingWritesOf<nestra::Value>;

}  // namespace quorvane
