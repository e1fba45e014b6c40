/*
 * Keeps a text-to-key index of a box's records up to date between walks: refresh() compares the
 * box with the records seen last time and re-extracts texts only for records that changed, note()
 * records a write made since the walk, and find() answers from the index. Texts come from
 * extractors such as invoiceSyncIdOf and ledgerEventIdOf; an empty text is never indexed. When two
 * records share a text, the later key's stands, which needs a full rebuild of the map after the
 * walk.
 */
#include "services/sync_box_indexes.h"

#include <utility>

#include "nestra.h"
#include "services/sync_record_memo.h"
#include "util/value_text.h"

namespace quorvane {

using nestra::StoreKey;
using nestra::Value;

namespace {

// A map counts as the same record only when SyncRecordMemo::sameObject says so; any other value
// counts by equality.
bool sameRecord(const Value& a, const Value& b) {
    if (SyncRecordMemo::sameObject(a, b)) return true;
    return !a.isMap() && !b.isMap() && a == b;
}

}  // namespace

std::string invoiceSyncIdOf(const Value& record, const std::string& uid) {
    if (!record.isMap() || textOrEmpty(record["userUid"]) != uid) return {};
    return textOrEmpty(record["syncId"]);
}

// Unlike invoiceSyncIdOf, this ignores the user: every event with a non-null "eventId" gets its
// text form.
std::string ledgerEventIdOf(const Value& record, const std::string&) {
    if (!record.isMap() || record["eventId"].isNull()) return {};
    return textForm(record["eventId"]);
}

void BoxIndex::refresh(const nestra::Box& box, const std::string& uid) {
    // Texts from another user's walk cannot be reused, so the state starts afresh and the map is
    // made again at the end.
    if (uid != _uid || !_built) {
        _uid = uid;
        _seen.clear();
        _byText.clear();
        _rebuild = true;
    }
    // Noted writes count only if the walk finds them.
    for (const auto& [text, key] : _notes) _unindex(text, key);
    _notes.clear();
    std::vector<Seen> next;
    next.reserve(box.length());
    size_t old = 0;
    const nestra::Box::KeysView keys = box.keys();
    const nestra::Box::ValuesView values = box.values();
    auto value = values.begin();
    for (auto key = keys.begin(); key != keys.end(); ++key, ++value) {
        // Walked side by side in key order: what the old walk has before this key is gone.
        if (old < _seen.size() && !(_seen[old].key == *key)) {
            // Old keys below the current one are records deleted since the last walk; e.g. seen
            // k1,k3 and box now k2,k3: k1 is unindexed, k2 added, k3 kept.
            while (old < _seen.size() && _seen[old].key < *key) {
                _unindex(_seen[old].text, _seen[old].key);
                ++old;
            }
        }
        if (old < _seen.size() && _seen[old].key == *key) {
            // An unchanged record keeps its text without extracting it again.
            if (sameRecord(_seen[old].value, *value)) {
                next.push_back(std::move(_seen[old++]));
                continue;
            }
            _unindex(_seen[old].text, _seen[old].key);
            ++old;
        }
        next.push_back(Seen{*key, *value, _extract(*value, uid)});
        _index(next.back().text, next.back().key);
    }
    // Old keys past the box's last key were deleted too.
    for (; old < _seen.size(); ++old) _unindex(_seen[old].text, _seen[old].key);
    _seen = std::move(next);
    _built = true;
    if (!_rebuild) return;
    // Where two records had the same text, the later key's stands: made afresh.
    _rebuild = false;
    _byText.clear();
    _byText.reserve(_seen.size());
    for (const Seen& seen : _seen) {
        if (seen.text.empty()) continue;
        const auto [it, added] = _byText.insert_or_assign(seen.text, seen.key);
        if (!added) _rebuild = true;  // still two of a text: made afresh each time
    }
}

void BoxIndex::note(const std::string& text, const StoreKey& key) {
    const auto known = _byText.find(text);
    // A note that moves a text to another key leaves the map unsure of the later key, so the next
    // refresh makes it afresh.
    if (known != _byText.end() && !(known->second == key)) _rebuild = true;
    _byText.insert_or_assign(text, key);
    _notes.emplace_back(text, key);
}

void BoxIndex::_index(const std::string& text, const StoreKey& key) {
    if (text.empty()) return;
    const auto [it, added] = _byText.try_emplace(text, key);
    // On a duplicate text the first mapping stays, and the rebuild puts the later key's in its
    // place.
    if (!added && !(it->second == key)) _rebuild = true;
}

void BoxIndex::_unindex(const std::string& text, const StoreKey& key) {
    if (text.empty()) return;
    const auto it = _byText.find(text);
    // Erasing only a mapping to this key keeps the other record's entry when two shared the text.
    if (it != _byText.end() && it->second == key) _byText.erase(it);
}

std::optional<StoreKey> BoxIndex::find(const std::string& text) const {
    const auto it = _byText.find(text);
    if (it == _byText.end()) return std::nullopt;
    return it->second;
}

}  // namespace quorvane
