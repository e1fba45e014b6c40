#include "services/sync_box_indexes.h"

#include <utility>

#include "nestra.h"
#include "services/sync_record_memo.h"
#include "util/value_text.h"

namespace quorvane {

using nestra::StoreKey;
using nestra::Value;

namespace {

bool sameRecord(const Value& a, const Value& b) {
    if (SyncRecordMemo::sameObject(a, b)) return true;
    return !a.isMap() && !b.isMap() && a == b;
}

}  // namespace

std::string invoiceSyncIdOf(const Value& record, const std::string& uid) {
    if (!record.isMap() || textOrEmpty(record["userUid"]) != uid) return {};
    return textOrEmpty(record["syncId"]);
}

std::string ledgerEventIdOf(const Value& record, const std::string&) {
    if (!record.isMap() || record["eventId"].isNull()) return {};
    return textForm(record["eventId"]);
}

void BoxIndex::refresh(const nestra::Box& box, const std::string& uid) {
    if (uid != _uid || !_built) {
        _uid = uid;
        _seen.clear();
    }
    bool changed = !_built;
    std::vector<Seen> next;
    next.reserve(box.length());
    size_t old = 0;
    const nestra::Box::KeysView keys = box.keys();
    const nestra::Box::ValuesView values = box.values();
    auto value = values.begin();
    for (auto key = keys.begin(); key != keys.end(); ++key, ++value) {
        // Walked side by side in key order: what the old walk has before this key is gone.
        while (old < _seen.size() && _seen[old].key < *key) {
            ++old;
            changed = true;
        }
        if (old < _seen.size() && _seen[old].key == *key) {
            if (sameRecord(_seen[old].value, *value)) {
                next.push_back(std::move(_seen[old++]));
                continue;
            }
            ++old;
        }
        changed = true;
        next.push_back(Seen{*key, *value, _extract(*value, uid)});
    }
    if (old < _seen.size()) changed = true;
    _seen = std::move(next);
    // Writes noted since the last refresh may not have landed: the walk is what counts.
    if (!changed && !_noted) return;
    _byText.clear();
    _byText.reserve(_seen.size());
    for (const Seen& seen : _seen)
        if (!seen.text.empty()) _byText.insert_or_assign(seen.text, seen.key);
    _built = true;
    _noted = false;
}

std::optional<StoreKey> BoxIndex::find(const std::string& text) const {
    const auto it = _byText.find(text);
    if (it == _byText.end()) return std::nullopt;
    return it->second;
}

}  // namespace quorvane
