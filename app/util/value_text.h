// The text form of a stored value, as records read ids, names and numbers that may have been
// stored under another kind (a product id stored as a number reads as its decimal text).
#pragma once

#include <string>

#include "object/value.h"

namespace quorvane {

// Texts as they are; ints in decimal; doubles as formatNumber writes them ("5.0"); booleans
// "true"/"false"; null "null"; date-times as ISO-8601 text (local without a zone, UTC with "Z");
// lists "[a, b]" and maps "{k: v}" of their elements' text forms; byte arrays as lists of ints.
std::string textForm(const nestra::Value& value);

// The text form, or the empty text for null (a missing map entry reads as null).
std::string textOrEmpty(const nestra::Value& value);

}  // namespace quorvane
