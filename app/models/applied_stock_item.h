// The total quantity of one product over an invoice's lines whose stock deduction is in force;
// an invoice keeps the list as its "stockAppliedItems".
#pragma once

#include <string>
#include <vector>

#include "object/value.h"

namespace quorvane {

struct AppliedStockItem {
    std::string productId;
    double qty = 0;

    // {"productId": text, "qty": double}
    nestra::Value toMap() const;

    friend bool operator==(const AppliedStockItem&, const AppliedStockItem&) = default;
};

// The list as stored: a list of the items' maps.
nestra::Value appliedStockItemsValue(const std::vector<AppliedStockItem>& items);

}  // namespace quorvane
