/*
 * Rebuilds a value so that each string, map keys included, becomes an equal string value already
 * held in a fixed table of slots when one is there; maps and lists are rebuilt recursively, other
 * kinds returned unchanged.
 */
#include "util/shared_texts.h"

#include <functional>
#include <string_view>
#include <utility>

namespace quorvane {

using nestra::Value;

Value SharedTexts::_text(const Value& text) {
    const std::string& bytes = text.asString();
    if (bytes.size() > kMaxBytes) return text;
    const uint64_t hash = std::hash<std::string_view>{}(bytes);
    // Each hash has one slot; a different text landing there evicts the previous one, so only
    // recent repeats are found.
    Slot& slot = _slots[hash % kSlots];
    if (slot.hash == hash && slot.text.isString() && slot.text.asString() == bytes) return slot.text;
    slot.hash = hash;
    slot.text = text;
    return text;
}

Value SharedTexts::share(const Value& value) {
    switch (value.kind()) {
    case Value::Kind::String:
        return _text(value);
    case Value::Kind::Map: {
        const Value::Map& map = value.asMap();
        Value::Map out;
        out.reserve(map.size());
        for (const auto& [key, item] : map) out.set(key.isString() ? _text(key) : key, share(item));
        return Value(std::move(out));
    }
    case Value::Kind::List: {
        const Value::List& list = value.asList();
        Value::List out;
        out.reserve(list.size());
        for (const Value& item : list) out.push_back(share(item));
        return Value(std::move(out));
    }
    default:
        return value;
    }
}

}  // namespace quorvane
