// The names of the application's boxes, in the order start-up opens them. A per-user e-way bill
// draft box ("ewayBillDrafts_" + user id) is opened on first use instead.
#pragma once

#include <array>

namespace quorvane {

// The notes of stock operations in progress (see services/stock/stock_notes.h).
inline constexpr const char* kStockNotesBox = "stockNotesBox";

inline constexpr std::array<const char*, 7> kApplicationBoxes = {
    "invoicesBox", "companyBox", "notificationsBox", "productsBox", "stockLedgerBox", "pendingSyncBox", kStockNotesBox};

}  // namespace quorvane
