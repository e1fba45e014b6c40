/*
 * Decides how a received product or invoice merges with the stored one, and names the keys that
 * mark refused stock events. A product takes every field from whichever side has the later
 * `updatedAt`, but keeps its stored identity and creation time and is owned by `uid`. An invoice
 * is decided by a fixed order: deletion, then cancellation, then time.
 */
#include "services/lan_sync/merge_rules.h"

#include <climits>

#include "util/date_time.h"
#include "util/log.h"
#include "util/value_text.h"

namespace quorvane {

using nestra::Value;

namespace {

constexpr char kRefusedPrefix[] = "refusedStockEvent_";

bool isTrue(const Value& value) { return value.isBool() && value.asBool(); }

int64_t invoiceTime(const Value& invoice) {
    const Value& text = invoice["updatedAt"];
    const std::optional<int64_t> parsed = text.isString() ? parseIsoDateTime(text.asString()) : std::nullopt;
    // An unreadable time counts as the start of 2000, so two undated invoices tie and the stored
    // one stays.
    return parsed ? *parsed : localDateMicros(2000, 1, 1);
}

}  // namespace

int64_t productTime(const Value& product) {
    const Value& text = product["updatedAt"];
    // A product without a readable time sorts before any dated one; on a tie the stored fields
    // stay.
    if (!text.isString()) return INT64_MIN;
    return parseIsoDateTime(text.asString()).value_or(INT64_MIN);
}

Value mergedProduct(const ProductModel& in, const Value& element, const ProductModel& own, const Value& stored,
                    const std::string& uid, bool keepOwnStock, double adoptedChange) {
    const bool newer = productTime(element) > productTime(stored);
    ProductModel next = newer ? in : own;
    next.id = own.id;
    next.companyId = own.companyId;
    next.createdAt = own.createdAt;
    next.userUid = uid;
    next.openingStock = keepOwnStock ? own.openingStock : in.openingStock;
    // Own stock moves only by the adopted change: stored 10 with a change of 3 gives 13.
    next.currentStock = keepOwnStock ? own.currentStock + adoptedChange : in.currentStock;
    Value value = next.toMap();
    // A null result means writing would change nothing, which is the test `MergeMemo::_learnOne`
    // relies on.
    return value == stored ? Value() : value;
}

std::optional<ProductModel> productOrNothing(const Value& map, bool logged) {
    try {
        return ProductModel::fromMap(map);
    } catch (const std::exception& e) {
        if (logged) log::line(std::string("LAN Sync product skipped: ") + e.what());
        return std::nullopt;
    }
}

bool incomingInvoiceWins(const Value& stored, const Value& incoming) {
    // A stored deletion is checked first, so it wins even against an incoming deletion.
    if (isTrue(stored["isDeleted"])) return false;
    if (isTrue(incoming["isDeleted"])) return true;
    if (textForm(stored["billingStatus"]) == "cancelled") return false;
    if (textForm(incoming["billingStatus"]) == "cancelled") return true;
    return invoiceTime(incoming) > invoiceTime(stored);
}

nestra::StoreKey refusedStockEventKey(const std::string& eventId) {
    return nestra::StoreKey(std::string(kRefusedPrefix) + eventId);
}

bool isRefusedStockEventKey(const nestra::StoreKey& key) {
    return key.isString() && key.asString().starts_with(kRefusedPrefix);
}

}  // namespace quorvane
