// The stored form of one estimate or tax invoice: a plain map in "invoicesBox".
//
// Every writer writes a whole map; every reader copies the stored value and never fails on a
// missing or mistyped key, using the fallbacks below. The keys the form's save writes, in order:
//   userUid companyId syncId createdAt updatedAt invoiceNo date customerName discount
//   receivedAmt subTotal totalGst grandTotal balanceDue type companyName companyAddress
//   companyPhone companyEmail companyGstin companyState termsAndConditions bankName accountName
//   accountNumber ifscCode upiId companyLogo companySignature companyLogoBytes
//   companySignatureBytes items
// and the status keys that the record actions add: billingStatus ("final" or "cancelled";
// absent for an estimate or an unconfirmed tax invoice), stockApplied, stockAppliedItems,
// stockAppliedAt, cancelledAt, isDeleted, deletedAt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/box_names.h"
#include "models/invoice_item.h"
#include "object/value.h"

namespace quorvane {

struct CompanyModel;

inline constexpr const char* kTaxInvoiceType = "TAX INVOICE";
inline constexpr const char* kEstimateType = "EST : OPEN";
// The party a bill without a customer name is shown under.
inline constexpr const char* kWalkInCustomer = "Cash / Walk-in Customer";

// Lines whose total would pass this are refused where they are typed, and read from a stored
// record with the fallbacks for unreadable numbers, so that every total stays finite.
inline constexpr double kMaxLineTotal = 1e13;

// The issuing company as a bill carries it.
struct CompanySnapshot {
    std::string companyName, companyAddress, companyPhone, companyEmail, companyGstin, companyState,
        termsAndConditions, bankName, accountName, accountNumber, ifscCode, upiId;
    std::string companyLogo, companySignature;  // image texts (Base64, a data URL or a file path)
    std::optional<nestra::Value::Bytes> companyLogoBytes, companySignatureBytes;

    // The company's current details (its logoPath and signaturePath as the image texts), no bytes.
    static CompanySnapshot of(const CompanyModel& company);
    // Each snapshot key present in the record and not null replaces the field with its text;
    // companyName, companyLogo and companySignature only when their trimmed text is not empty
    // (and then trimmed). Bytes are taken from companyLogoBytes / companySignatureBytes when they
    // read as bytes (storedImageBytes); otherwise the fields stay as they are.
    void applySaved(const nestra::Value& record);

    friend bool operator==(const CompanySnapshot&, const CompanySnapshot&) = default;
};

// What the estimate form holds when it saves.
struct InvoiceForm {
    std::string invoiceNo, date, customerName, discount = "0.00", receivedAmt = "0.00";
    bool taxInvoice = false;  // the form's title is "TAX INVOICE" (else "ESTIMATE")
    CompanySnapshot company;
    std::vector<InvoiceItem> items;
};

struct InvoiceTotals {
    double subTotal = 0;    // Σ qty × price
    double totalGst = 0;    // Σ qty × price × gstPercent / 100, each evaluated left to right
    double discount = 0;    // the discount text as a decimal, 0 when it does not parse
    double received = 0;    // likewise
    double grandTotal = 0;  // subTotal + totalGst − discount, at least 0
    double balanceDue = 0;  // grandTotal − received, at least 0
};

InvoiceTotals computeTotals(const std::vector<InvoiceItem>& items, std::string_view discount,
                            std::string_view received);

// "upi://pay?pa=<upiId>&pn=<companyName>&am=<grandTotal, two decimals>&cu=INR", both texts
// percent-encoded as a URI component.
std::string upiPaymentUrl(std::string_view upiId, std::string_view companyName, double grandTotal);

// The record the form's save writes (keys 1 to 32 in order). `createdAt` and `updatedAt` are
// ISO-8601 local texts.
nestra::Value::Map buildFormRecord(const InvoiceForm& form, const std::string& uid, const std::string& companyId,
                                   const std::string& syncId, const std::string& createdAt,
                                   const std::string& updatedAt);

// --- Readers -------------------------------------------------------------------------------------

// billingStatus as text is "final" / "cancelled"; stockApplied and isDeleted are the boolean true.
bool isFinalBill(const nestra::Value& record);
bool isCancelledBill(const nestra::Value& record);
bool hasStockApplied(const nestra::Value& record);
bool isDeletedRecord(const nestra::Value& record);

// The lines of a stored record for the form: entries of `items` that are maps, each read with
// InvoiceItem::fromMap; no lines when `items` is absent or not a list.
std::vector<InvoiceItem> invoiceItemsOf(const nestra::Value& record);

// Copies of the map entries of a list-valued key (`items`, `stockAppliedItems`). Absent or null:
// an empty list. Present but not a list: a FormatError naming the key (the actions that move
// stock refuse such a record instead of guessing).
nestra::Value::List mapEntriesOf(const nestra::Value& record, std::string_view key);

// The whole number in `invoiceNo` (blanks around it ignored, a sign allowed), or none.
std::optional<int64_t> invoiceNumberOf(const nestra::Value& record);

// The form's title for a stored `type`: "TAX INVOICE" when its upper-cased text (absent:
// "EST : OPEN") contains "TAX", else "ESTIMATE".
bool opensAsTaxInvoice(const nestra::Value& record);

// The map the duplicate action hands to the form: `invoiceNo` = nextNumber; without syncId,
// createdAt, updatedAt, stockAppliedAt and cancelledAt; type "EST : OPEN", billingStatus
// "estimate", stockApplied false, stockAppliedItems empty. Everything else stays.
nestra::Value::Map duplicateRecord(const nestra::Value& record, const std::string& nextNumber);

}  // namespace quorvane
