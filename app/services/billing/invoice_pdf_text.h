// What the invoice document shows besides the record's own texts: its amounts recomputed from
// the lines, the UPI payment text of its QR code, the date with hyphens, the share file name,
// the choice of logo and signature values, and the test and decoding of Base64 image text
// (which the home screen's company avatar uses too). Pure functions: nothing here waits or
// writes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/company_model.h"
#include "models/invoice_images.h"
#include "object/value.h"

namespace quorvane {

// One item-table row of the document.
struct PdfLine {
    std::string itemName;
    std::string hsnCode;
    double qty = 1;
    double price = 0;
    double gstPercent = 18;
    double gstAmount = 0;  // gstPercent × (qty × price) / 100
    double total = 0;      // qty × price + gstAmount
};

// The document's amounts, computed again from the record's lines, discount and received amount
// (the totals stored in the record are not used). Grand total and balance due may be negative.
struct PdfTotals {
    std::vector<PdfLine> lines;
    double subTotal = 0;  // Σ qty × price
    double gst = 0;       // Σ qty × price × gstPercent / 100
    double discount = 0;
    double received = 0;
    double grandTotal = 0;  // subTotal + gst − discount
    double balanceDue = 0;  // grandTotal − received
};

// The amounts of a record. Numbers are read from each value's text form; an absent value takes
// its default (qty 1, price 0, gstPercent 18, discount 0, received 0) and so does a text that is
// not a finite number. Raises a FormatError when "items" is present but not a list, or one of
// its entries is not a map.
PdfTotals computePdfTotals(const nestra::Value& record);

// "upi://pay?pa=<upi id as it is>&pn=<company name percent-encoded>&am=<amount>&cu=INR".
std::string upiPaymentText(std::string_view upiId, std::string_view companyName, double grandTotal);

// The invoice date with hyphens: "5/3/2024" → "05-03-2024" (day and month padded, never
// checked or swapped); any other text has each "/" replaced by "-"; absent → "".
std::string formatPdfDate(const nestra::Value& value);

// The file name a shared document is offered under: the customer's name made safe for every
// file system, then ".pdf"; "Invoice.pdf" when nothing usable is left.
std::string getPdfFileName(const nestra::Value& record);

// Whether a text holds Base64 image data (a data-URL, or Base64 whose bytes start like a JPEG,
// PNG, GIF or WebP file). File paths, network addresses and short texts are not.
bool looksLikeBase64Image(std::string_view text);

// The bytes of Base64 image text (with or without a data-URL head), or none when it does not
// decode or decodes to nothing; a failure is logged "Base64 decode error: <error>".
std::optional<std::vector<uint8_t>> decodeBase64Image(std::string_view text);

// The first entry of the company list whose trimmed name equals the record's trimmed
// "companyName"; none when the record names no company or no entry matches.
std::optional<CompanyModel> findCompanyByName(const std::vector<CompanyModel>& companies,
                                              const nestra::Value& record);

// The logo (or signature) value the document uses: the record's byte or number list, else the
// record's text when not blank, else the found company's image text, else the home screen
// company's; null when none applies.
nestra::Value pdfLogoValue(const nestra::Value& record, const std::optional<CompanyModel>& found,
                           const CompanyModel& home);
nestra::Value pdfSignatureValue(const nestra::Value& record, const std::optional<CompanyModel>& found,
                                const CompanyModel& home);

// The value's text form trimmed, or the fallback trimmed when that is empty or the value is
// absent.
std::string nonEmptyText(const nestra::Value& value, std::string_view fallback);

// What the invoice document draws, read off a stored record: each company detail is the
// record's own (nonEmptyText) with the home screen company's as the fallback, the state also
// falling back to the record's "state"; the amounts are computePdfTotals'; the logo and
// signature are the values pdfLogoValue / pdfSignatureValue choose, with the record's company
// looked up in the user's company list (none when no value applies).
struct InvoiceDocument {
    std::string title;  // the record's "type" as text; "ESTIMATE" when absent
    std::string companyName, companyAddress, companyPhone, companyEmail, companyGstin, companyState,
        termsAndConditions, bankName, accountName, accountNumber, ifscCode, upiId;
    std::string invoiceNo;     // as text, "" when absent
    std::string date;          // formatPdfDate
    std::string customerName;  // as text, "" when absent (the document shows a walk-in customer)
    PdfTotals totals;
    std::optional<StoredImage> logo, signature;
};

// Raises a FormatError as computePdfTotals does.
InvoiceDocument readInvoiceDocument(const nestra::Value& record, const CompanyModel& home,
                                    const std::vector<CompanyModel>& userCompanies);

}  // namespace quorvane
