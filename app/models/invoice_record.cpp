/*
 * Holds the rules for a stored estimate or invoice map: building it from the form, reading parts
 * of it back with fallbacks, and deriving totals, a UPI link and a duplicate. A bill's company
 * details travel as a CompanySnapshot, which starts from the current company and is then overlaid
 * by a saved record's keys, so the saved values win. Totals are recomputed from the lines and
 * stored as money texts.
 */
#include "models/invoice_record.h"

#include <exception>

#include <QByteArray>
#include <QString>

#include "models/company_model.h"
#include "models/invoice_images.h"
#include "util/errors.h"
#include "util/log.h"
#include "util/number_text.h"
#include "util/text.h"
#include "util/value_text.h"

namespace quorvane {

using nestra::Value;

namespace {

using SnapshotText = std::string CompanySnapshot::*;

// Pairs a record key with the snapshot member it fills in applySaved.
struct SnapshotKey {
    const char* key;
    SnapshotText field;
    bool onlyWhenNotBlank;  // replaced only by a non-blank value, and then trimmed
};

// The name and both image texts are skipped when blank, so a record with an empty companyName
// keeps the current company's name; every other key present overwrites, even with empty text.
constexpr SnapshotKey kSnapshotKeys[] = {
    {"companyName", &CompanySnapshot::companyName, true},
    {"companyAddress", &CompanySnapshot::companyAddress, false},
    {"companyPhone", &CompanySnapshot::companyPhone, false},
    {"companyEmail", &CompanySnapshot::companyEmail, false},
    {"companyGstin", &CompanySnapshot::companyGstin, false},
    {"companyState", &CompanySnapshot::companyState, false},
    {"termsAndConditions", &CompanySnapshot::termsAndConditions, false},
    {"bankName", &CompanySnapshot::bankName, false},
    {"accountName", &CompanySnapshot::accountName, false},
    {"accountNumber", &CompanySnapshot::accountNumber, false},
    {"ifscCode", &CompanySnapshot::ifscCode, false},
    {"upiId", &CompanySnapshot::upiId, false},
    {"companyLogo", &CompanySnapshot::companyLogo, true},
    {"companySignature", &CompanySnapshot::companySignature, true},
};

Value bytesOrNull(const std::optional<Value::Bytes>& bytes) { return bytes ? Value(*bytes) : Value(); }

// A failed read is logged and leaves the field as it was, so one bad byte list does not stop the
// record from opening.
void readSavedBytes(const Value& record, const char* key, const char* what,
                    std::optional<Value::Bytes>& field) {
    try {
        if (auto bytes = storedImageBytes(record[key])) field = std::move(bytes);
    } catch (const std::exception& e) {
        log::line(std::string("Saved ") + what + " bytes error: " + e.what());
    }
}

double decimalTextOrZero(std::string_view text) { return parseDecimal(text).value_or(0); }

}  // namespace

// The logo and signature travel only as their texts here; the byte fields stay empty until
// applySaved finds saved bytes.
CompanySnapshot CompanySnapshot::of(const CompanyModel& c) {
    CompanySnapshot s;
    s.companyName = c.name;
    s.companyAddress = c.address;
    s.companyPhone = c.phone;
    s.companyEmail = c.email;
    s.companyGstin = c.gstin;
    s.companyState = c.state;
    s.termsAndConditions = c.termsAndConditions;
    s.bankName = c.bankName;
    s.accountName = c.accountName;
    s.accountNumber = c.accountNumber;
    s.ifscCode = c.ifscCode;
    s.upiId = c.upiId;
    s.companyLogo = c.logoPath;
    s.companySignature = c.signaturePath;
    return s;
}

void CompanySnapshot::applySaved(const Value& record) {
    if (!record.isMap()) return;
    for (const SnapshotKey& k : kSnapshotKeys) {
        const Value& v = record[k.key];
        if (v.isNull()) continue;
        std::string text = textForm(v);
        if (k.onlyWhenNotBlank) {
            text = trimText(text);
            if (text.empty()) continue;
        }
        this->*k.field = std::move(text);
    }
    readSavedBytes(record, "companyLogoBytes", "logo", companyLogoBytes);
    readSavedBytes(record, "companySignatureBytes", "signature", companySignatureBytes);
}

InvoiceTotals computeTotals(const std::vector<InvoiceItem>& items, std::string_view discount,
                            std::string_view received) {
    InvoiceTotals t;
    for (const InvoiceItem& item : items) {
        t.subTotal += static_cast<double>(item.qty) * item.price;
        t.totalGst += item.gstAmount();
    }
    t.discount = decimalTextOrZero(discount);
    t.received = decimalTextOrZero(received);
    t.grandTotal = t.subTotal + t.totalGst - t.discount;
    // Writing the test as !(x > 0) also turns a NaN into 0, which a plain x < 0 test would let
    // through.
    if (!(t.grandTotal > 0)) t.grandTotal = 0;
    t.balanceDue = t.grandTotal - t.received;
    if (!(t.balanceDue > 0)) t.balanceDue = 0;
    return t;
}

// Only the two texts are percent-encoded, because an "&" in a company name would otherwise split
// the query.
std::string upiPaymentUrl(std::string_view upiId, std::string_view companyName, double grandTotal) {
    return "upi://pay?pa=" + encodeUriComponent(upiId) + "&pn=" + encodeUriComponent(companyName) +
           "&am=" + formatMoney(grandTotal) + "&cu=INR";
}

Value::Map buildFormRecord(const InvoiceForm& form, const std::string& uid, const std::string& companyId,
                           const std::string& syncId, const std::string& createdAt, const std::string& updatedAt) {
    // Totals are derived from the form's lines at save time and stored as money texts next to
    // those lines.
    const InvoiceTotals totals = computeTotals(form.items, form.discount, form.receivedAmt);
    const CompanySnapshot& c = form.company;
    Value::Map m;
    // Thirty-two keys are written below: thirty-one one by one, then items.
    m.reserve(32);
    m.set("userUid", Value(uid));
    m.set("companyId", Value(companyId));
    m.set("syncId", Value(syncId));
    m.set("createdAt", Value(createdAt));
    m.set("updatedAt", Value(updatedAt));
    // Typed texts are stored trimmed; discount and received keep their trimmed text, not the
    // parsed number.
    m.set("invoiceNo", Value(trimText(form.invoiceNo)));
    m.set("date", Value(trimText(form.date)));
    m.set("customerName", Value(trimText(form.customerName)));
    m.set("discount", Value(trimText(form.discount)));
    m.set("receivedAmt", Value(trimText(form.receivedAmt)));
    m.set("subTotal", Value(formatMoney(totals.subTotal)));
    m.set("totalGst", Value(formatMoney(totals.totalGst)));
    m.set("grandTotal", Value(formatMoney(totals.grandTotal)));
    m.set("balanceDue", Value(formatMoney(totals.balanceDue)));
    m.set("type", Value(form.taxInvoice ? kTaxInvoiceType : kEstimateType));
    m.set("companyName", Value(c.companyName));
    m.set("companyAddress", Value(c.companyAddress));
    m.set("companyPhone", Value(c.companyPhone));
    m.set("companyEmail", Value(c.companyEmail));
    m.set("companyGstin", Value(c.companyGstin));
    m.set("companyState", Value(c.companyState));
    m.set("termsAndConditions", Value(c.termsAndConditions));
    m.set("bankName", Value(c.bankName));
    m.set("accountName", Value(c.accountName));
    m.set("accountNumber", Value(c.accountNumber));
    m.set("ifscCode", Value(c.ifscCode));
    m.set("upiId", Value(c.upiId));
    m.set("companyLogo", Value(c.companyLogo));
    m.set("companySignature", Value(c.companySignature));
    // Absent bytes are stored as null, which storedImageBytes reads back as none.
    m.set("companyLogoBytes", bytesOrNull(c.companyLogoBytes));
    m.set("companySignatureBytes", bytesOrNull(c.companySignatureBytes));
    Value::List items;
    items.reserve(form.items.size());
    for (const InvoiceItem& item : form.items) {
        // Names are trimmed in a copy, leaving the form's own lines untouched; the numbers go
        // through as typed.
        InvoiceItem stored = item;
        stored.itemName = trimText(item.itemName);
        stored.hsnCode = trimText(item.hsnCode);
        items.push_back(stored.toMap());
    }
    m.set("items", Value(std::move(items)));
    return m;
}

// A missing status, "estimate" or any other text counts as neither final nor cancelled.
bool isFinalBill(const Value& record) { return !record["billingStatus"].isNull() && textForm(record["billingStatus"]) == "final"; }

bool isCancelledBill(const Value& record) {
    return !record["billingStatus"].isNull() && textForm(record["billingStatus"]) == "cancelled";
}

bool hasStockApplied(const Value& record) { return record["stockApplied"] == Value(true); }

bool isDeletedRecord(const Value& record) { return record["isDeleted"] == Value(true); }

// This reader is lenient: non-map entries and a non-list items value are dropped silently, unlike
// mapEntriesOf, which refuses a non-list.
std::vector<InvoiceItem> invoiceItemsOf(const Value& record) {
    std::vector<InvoiceItem> out;
    const Value& items = record["items"];
    if (!items.isAnyList()) return out;
    for (const Value& entry : items.toList())
        if (entry.isMap()) out.push_back(InvoiceItem::fromMap(entry));
    return out;
}

Value::List mapEntriesOf(const Value& record, std::string_view key) {
    Value::List out;
    const Value& list = record[key];
    if (list.isNull()) return out;
    if (!list.isAnyList()) throw FormatError("Invoice का \"" + std::string(key) + "\" पढ़ा नहीं जा सकता।");
    for (const Value& entry : list.toList())
        if (entry.isMap()) out.push_back(Value(Value::Map(entry.asMap())));
    return out;
}

std::optional<int64_t> invoiceNumberOf(const Value& record) {
    const Value& no = record["invoiceNo"];
    if (no.isNull()) return std::nullopt;
    return parseWholeNumber(textForm(no));
}

// The match ignores case, so "tax invoice" opens as a tax invoice. An absent type falls back to
// the estimate constant, which holds no "TAX".
bool opensAsTaxInvoice(const Value& record) {
    const Value& type = record["type"];
    const QString text = QString::fromStdString(type.isNull() ? std::string(kEstimateType) : textForm(type));
    return text.toUpper().contains(QStringLiteral("TAX"));
}

Value::Map duplicateRecord(const Value& record, const std::string& nextNumber) {
    // A value that is not a map gives a map holding only the keys set below.
    Value::Map m = record.isMap() ? record.asMap() : Value::Map();
    m.set("invoiceNo", Value(nextNumber));
    // After this removal the copy carries none of its source's sync id, timestamps, stock-applied
    // date or cancel date.
    for (const char* key : {"syncId", "createdAt", "updatedAt", "stockAppliedAt", "cancelledAt"}) m.remove(key);
    m.set("type", Value(kEstimateType));
    // With billingStatus "estimate" and stockApplied false, isFinalBill, isCancelledBill and
    // hasStockApplied all read the copy as false.
    m.set("billingStatus", Value("estimate"));
    m.set("stockApplied", Value(false));
    m.set("stockAppliedItems", Value(Value::List{}));
    return m;
}

}  // namespace quorvane
