// The checks of the e-way bill screen's fields, with their messages. Values are trimmed first;
// numbers are decimal numbers (sign, fraction, exponent), and a text that is not one, or is not
// finite, fails its number test.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "services/eway_bill/eway_bill_request.h"

namespace quorvane::eway {

enum class Check { none, required, pin, positiveNumber, nonNegativeNumber, gstRate, vehicleNumber, distance };

struct FieldSpec {
    Field field;
    const char* label;         // on screen
    const char* messageLabel;  // what the messages call it
    Check check;
    const char* draftKey;      // the key of the field in a stored draft
};

// The 22 fields in screen order.
const FieldSpec& fieldSpec(Field field);

// Each check gives its message, or none when the value passes.
std::optional<std::string> requiredValue(std::string_view value, std::string_view messageLabel);
std::optional<std::string> pinValue(std::string_view value, std::string_view messageLabel);
std::optional<std::string> positiveNumber(std::string_view value);     // the quantity
std::optional<std::string> nonNegativeNumber(std::string_view value);  // the value of one unit
std::optional<std::string> gstRate(std::string_view value);
std::optional<std::string> distance(std::string_view value);
std::optional<std::string> vehicleNumber(std::string_view value);

// The field's own check, with its message label.
std::optional<std::string> checkField(Field field, std::string_view value);

// What keeps the form from being sent although its fields passed their checks: a state that
// resolves to no GST state code, a goods line whose quantity, value or rate is not a valid number
// (lines filled in from invoices and drafts are not checked when they come in), or amounts too
// large to write. The first problem's message, or none.
std::optional<std::string> problemForGeneration(const EwayBillForm& form);

// The item entry fields turned into a goods line, as "Add Item to E-Way Bill" does it: the name,
// quantity, value and rate are checked (the first failure's message is given instead) and the
// numbers are written back in their shortest form with a fraction. The unit may be empty.
struct NewItem {
    std::optional<EwayBillItem> item;
    std::string problem;
};
NewItem itemFromEntry(const EwayBillForm& form);

}  // namespace quorvane::eway
