// A product of one company of one user, stored in "productsBox" as its map.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "object/value.h"

namespace quorvane {

struct ProductModel {
    std::string id;  // microseconds since the epoch when it was added, as decimal text
    std::string userUid;
    std::string companyId;
    std::string name;     // stored trimmed
    std::string hsnCode;  // stored trimmed, may be empty
    std::string unit = "Piece";
    double salePrice = 0;
    double gstPercent = 0;  // the product services always store 0
    double openingStock = 0;
    double currentStock = 0;
    double lowStockLimit = 0;
    bool isActive = true;
    int64_t createdAt = 0;  // microseconds since the epoch
    int64_t updatedAt = 0;  // when the master data last changed; stock changes leave it

    // The fields to replace in copyWith; `id`, `userUid`, `companyId`, `openingStock` and
    // `createdAt` are always copied.
    struct Changes {
        std::optional<std::string> name;
        std::optional<std::string> hsnCode;
        std::optional<std::string> unit;
        std::optional<double> salePrice;
        std::optional<double> gstPercent;
        std::optional<double> currentStock;
        std::optional<double> lowStockLimit;
        std::optional<bool> isActive;
        bool touchUpdatedAt = true;  // sets `updatedAt` to now; false copies it
    };
    ProductModel copyWith(const Changes& changes) const;

    // The fourteen fields in order: numbers as doubles, `isActive` as a boolean, the two times as
    // ISO-8601 local text.
    nestra::Value toMap() const;

    // From a map. Texts: the stored value's text form, empty when missing or null (`unit`:
    // "Piece"). Numbers: an int or a double, 0 when missing or null. `isActive`: a boolean, true
    // when missing or null. Times: parsed ISO-8601 text, the current time when missing, null or
    // unparsable. Any other kind of number or flag — and a number that is not finite — raises a
    // FormatError naming the field; so does a value that is not a map.
    static ProductModel fromMap(const nestra::Value& map);

    // The key in "productsBox": user id, company id and product id joined by "_".
    std::string storageKey() const;
    static std::string storageKey(std::string_view uid, std::string_view companyId, std::string_view productId);

    friend bool operator==(const ProductModel&, const ProductModel&) = default;
};

}  // namespace quorvane
