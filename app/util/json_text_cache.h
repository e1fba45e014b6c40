// JSON texts of records kept by record, so that a record sent again unchanged is not encoded
// again. A record read again from its box is the very same value object while it is unchanged
// (values are immutable and shared), and any change puts another object in its place; the cache
// holds each record it knows, so that no other value can take its address.
//
// Used on the event loop only; the texts themselves are immutable and may go to workers.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>

#include "object/value.h"

namespace quorvane::json {

class TextCache {
public:
    using Text = std::shared_ptr<const std::string>;

    // The text of a map seen before as this very object, or null.
    Text find(const nestra::Value& record);
    // Keeps the text of a map record (anything else is not kept).
    void add(const nestra::Value& record, Text text);
    // Forgets the records neither found nor added since the last call. Costs what those records
    // cost to let go, not a walk over all that are kept: the cache may hold every record of a
    // large company, and this runs on the loop.
    void dropUnused();
    // Forgets up to `count` records of those kept (a part of clearing all of them a slice at a
    // time); how many are still kept.
    size_t dropSome(size_t count);
    size_t size() const { return _used.size() + _earlier.size(); }

private:
    struct Entry {
        nestra::Value record;
        Text text;
    };
    using Entries = std::unordered_map<const void*, Entry>;
    // Found or added since the last dropUnused, and kept from before it but not used since: a
    // record found there moves to `_used`.
    Entries _used, _earlier;
};

}  // namespace quorvane::json
