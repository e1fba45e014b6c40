#include "models/invoice_item.h"

#include <cmath>

#include "util/number_text.h"
#include "util/value_text.h"

namespace quorvane {

using nestra::Value;

namespace {

double decimalOr(const Value& v, double fallback) {
    if (v.isNumber()) {
        const double d = v.asNumber();
        return std::isfinite(d) ? d : fallback;
    }
    if (v.isNull()) return fallback;
    return parseDecimal(textForm(v)).value_or(fallback);
}

}  // namespace

Value InvoiceItem::toMap() const {
    Value::Map m;
    m.set("itemName", Value(itemName));
    m.set("hsnCode", Value(hsnCode));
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
    const Value& qty = map["qty"];
    if (qty.isInt()) item.qty = qty.asInt();
    else if (!qty.isNull()) item.qty = parseWholeNumber(textForm(qty)).value_or(1);
    item.price = decimalOr(map["price"], 0);
    item.gstPercent = decimalOr(map["gstPercent"], 18);
    const Value& productId = map["productId"];
    if (!productId.isNull()) item.productId = textForm(productId);
    return item;
}

}  // namespace quorvane
