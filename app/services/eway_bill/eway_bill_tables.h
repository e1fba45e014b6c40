// The code tables of the e-way bill request: GST state codes (with the older and the "&" spellings
// of a name), units, document types and transaction types, turned from what the screen holds into
// the codes the e-way bill system expects.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvane::eway {

// A state name folded for comparison: lower-cased, "&" read as "and", and every character outside
// a-z and 0-9 removed ("Jammu & Kashmir" and "jammu-and-kashmir" both give "jammuandkashmir").
// Text in other scripts folds to nothing.
std::string foldStateName(std::string_view name);

// The GST state code of a state: the name (folded as above) looked up in the state table and its
// aliases ("Orissa" is 21 like "Odisha"), or a code typed as one or two digits ("27", "07") that
// the table holds. None when the text resolves to no state (empty, unknown, another script).
std::optional<int> resolveStateCode(std::string_view state);

// The unit code of a unit: trimmed and upper-cased, then looked up ("pcs" gives "NOS"); a unit the
// table does not know is sent as the trimmed, upper-cased text itself ("Piece" gives "PIECE").
std::string nicUnit(std::string_view unit);

// "INV", "BIL" or "CHL" for the labels "Invoice", "Bill" and "Delivery Challan" (trimmed, any
// case); the empty text for anything else.
std::string nicDocumentType(std::string_view label);

// 1 to 4 for "Regular", "Bill To - Ship To", "Bill From - Dispatch From" and
// "Combination of 2 and 3" (trimmed, any case); 0 for anything else.
int nicTransactionType(std::string_view label);

// The labels the screen offers, in its order.
inline constexpr const char* kDocumentTypes[] = {"Invoice", "Bill", "Delivery Challan"};
inline constexpr const char* kTransactionTypes[] = {"Regular", "Bill To - Ship To",
                                                     "Bill From - Dispatch From",
                                                     "Combination of 2 and 3"};
inline constexpr const char* kVehicleTypes[] = {"Regular", "Over Dimensional Cargo"};

}  // namespace quorvane::eway
