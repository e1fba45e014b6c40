// Lookups that the LAN merges make over a whole box, kept between merges: the user's invoices by
// sync id, and the stored stock events by event id. Each is brought up to date by a walk over
// the box that reads only the records changed since the last one (a record still held as the
// same value object is known unchanged), so a merge after a few changes does not read every
// record again; where only records were replaced and added after the last key (what a merge
// does), the walk brings its list up to date in place.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <qcoro/qcorotask.h>

#include "object/value.h"

namespace nestra {
class Box;
}

namespace quorvane {

// What a box-wide index knows of one record: the value it read and the text it took from it
// (empty when the record does not count).
class BoxIndex {
public:
    // The text of a record that the index is about, or empty.
    using Extract = std::string (*)(const nestra::Value& record, const std::string& uid);

    explicit BoxIndex(Extract extract) : _extract(extract) {}

    // Brings the index up to date with `box` for `uid`. The first time (and for another user) it
    // reads every record, giving the event loop turns meanwhile; after that, it walks the box
    // without waiting and reads the records changed since.
    QCoro::Task<void> refresh(const nestra::Box& box, std::string uid);
    // The key whose record has this text (the later key when several have it).
    std::optional<nestra::StoreKey> find(const std::string& text) const;
    bool contains(const std::string& text) const { return _byText.contains(text); }
    // Takes in a write of the merge still to go (or just made), until the next refresh.
    void note(const std::string& text, const nestra::StoreKey& key);

private:
    struct Seen {
        nestra::StoreKey key;
        nestra::Value value;
        std::string text;
    };

    QCoro::Task<void> _build(const nestra::Box& box, std::string uid);
    void _reserve(size_t records);
    void _update(const nestra::Box& box);
    // Whether the last walk found this text at this key.
    bool _holds(const nestra::StoreKey& key, const std::string& text) const;
    // Walks the box beside _seen without waits: `changed(place, value)` for each key that _seen
    // holds at the same place with another value, `added(key, value)` for each key after _seen's
    // last; false where the keys differ otherwise (`changed` told of the places before).
    template <class Changed, class Added>
    bool _walkBeside(const nestra::Box& box, Changed changed, Added added);
    // The record at _seen's place `at`, or after its last, read and indexed.
    void _replace(size_t at, nestra::Value value);
    void _append(nestra::StoreKey key, nestra::Value value);
    // Brings _seen up to date where the box's keys are those of the last walk, in their order,
    // with any new ones after them; false, with a part of _seen brought up to date, otherwise.
    bool _updateInPlace(const nestra::Box& box);
    // A new _seen from a walk beside the old one.
    void _updateAfresh(const nestra::Box& box);
    void _reindex();
    void _index(const std::string& text, const nestra::StoreKey& key);
    void _unindex(const std::string& text, const nestra::StoreKey& key);

    Extract _extract;
    std::string _uid;
    bool _built = false;
    // The texts must be indexed afresh from the walk (two records share one, or it is the first).
    bool _rebuild = true;
    std::vector<Seen> _seen;  // in key order
    std::unordered_map<std::string, nestra::StoreKey> _byText;
    std::vector<std::pair<std::string, nestra::StoreKey>> _notes;
};

// The sync id of one of the user's invoices (a map of the user with a non-empty `syncId`).
std::string invoiceSyncIdOf(const nestra::Value& record, const std::string& uid);
// The event id of a stored stock event of any user (a map with a non-null `eventId`, as text).
std::string ledgerEventIdOf(const nestra::Value& record, const std::string& uid);

}  // namespace quorvane
