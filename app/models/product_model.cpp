/*
 * Converts products between the struct and the map stored in "productsBox", strictly for numbers
 * and flags and leniently for texts and times. fromMap validates each field through numberField
 * and timeField, toMap writes all fourteen fields, and copyWith derives edited copies. storageKey
 * builds the box key from the user, company and product ids.
 */
#include "models/product_model.h"

#include <cmath>

#include "util/clock.h"
#include "util/date_time.h"
#include "util/errors.h"
#include "util/value_text.h"

namespace quorvane {

using nestra::Value;

namespace {

// Only null counts as zero; a text such as "12" raises, and so do NaN and infinity, which isfinite
// rejects.
double numberField(const Value& map, const char* key) {
    const Value& v = map[key];
    if (v.isNull()) return 0;
    if (!v.isNumber()) {
        throw FormatError(std::string("Product field \"") + key + "\" is " + v.typeName() + ", not a number");
    }
    const double d = v.asNumber();
    if (!std::isfinite(d)) throw FormatError(std::string("Product field \"") + key + "\" is not a finite number");
    return d;
}

// A stored date-time is used as it is; any other non-null value is read through its text form.
// When neither gives a time, the current time is returned, so reading the same timeless map twice
// can give different times.
int64_t timeField(const Value& map, const char* key) {
    const Value& v = map[key];
    if (v.isDateTime()) return v.asDateTime().micros;
    if (!v.isNull()) {
        if (auto parsed = parseIsoDateTime(textForm(v))) return *parsed;
    }
    return clock::nowMicros();
}

}  // namespace

ProductModel ProductModel::copyWith(const Changes& c) const {
    // Starting from a full copy keeps every field that `Changes` leaves empty.
    ProductModel p = *this;
    if (c.name) p.name = *c.name;
    if (c.hsnCode) p.hsnCode = *c.hsnCode;
    if (c.unit) p.unit = *c.unit;
    if (c.salePrice) p.salePrice = *c.salePrice;
    if (c.gstPercent) p.gstPercent = *c.gstPercent;
    if (c.currentStock) p.currentStock = *c.currentStock;
    if (c.lowStockLimit) p.lowStockLimit = *c.lowStockLimit;
    if (c.isActive) p.isActive = *c.isActive;
    // `updatedAt` is set from the clock, not from any value in `Changes`, so callers cannot choose
    // it.
    if (c.touchUpdatedAt) p.updatedAt = clock::nowMicros();
    return p;
}

Value ProductModel::toMap() const {
    Value::Map m;
    m.set("id", Value(id));
    m.set("userUid", Value(userUid));
    m.set("companyId", Value(companyId));
    m.set("name", Value(name));
    m.set("hsnCode", Value(hsnCode));
    m.set("unit", Value(unit));
    m.set("salePrice", Value(salePrice));
    m.set("gstPercent", Value(gstPercent));
    m.set("openingStock", Value(openingStock));
    m.set("currentStock", Value(currentStock));
    m.set("lowStockLimit", Value(lowStockLimit));
    m.set("isActive", Value(isActive));
    // The times are written as local ISO text, which timeField parses back on reading.
    m.set("createdAt", Value(formatIsoLocal(createdAt)));
    m.set("updatedAt", Value(formatIsoLocal(updatedAt)));
    return Value(std::move(m));
}

ProductModel ProductModel::fromMap(const Value& map) {
    if (!map.isMap()) throw FormatError("Product data is " + map.typeName() + ", not a map");
    ProductModel p;
    p.id = textOrEmpty(map["id"]);
    p.userUid = textOrEmpty(map["userUid"]);
    p.companyId = textOrEmpty(map["companyId"]);
    p.name = textOrEmpty(map["name"]);
    p.hsnCode = textOrEmpty(map["hsnCode"]);
    // Only null falls back to "Piece"; an empty stored text stays empty.
    p.unit = map["unit"].isNull() ? std::string("Piece") : textForm(map["unit"]);
    p.salePrice = numberField(map, "salePrice");
    p.gstPercent = numberField(map, "gstPercent");
    p.openingStock = numberField(map, "openingStock");
    p.currentStock = numberField(map, "currentStock");
    p.lowStockLimit = numberField(map, "lowStockLimit");
    const Value& active = map["isActive"];
    // Three cases: absent means active, a boolean is taken as stored, and any other kind raises a
    // FormatError.
    if (active.isNull()) {
        p.isActive = true;
    } else if (active.isBool()) {
        p.isActive = active.asBool();
    } else {
        throw FormatError("Product field \"isActive\" is " + active.typeName() + ", not a boolean");
    }
    p.createdAt = timeField(map, "createdAt");
    p.updatedAt = timeField(map, "updatedAt");
    return p;
}

std::string ProductModel::storageKey() const { return storageKey(userUid, companyId, id); }

std::string ProductModel::storageKey(std::string_view uid, std::string_view companyId, std::string_view productId) {
    std::string key;
    // Two extra characters for the two "_" separators, so the appends do not reallocate: ids "u1",
    // "c2", "p3" give "u1_c2_p3".
    key.reserve(uid.size() + companyId.size() + productId.size() + 2);
    key.append(uid).append("_").append(companyId).append("_").append(productId);
    return key;
}

}  // namespace quorvane
