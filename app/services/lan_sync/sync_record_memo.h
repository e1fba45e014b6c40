// What a LAN merge learned about the records it received, so that the next run can pass by the
// ones that did not change without decoding them.
//
// An entry says: merging a record of this text (by its digest) against the value stored under
// `key` changes nothing, and its key, sync id or event id is `match`. Values are immutable and
// shared, so while the box still holds that very value object (the entry holds it too, so that
// no other value can take its address), merging the same text again changes nothing either. Any
// write of the key puts another object there, and the entry no longer holds: the merge decodes
// the record and decides afresh. An entry marked `always` is a record that the merge passes by
// whatever is stored (another user's, or one without the ids it needs).
//
// Each merge direction has its own memo (the desktop's merge of pushes keeps its own stock, a
// device's apply of snapshots takes the desktop's), and a memo serves one user: it starts empty
// when the user changes. It lives in memory only; after a restart the first run decodes
// everything once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "object/value.h"
#include "util/json_split.h"

namespace quorvane {

class SyncRecordMemo {
public:
    enum class Kind : uint8_t { Product, Invoice, LedgerEvent };
    static constexpr size_t kKinds = 3;

    struct Entry {
        nestra::StoreKey key;
        nestra::Value stored;
        std::string match;  // empty where it is the key's text (a product's): see matchOf
        bool always = false;
    };
    // The entry's `match`: its own, or the text of its key where it keeps none.
    static const std::string& matchOf(const Entry& entry) {
        return entry.match.empty() && entry.key.isString() ? entry.key.asString() : entry.match;
    }

    // Whether both are the same map object (not only equal ones).
    static bool sameObject(const nestra::Value& a, const nestra::Value& b) {
        return a.isMap() && b.isMap() && &a.asMap() == &b.asMap();
    }

    // Starts afresh when `uid` is not the user of the entries kept.
    void useFor(const std::string& uid);
    const Entry* find(Kind kind, const json::TextDigest& digest) const;
    void remember(Kind kind, const json::TextDigest& digest, Entry entry);
    void forget(Kind kind, const json::TextDigest& digest);
    size_t size() const;

    // Sweeping, once the memo has grown well past its size at the last sweep: the caller drops
    // every entry whose key no longer holds its value, so that the values of records replaced or
    // gone since are not kept alive, and the `always` entries (cheap to learn again: a device
    // that keeps sending new ones of those cannot make the memo grow without end). The walk goes
    // a slice at a time, so that the caller can give the loop turns in between: sweepSlice visits
    // the entries of up to `buckets` buckets from `cursor` (0 to begin), forgets those that are
    // `always` or that `holds` refuses, and gives the cursor to go on from, or nothing at the end.
    // No iterator is kept between slices: the memo may change in between (an entry added then
    // is swept or not).
    using Holds = std::function<bool(Kind, const Entry&)>;
    bool grown() const { return size() >= _sweepAt; }
    std::optional<size_t> sweepSlice(size_t cursor, size_t buckets, const Holds& holds);
    void swept();

private:
    std::string _uid;
    std::array<std::unordered_map<json::TextDigest, Entry, json::TextDigestHash>, kKinds> _entries;
    size_t _sweepAt = 4096;
};

}  // namespace quorvane
