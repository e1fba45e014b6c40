/*
 * Builds sync payload maps and single-collection push batches, and checks collection names against
 * the fixed list of four.
 */
#include "models/sync_payload.h"

#include <algorithm>

namespace quorvane {

using nestra::Value;

Value SyncPayload::toMap() const {
    return Value::Map{{"version", version},     {"uid", uid},           {"companies", companies},
                      {"products", products},   {"invoices", invoices}, {"stockLedger", stockLedger}};
}

bool SyncPayload::isCollection(std::string_view name) {
    // A linear search over the four names in kCollections.
    return std::find(kCollections.begin(), kCollections.end(), name) != kCollections.end();
}

Value makeSyncBatch(std::string_view collection, Value::List items, const std::string& uid, const Value& version) {
    Value::Map batch{{"version", version}, {"uid", uid}};
    for (std::string_view name : SyncPayload::kCollections)
        batch.set(name, name == collection ? Value(std::move(items)) : Value(Value::List{}));
    return batch;
}

}  // namespace quorvane
