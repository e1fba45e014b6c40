#include "services/lan_sync/sync_record_memo.h"

#include <algorithm>
#include <utility>

namespace quorvane {

void SyncRecordMemo::useFor(const std::string& uid) {
    if (uid == _uid) return;
    _uid = uid;
    for (auto& entries : _entries) entries.clear();
}

const SyncRecordMemo::Entry* SyncRecordMemo::find(Kind kind, const json::TextDigest& digest) const {
    const auto& entries = _entries[static_cast<size_t>(kind)];
    const auto it = entries.find(digest);
    return it == entries.end() ? nullptr : &it->second;
}

void SyncRecordMemo::remember(Kind kind, const json::TextDigest& digest, Entry entry) {
    _entries[static_cast<size_t>(kind)].insert_or_assign(digest, std::move(entry));
}

void SyncRecordMemo::forget(Kind kind, const json::TextDigest& digest) { _entries[static_cast<size_t>(kind)].erase(digest); }

size_t SyncRecordMemo::size() const {
    size_t n = 0;
    for (const auto& entries : _entries) n += entries.size();
    return n;
}

std::vector<SyncRecordMemo::Held> SyncRecordMemo::held() const {
    std::vector<Held> all;
    all.reserve(size());
    for (size_t k = 0; k < kKinds; ++k)
        for (const auto& [digest, entry] : _entries[k])
            all.push_back(Held{static_cast<Kind>(k), digest, entry.key, entry.stored, entry.always});
    return all;
}

void SyncRecordMemo::swept() { _sweepAt = std::max<size_t>(4096, 2 * size()); }

}  // namespace quorvane
