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
    // A match that is the key's text is not kept twice (a product's: one per product pushed).
    if (entry.key.isString() && entry.match == entry.key.asString()) std::string().swap(entry.match);
    _entries[static_cast<size_t>(kind)].insert_or_assign(digest, std::move(entry));
}

void SyncRecordMemo::forget(Kind kind, const json::TextDigest& digest) { _entries[static_cast<size_t>(kind)].erase(digest); }

size_t SyncRecordMemo::size() const {
    size_t n = 0;
    for (const auto& entries : _entries) n += entries.size();
    return n;
}

std::optional<size_t> SyncRecordMemo::sweepSlice(size_t cursor, size_t buckets, const Holds& holds) {
    // The cursor counts the buckets of every kind, one kind after the other.
    size_t base = 0;
    for (size_t k = 0; k < kKinds; ++k) {
        auto& entries = _entries[k];
        const size_t count = entries.bucket_count();
        if (cursor >= base + count) {
            base += count;
            continue;
        }
        const size_t end = std::min(count, cursor - base + std::max<size_t>(buckets, 1));
        std::vector<json::TextDigest> gone;
        for (size_t b = cursor - base; b < end; ++b)
            for (auto it = entries.begin(b); it != entries.end(b); ++it)
                if (it->second.always || !holds(static_cast<Kind>(k), it->second)) gone.push_back(it->first);
        // Erasing never rehashes: the buckets stay where the cursor counts them.
        for (const json::TextDigest& digest : gone) entries.erase(digest);
        return base + end;
    }
    return std::nullopt;
}

void SyncRecordMemo::swept() { _sweepAt = std::max<size_t>(4096, 2 * size()); }

}  // namespace quorvane
