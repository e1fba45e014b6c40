/*
 * Converts invoice lines between the struct and the stored map. Odd stored numbers are read
 * through fallbacks that keep each value within kMaxLineAmount, and typed amounts are checked
 * against the same limit.
 */
#include "models/invoice_item.h"

#include <cmath>

#include "util/number_text.h"
#include "util/value_text.h"

namespace quorvane {

using nestra::Value;

namespace {

bool withinLimit(double d) { return std::isfinite(d) && std::fabs(d) <= kMaxLineAmount; }

// A number is taken as stored, and any other value through its text form: "12.5" gives 12.5, while
// "abc" or a value beyond kMaxLineAmount gives the fallback.
double decimalOr(const Value& v, double fallback) {
    double d = fallback;
    if (v.isNumber()) d = v.asNumber();
    else if (!v.isNull()) d = parseDecimal(textForm(v)).value_or(fallback);
    return withinLimit(d) ? d : fallback;
}

int64_t wholeOr(const Value& v, int64_t fallback) {
    std::optional<int64_t> n;
    if (v.isInt()) {
        n = v.asInt();
    } else if (v.isDouble()) {
        // A peer or a backup may carry a whole quantity as a floating-point number (2.0).
        const double d = v.asDouble();
        // 2.5 is not whole and 1e20 passes the limit, so both leave n empty and give the fallback.
        if (withinLimit(d) && std::trunc(d) == d) n = static_cast<int64_t>(d);
    } else if (!v.isNull()) {
        n = parseWholeNumber(textForm(v));
    }
    if (!n || !withinLimit(static_cast<double>(*n))) return fallback;
    return *n;
}

}  // namespace

Value InvoiceItem::toMap() const {
    Value::Map m;
    m.set("itemName", Value(itemName));
    m.set("hsnCode", Value(hsnCode));
    // The quantity is written as an integer, so wholeOr reads it back exactly.
    m.set("qty", Value(static_cast<long long>(qty)));
    m.set("price", Value(price));
    m.set("gstPercent", Value(gstPercent));
    m.set("productId", productId ? Value(*productId) : Value());
    return Value(std::move(m));
}

InvoiceItem InvoiceItem::fromMap(const Value& map) {
    InvoiceItem item;
    item.itemName = textOrEmpty(map["itemName"]);
    item.hsnCode = textOrEmpty(map["hsnCode"]);
    item.qty = wholeOr(map["qty"], 1);
    item.price = decimalOr(map["price"], 0);
    item.gstPercent = decimalOr(map["gstPercent"], 18);
    // Each value can be within the limit while their product is not. A qty of 10000000 at price
    // 10000000 and 18% totals 1.18e14, so the price is read as 0.
    if (!withinLimit(item.total())) item.price = 0;
    const Value& productId = map["productId"];
    if (!productId.isNull()) item.productId = textForm(productId);
    return item;
}

std::optional<std::string> InvoiceItem::amountProblem(int64_t qty, double price, double gstPercent) {
    if (!std::isfinite(price) || !std::isfinite(gstPercent)) {
        return std::string("Sale Price और GST % सही संख्या होने चाहिए।");
    }
    // A throwaway line is built only to reuse total(). Non-finite prices and rates were already
    // turned away above, so this check only sees the limits.
    const InvoiceItem line{.qty = qty, .price = price, .gstPercent = gstPercent};
    if (!withinLimit(static_cast<double>(qty)) || !withinLimit(price) || !withinLimit(gstPercent) ||
        !withinLimit(line.total())) {
        return std::string("Line Total बहुत बड़ा है (अधिकतम 10000000000000)।");
    }
    return std::nullopt;
}

}  // namespace quorvane
