#include "util/json_text_cache.h"

#include <utility>

namespace quorvane::json {

TextCache::Text TextCache::find(const nestra::Value& record) {
    if (!record.isMap()) return nullptr;
    const auto it = _entries.find(&record.asMap());
    if (it == _entries.end()) return nullptr;
    it->second.used = true;
    return it->second.text;
}

void TextCache::add(const nestra::Value& record, Text text) {
    if (!record.isMap() || !text) return;
    _entries.insert_or_assign(&record.asMap(), Entry{record, std::move(text), true});
}

void TextCache::dropUnused() {
    std::erase_if(_entries, [](const auto& item) { return !item.second.used; });
    for (auto& [address, entry] : _entries) entry.used = false;
}

}  // namespace quorvane::json
