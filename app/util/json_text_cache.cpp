/*
 * Keeps encoded texts keyed by the address of a record's map, in two generations: find and add put
 * entries in _used, and dropUnused lets go of whatever stayed in _earlier.
 */
#include "util/json_text_cache.h"

#include <utility>

namespace quorvane::json {

TextCache::Text TextCache::find(const nestra::Value& record) {
    if (!record.isMap()) return nullptr;
    const void* address = &record.asMap();
    if (const auto it = _used.find(address); it != _used.end()) return it->second.text;
    // A hit among earlier entries moves its node to _used, so the record outlives the next
    // dropUnused.
    auto node = _earlier.extract(address);
    if (node.empty()) return nullptr;
    Text text = node.mapped().text;
    _used.insert(std::move(node));
    return text;
}

void TextCache::add(const nestra::Value& record, Text text) {
    if (!record.isMap() || !text) return;
    _earlier.erase(&record.asMap());
    _used.insert_or_assign(&record.asMap(), Entry{record, std::move(text)});
}

void TextCache::dropUnused() {
    _earlier = std::exchange(_used, Entries{});
}

size_t TextCache::dropSome(size_t count) {
    for (Entries* entries : {&_earlier, &_used})
        while (count > 0 && !entries->empty()) {
            entries->erase(entries->begin());
            --count;
        }
    return size();
}

}  // namespace quorvane::json
