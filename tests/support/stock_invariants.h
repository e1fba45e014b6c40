// What must hold between products, the stock ledger and bills after any kill, checked on a
// store's open boxes ("productsBox", "stockLedgerBox", "invoicesBox"; "pendingSyncBox" when open):
// - every product of the user: its stored stock = its opening stock + the changes of its ledger
//   events (each event id counted once);
// - every final bill with stock applied: its own ledger events ("invoice_sale",
//   "invoice_edit_return", "invoice_cancel_return" made on this store, with the bill's syncId as
//   reference) add up, per product, to minus its stockAppliedItems; an estimate or a cancelled
//   bill's add up to zero (no unreturned sale); no such event names a bill that is not stored.
#pragma once

#include <string>
#include <vector>

namespace nestra {
class Nestra;
}

namespace quorvane::testing {

struct StockInvariantOptions {
    // Leave out products that a paired device's push is still adopting (marked in
    // "pendingSyncBox"): their device events arrive in a later batch of that push.
    bool skipAdoptedProducts = false;
};

// One text per broken invariant; empty when everything agrees.
std::vector<std::string> stockInvariantViolations(nestra::Nestra& engine, const std::string& uid,
                                                  StockInvariantOptions options = {});

}  // namespace quorvane::testing
