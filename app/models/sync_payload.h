// The data set that LAN sync moves between a serving desktop and a paired device: one user's
// companies, products, invoices and stock-ledger events. On the wire and in "pendingSyncBox" it
// is the map {version, uid, companies, products, invoices, stockLedger}, keys in this order; a
// push batch has the same six keys with only one of the four lists filled.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "object/value.h"

namespace quorvane {

struct SyncPayload {
    static constexpr int64_t kVersion = 2;
    // The collections, always in this order.
    static constexpr std::array<std::string_view, 4> kCollections{"companies", "products", "invoices", "stockLedger"};

    int64_t version = kVersion;
    std::string uid;
    nestra::Value::List companies;
    nestra::Value::List products;
    nestra::Value::List invoices;
    nestra::Value::List stockLedger;

    nestra::Value toMap() const;
    static bool isCollection(std::string_view name);
};

// A payload-shaped map whose only items are `items` under `collection`, the other lists empty.
nestra::Value makeSyncBatch(std::string_view collection, nestra::Value::List items, const std::string& uid,
                            const nestra::Value& version);

// The length of the compact JSON text of a container that holds one growing list, kept as items
// join instead of encoding the whole container again for every candidate: the text of the
// container with the list empty, plus each item's text, plus a comma between items.
class JsonListSize {
public:
    explicit JsonListSize(size_t emptyContainerBytes) : _bytes(emptyContainerBytes), _empty(emptyContainerBytes) {}
    // The length if an item whose own text is `itemBytes` long joined the list.
    size_t with(size_t itemBytes) const { return _bytes + itemBytes + (_count > 0 ? 1 : 0); }
    void add(size_t itemBytes) {
        _bytes = with(itemBytes);
        ++_count;
    }
    void clear() {
        _bytes = _empty;
        _count = 0;
    }
    size_t bytes() const { return _bytes; }
    size_t count() const { return _count; }

private:
    size_t _bytes;
    size_t _empty;
    size_t _count = 0;
};

}  // namespace quorvane
