/*
 * Turns applied stock items into the plain maps, and the list of maps, that an invoice stores
 * under its stockAppliedItems key.
 */
#include "models/applied_stock_item.h"

namespace quorvane {

using nestra::Value;

Value AppliedStockItem::toMap() const {
    Value::Map m;
    m.set("productId", Value(productId));
    m.set("qty", Value(qty));
    return Value(std::move(m));
}

Value appliedStockItemsValue(const std::vector<AppliedStockItem>& items) {
    Value::List list;
    list.reserve(items.size());
    for (const auto& i : items) list.push_back(i.toMap());
    return Value(std::move(list));
}

}  // namespace quorvane
