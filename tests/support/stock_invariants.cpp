/*
 * Checks one user's products, stock ledger and bills against each other and returns one text per
 * mismatch. It first sums ledger events per product key and, for invoice events made on this
 * store, per bill and product. Each product's current stock must then equal its opening stock plus
 * its ledger sum. A final bill with stock applied must have ledger sums equal to minus its
 * stockAppliedItems; any other bill must net to zero. Ledger events that reference a bill not
 * stored are reported last.
 */
#include "support/stock_invariants.h"

#include <cmath>
#include <map>
#include <set>
#include <string_view>

#include "models/invoice_record.h"
#include "models/product_model.h"
#include "nestra.h"
#include "util/number_text.h"
#include "util/value_text.h"

namespace quorvane::testing {

namespace {

using nestra::Value;

// Pending-sync keys with this prefix hold a productKey naming a product to leave out.
constexpr std::string_view kAdoptedPrefix = "adoptedProduct_";

// Relative tolerance with a floor of 1: near 1 the bound is about 1e-9, while comparing 1e6 with
// 1e6 gives 1e-9 × 2e6 = 2e-3.
bool near(double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(a) + std::fabs(b)); }

// Missing or non-numeric fields count as 0; a product without openingStock is checked as starting
// from 0.
double numberOr0(const Value& v) { return v.isNumber() ? v.asNumber() : 0; }

bool isInvoiceEvent(const std::string& type) {
    return type == "invoice_sale" || type == "invoice_edit_return" || type == "invoice_cancel_return";
}

}  // namespace

std::vector<std::string> stockInvariantViolations(nestra::Nestra& engine, const std::string& uid,
                                                  StockInvariantOptions options) {
    std::vector<std::string> broken;
    nestra::Box& products = engine.box("productsBox");
    nestra::Box& ledger = engine.box("stockLedgerBox");
    nestra::Box& invoices = engine.box(kInvoicesBox);

    std::set<std::string> adopted;
    // Only when asked and the box is open; otherwise adopted stays empty and every product is
    // checked.
    if (options.skipAdoptedProducts && engine.isBoxOpen("pendingSyncBox")) {
        nestra::Box& pending = engine.box("pendingSyncBox");
        for (const nestra::StoreKey& key : pending.keys())
            if (key.isString() && key.asString().starts_with(kAdoptedPrefix))
                adopted.insert(textOrEmpty(pending.get(key)["productKey"]));
    }

    // Ledger sums: per product key, and per bill and product for the bills' own events.
    std::map<std::string, double> productSums;
    std::map<std::string, std::map<std::string, double>> billSums;
    // Event ids already summed; a second event with a known id is reported and left out of every
    // sum.
    std::set<std::string> seenIds;
    for (size_t i = 0; i < ledger.length(); ++i) {
        const Value event = ledger.getAt(i);
        // Other users' events and non-map values are skipped before their id is recorded.
        if (!event.isMap() || textOrEmpty(event["userUid"]) != uid) continue;
        const std::string key = ledger.keyAt(i).toString();
        const std::string eventId = textOrEmpty(event["eventId"]);
        if (!seenIds.insert(eventId).second) {
            broken.push_back("ledger event " + eventId + " is stored twice (again under " + key + ")");
            continue;
        }
        // Rebuilt from the event's company and product ids so it matches the key products are
        // stored under.
        const std::string productKey = ProductModel::storageKey(uid, textOrEmpty(event["companyId"]),
                                                                textOrEmpty(event["productId"]));
        productSums[productKey] += numberOr0(event["change"]);
        // A bill's own events are the ones made here; a paired device's arrive under "remote_".
        if (!key.starts_with("remote_") && isInvoiceEvent(textOrEmpty(event["type"])))
            billSums[textOrEmpty(event["referenceId"])][textOrEmpty(event["productId"])] += numberOr0(event["change"]);
    }

    for (size_t i = 0; i < products.length(); ++i) {
        const Value product = products.getAt(i);
        if (!product.isMap() || textOrEmpty(product["userUid"]) != uid) continue;
        const std::string key = products.keyAt(i).toString();
        if (adopted.count(key)) continue;
        const double opening = numberOr0(product["openingStock"]);
        const double current = numberOr0(product["currentStock"]);
        // operator[] gives 0 for a product with no events. For example, opening 10 with events -3
        // and +1 requires current stock 8.
        const double events = productSums[key];
        if (!near(current, opening + events)) {
            broken.push_back("product " + key + ": stock " + formatNumber(current) + ", but opening " +
                             formatNumber(opening) + " + ledger " + formatNumber(events) + " = " +
                             formatNumber(opening + events));
        }
    }

    std::set<std::string> bills;
    for (size_t i = 0; i < invoices.length(); ++i) {
        const Value bill = invoices.getAt(i);
        if (!bill.isMap() || textOrEmpty(bill["userUid"]) != uid) continue;
        const std::string syncId = textOrEmpty(bill["syncId"]);
        // A bill without a syncId cannot be matched to ledger references, so it is not checked.
        if (syncId.empty()) continue;
        bills.insert(syncId);
        std::map<std::string, double> expected;
        // Only a final bill with stock applied expects movement; estimates and cancelled bills
        // expect each product to net to zero.
        const bool applied = isFinalBill(bill) && hasStockApplied(bill);
        if (applied) {
            // Each applied item subtracts its qty, so selling 2 of product p expects the bill's
            // events for p to sum to -2.
            for (const Value& item : mapEntriesOf(bill, "stockAppliedItems"))
                expected[textOrEmpty(item["productId"])] -= numberOr0(item["qty"]);
        }
        // Indexing inserts an empty entry for a bill without events; the orphan check below is
        // unaffected because that bill is in bills.
        std::map<std::string, double> found = billSums[syncId];
        // The union of both sides' product ids, so a product present on only one side is compared
        // against 0.
        std::set<std::string> ids;
        for (const auto& [id, qty] : expected) ids.insert(id);
        for (const auto& [id, qty] : found) ids.insert(id);
        // Used only in the message; a final bill without stock applied is labelled "not final".
        const std::string status = applied ? "final" : isCancelledBill(bill) ? "cancelled" : "not final";
        for (const std::string& id : ids) {
            if (near(found[id], expected[id])) continue;
            broken.push_back("bill " + syncId + " (" + status + "): product " + id + " moved " +
                             formatNumber(found[id]) + " by its ledger events, but its applied items say " +
                             formatNumber(expected[id]));
        }
    }
    // Runs after the bill loop, so bills holds every stored syncId of the user.
    for (const auto& [reference, sums] : billSums) {
        if (!bills.count(reference))
            broken.push_back("ledger events of bill " + reference + ", which is not stored");
    }
    return broken;
}

}  // namespace quorvane::testing
