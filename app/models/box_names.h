// The names of the application's boxes. kApplicationBoxes lists the ones start-up opens, in the
// order it opens them; a user's e-way bill draft box (kEwayBillDraftsBoxPrefix + user id) is
// opened on first use instead.
#pragma once

#include <array>

namespace quorvane {

// Estimates and invoices (see models/invoice_record.h).
inline constexpr const char* kInvoicesBox = "invoicesBox";
// Each user's list of companies (see models/company_model.h).
inline constexpr const char* kCompanyBox = "companyBox";
// The notification inbox (see models/notification_record.h).
inline constexpr const char* kNotificationsBox = "notificationsBox";
// Products of every company (see models/product_model.h).
inline constexpr const char* kProductsBox = "productsBox";
// Stock-ledger events (see models/stock_ledger_event.h) and the device's sync id.
inline constexpr const char* kStockLedgerBox = "stockLedgerBox";
// A client's pending sync payload, and the LAN sync's own records (adoption marks and the like).
inline constexpr const char* kPendingSyncBox = "pendingSyncBox";
// The notes of stock operations in progress (see services/stock/stock_notes.h).
inline constexpr const char* kStockNotesBox = "stockNotesBox";
// Followed by the user id: that user's e-way bill drafts.
inline constexpr const char* kEwayBillDraftsBoxPrefix = "ewayBillDrafts_";

inline constexpr std::array<const char*, 7> kApplicationBoxes = {
    kInvoicesBox, kCompanyBox, kNotificationsBox, kProductsBox, kStockLedgerBox, kPendingSyncBox, kStockNotesBox};

}  // namespace quorvane
