// What LAN sync's record merges take in and give their memo: the records of one collection, the
// push they came with, and what merging them learned.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "object/value.h"
#include "services/lan_sync/adoption_marks.h"
#include "services/lan_sync/lan_peer.h"
#include "services/lan_sync/sync_record_memo.h"
#include "util/json_split.h"

namespace quorvane {

// The push of a paired device that the serving desktop merges: the device's pairing, and the
// adoption marks that may count for it. A merge given none is a device's apply of the desktop's
// snapshot, which takes the desktop's stock.
struct PushOf {
    const LanPeer& peer;
    const AdoptionMarks& marks;
};

// Records of one collection to merge, decoded, each with the digest of the text it came in (none
// for one that came decoded); `memo`, when given, learns what merging them did.
struct MergeList {
    nestra::Value::List records;
    std::vector<std::optional<json::TextDigest>> digests;
    SyncRecordMemo* memo = nullptr;

    // Only the list's maps: every merge passes any other element by, and copying a list of a
    // million numbers would hold the loop. A list of records only (what the request reader
    // leaves) is copied whole, so its records keep their places beside their digests.
    static MergeList of(const nestra::Value& list) {
        MergeList merge;
        if (list.kind() != nestra::Value::Kind::List) return merge;  // a typed list holds no maps
        const nestra::Value::List& elements = list.asList();
        size_t maps = 0;
        for (const nestra::Value& element : elements) maps += element.isMap() ? 1 : 0;
        if (maps == elements.size()) {
            merge.records = elements;
            return merge;
        }
        merge.records.reserve(maps);
        for (const nestra::Value& element : elements)
            if (element.isMap()) merge.records.push_back(element);
        return merge;
    }
    std::optional<json::TextDigest> digest(size_t i) const { return i < digests.size() ? digests[i] : std::nullopt; }
    // An empty list of the same memo.
    MergeList emptyLike() const { return MergeList{{}, {}, memo}; }
};

// What one merge may tell its memo once its writes have landed (checked then, see
// MergeMemo::learn): the record of `digest` (`incoming`) changes nothing against the value
// `expected` under `key` (for a stock event: `key` holds an event of id `eventId`), or nothing
// whatever is stored (`always`).
struct Learned {
    SyncRecordMemo::Kind kind;
    json::TextDigest digest;
    nestra::StoreKey key;
    nestra::Value expected;
    nestra::Value incoming;
    std::string match;
    std::string eventId;
    bool always = false;

    // A record that the merge passes by whatever is stored.
    static Learned passedBy(SyncRecordMemo::Kind kind, const json::TextDigest& digest) {
        return Learned{kind, digest, {}, {}, {}, {}, {}, true};
    }
};
using Learning = std::vector<Learned>;

}  // namespace quorvane
