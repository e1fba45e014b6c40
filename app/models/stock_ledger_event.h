// One stock change of one product: an event of "stockLedgerBox", stored as its map under its
// `id`. Every change of a product's stock is written together with its event, so that the ledger
// explains every movement and can be sent to paired devices.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "object/value.h"

namespace quorvane {

struct StockLedgerEvent {
    // What an event of another device, applied to the stock here, keeps of the event as it
    // arrived.
    struct Received {
        nestra::Value oldStock;  // its "oldStock" as it came (null when absent)
        nestra::Value newStock;  // its "newStock" as it came (null when absent)
        nestra::Value date;      // its "date" in text form, or null when absent
        friend bool operator==(const Received&, const Received&) = default;
    };

    std::string id;       // the store key
    std::string eventId;  // the identity across devices: `id` for an event made here
    bool syncEligible = true;  // made here, and so sent to paired devices
    std::string userUid;
    std::string companyId;
    std::string productId;
    std::string productName;  // the product's name at the time of the change
    std::string type;
    std::string reason;
    std::string referenceId;  // the invoice's syncId for an invoice's change; empty otherwise
    double oldStock = 0;
    double change = 0;  // signed: negative takes out
    double newStock = 0;
    int64_t date = 0;  // when the change was written here, in microseconds since the epoch
    std::optional<Received> received;  // only on an event applied from another device

    // The map as stored, keys in this order: "id", "eventId", "syncEligible", then "syncOrigin"
    // ("remote") on a received event, "userUid", "companyId", "productId", "productName", "type",
    // "reason", "referenceId", "oldStock", "change", "newStock" (the three as doubles), then
    // "sourceOldStock", "sourceNewStock", "sourceDate" on a received event, and "date" as
    // ISO-8601 local text.
    nestra::Value toMap() const;

    friend bool operator==(const StockLedgerEvent&, const StockLedgerEvent&) = default;
};

}  // namespace quorvane
