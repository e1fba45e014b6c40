/*
 * Writes a stock ledger event as its stored map. A received event adds the origin marker and the
 * values it arrived with.
 */
#include "models/stock_ledger_event.h"

#include "util/date_time.h"

namespace quorvane {

using nestra::Value;

Value StockLedgerEvent::toMap() const {
    Value::Map m;
    // Fourteen keys always; a received event adds four (syncOrigin and the three source fields),
    // giving eighteen.
    m.reserve(received ? 18 : 14);
    m.set("id", Value(id));
    m.set("eventId", Value(eventId));
    m.set("syncEligible", Value(syncEligible));
    if (received) m.set("syncOrigin", Value("remote"));
    m.set("userUid", Value(userUid));
    m.set("companyId", Value(companyId));
    m.set("productId", Value(productId));
    m.set("productName", Value(productName));
    m.set("type", Value(type));
    m.set("reason", Value(reason));
    m.set("referenceId", Value(referenceId));
    m.set("oldStock", Value(oldStock));
    m.set("change", Value(change));
    m.set("newStock", Value(newStock));
    if (received) {
        // The source values are stored as they arrived, without conversion to numbers or time.
        m.set("sourceOldStock", received->oldStock);
        m.set("sourceNewStock", received->newStock);
        m.set("sourceDate", received->date);
    }
    m.set("date", Value(formatIsoLocal(date)));
    return Value(std::move(m));
}

}  // namespace quorvane
