// One line of an estimate or invoice, stored as a map inside the invoice's "items" list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "object/value.h"

namespace quorvane {

// A line whose total (or whose quantity, price or rate alone) passes this in magnitude is refused
// where it is typed and read back from a stored record with the fallbacks for unreadable numbers,
// so that every sum over lines stays finite.
inline constexpr double kMaxLineAmount = 1e13;

struct InvoiceItem {
    std::string itemName;
    std::string hsnCode;
    int64_t qty = 1;  // a whole number
    double price = 0;
    double gstPercent = 18;
    std::optional<std::string> productId;  // absent for a typed-in line

    // qty × price × gstPercent / 100, multiplied and divided in that order.
    double gstAmount() const { return static_cast<double>(qty) * price * gstPercent / 100; }
    // qty × price + gstAmount.
    double total() const { return static_cast<double>(qty) * price + gstAmount(); }

    // "itemName", "hsnCode", "qty" (int), "price", "gstPercent" (doubles), "productId" (text or null).
    nestra::Value toMap() const;

    // Reads a stored line, falling back where a value is missing or odd: texts as their text
    // form or empty; `qty` an int as stored (a whole-valued double such as 2.0 as that int),
    // else its text form as a whole number, else 1; `price` a number as stored, else its text
    // form as a decimal, else 0 (`gstPercent`: 18); `productId` the text form, absent when
    // missing or null. Numbers that are not finite or pass kMaxLineAmount fall back too, and a
    // line whose total would still pass it reads with price 0. A value that is not a map reads
    // as an empty line.
    static InvoiceItem fromMap(const nestra::Value& map);

    // Why a typed line cannot be taken (a rate or price that is not a finite number, or a line
    // total beyond kMaxLineAmount), or none when it can.
    static std::optional<std::string> amountProblem(int64_t qty, double price, double gstPercent);

    friend bool operator==(const InvoiceItem&, const InvoiceItem&) = default;
};

}  // namespace quorvane
