#include "services/lan_sync/sync_box_indexes.h"

#include <algorithm>
#include <utility>

#include "nestra.h"
#include "services/lan_sync/sync_record_memo.h"
#include "util/loop_turns.h"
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

QCoro::Task<void> BoxIndex::refresh(const nestra::Box& box, std::string uid) {
    // A build gives the loop turns: what was written meanwhile is taken in by the walk after it,
    // which does not wait (a live view must not) and so starts a turn of its own.
    LoopTurns turns;
    if (turns.due()) co_await turns.yield();
    if (uid != _uid || !_built) co_await _build(box, std::move(uid));
    // Room for the records the walk will add, made in this turn rather than in the walk's: a
    // merge's batch adds thousands, and growing a large list or table then holds the loop.
    _reserve(box.length());
    co_await turns.yield();
    _update(box);
}

void BoxIndex::_reserve(size_t records) {
    if (_seen.capacity() < records) _seen.reserve(std::max(records, _seen.capacity() + _seen.capacity() / 2));
    if (_byText.bucket_count() * _byText.max_load_factor() < records) _byText.reserve(records + records / 2);
}

template <class Changed, class Added>
bool BoxIndex::_walkBeside(const nestra::Box& box, Changed changed, Added added) {
    const nestra::Box::KeysView keys = box.keys();
    const nestra::Box::ValuesView values = box.values();
    auto key = keys.begin();
    auto value = values.begin();
    const size_t walked = _seen.size();
    for (size_t at = 0; at < walked; ++at, ++key, ++value) {
        if (key == keys.end() || !(_seen[at].key == *key)) return false;
        if (!sameRecord(_seen[at].value, *value)) changed(at, *value);
    }
    for (; key != keys.end(); ++key, ++value) added(*key, *value);
    return true;
}

void BoxIndex::_replace(size_t at, Value value) {
    Seen& seen = _seen[at];
    _unindex(seen.text, seen.key);
    seen.value = std::move(value);
    seen.text = _extract(seen.value, _uid);
    _index(seen.text, seen.key);
}

void BoxIndex::_append(StoreKey key, Value value) {
    std::string text = _extract(value, _uid);
    _seen.push_back(Seen{std::move(key), std::move(value), std::move(text)});
    _index(_seen.back().text, _seen.back().key);
}

QCoro::Task<void> BoxIndex::_build(const nestra::Box& box, std::string uid) {
    // The records as the box holds them now, in one walk without waits (a live view must not
    // wait); read afterwards with the loop's turns between, as a large box takes a while.
    std::vector<Seen> all;
    all.reserve(box.length());
    {
        const nestra::Box::KeysView keys = box.keys();
        const nestra::Box::ValuesView values = box.values();
        auto value = values.begin();
        for (auto key = keys.begin(); key != keys.end(); ++key, ++value) all.push_back(Seen{*key, *value, {}});
    }
    _built = false;
    LoopTurns turns;
    if (turns.due()) co_await turns.yield();
    std::unordered_map<std::string, StoreKey> byText;
    byText.reserve(all.size());
    bool duplicates = false;
    for (Seen& seen : all) {
        if (turns.due()) co_await turns.yield();
        seen.text = _extract(seen.value, uid);
        if (seen.text.empty()) continue;
        // In key order: where two records have the same text, the later key's stands.
        duplicates |= !byText.insert_or_assign(seen.text, seen.key).second;
    }
    _uid = std::move(uid);
    _seen = std::move(all);
    _byText = std::move(byText);
    _notes.clear();
    _rebuild = duplicates;  // made afresh at every refresh while two records share a text
    _built = true;
}

void BoxIndex::_update(const nestra::Box& box) {
    // Noted writes count only if the walk finds them: each stays in the lookup as it was noted
    // while the walk takes in the records it finds (a record found as noted is already there),
    // and those the walk did not find as noted (a write that failed, a record changed or removed
    // since) are dropped after it.
    const std::vector<std::pair<std::string, StoreKey>> notes = std::exchange(_notes, {});
    if (!_updateInPlace(box)) _updateAfresh(box);
    for (const auto& [text, key] : notes)
        if (!_holds(key, text)) _unindex(text, key);
    _reindex();
}

bool BoxIndex::_holds(const StoreKey& key, const std::string& text) const {
    const auto at = std::lower_bound(_seen.begin(), _seen.end(), key,
                                     [](const Seen& seen, const StoreKey& k) { return seen.key < k; });
    return at != _seen.end() && at->key == key && at->text == text;
}

bool BoxIndex::_updateInPlace(const nestra::Box& box) {
    // The box holds the keys of the last walk in their order, each record changed or not, and any
    // new keys after them (a merge that replaced records and added others under the next integer
    // keys): the last walk's list is brought up to date as it stands, without a new one.
    return _walkBeside(
        box, [this](size_t at, const Value& value) { _replace(at, value); },
        [this](const StoreKey& key, const Value& value) { _append(key, value); });
}

void BoxIndex::_updateAfresh(const nestra::Box& box) {
    const std::string& uid = _uid;
    std::vector<Seen> next;
    next.reserve(box.length());
    size_t old = 0;
    const nestra::Box::KeysView keys = box.keys();
    const nestra::Box::ValuesView values = box.values();
    auto value = values.begin();
    for (auto key = keys.begin(); key != keys.end(); ++key, ++value) {
        // Walked side by side in key order: what the old walk has before this key is gone.
        if (old < _seen.size() && !(_seen[old].key == *key)) {
            while (old < _seen.size() && _seen[old].key < *key) {
                _unindex(_seen[old].text, _seen[old].key);
                ++old;
            }
        }
        if (old < _seen.size() && _seen[old].key == *key) {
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
    for (; old < _seen.size(); ++old) _unindex(_seen[old].text, _seen[old].key);
    _seen = std::move(next);
}

void BoxIndex::_reindex() {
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
    if (known != _byText.end() && !(known->second == key)) _rebuild = true;
    _byText.insert_or_assign(text, key);
    _notes.emplace_back(text, key);
}

void BoxIndex::_index(const std::string& text, const StoreKey& key) {
    if (text.empty()) return;
    const auto [it, added] = _byText.try_emplace(text, key);
    if (!added && !(it->second == key)) _rebuild = true;
}

void BoxIndex::_unindex(const std::string& text, const StoreKey& key) {
    if (text.empty()) return;
    const auto it = _byText.find(text);
    if (it != _byText.end() && it->second == key) _byText.erase(it);
}

std::optional<StoreKey> BoxIndex::find(const std::string& text) const {
    const auto it = _byText.find(text);
    if (it == _byText.end()) return std::nullopt;
    return it->second;
}

}  // namespace quorvane
