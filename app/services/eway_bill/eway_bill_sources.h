// What the e-way bill screen fills itself from: the user's saved invoices (document number,
// party and goods), the parties named on them, and the user's companies (the supplier). Reads
// the open boxes "invoicesBox" and "companyBox"; writes nothing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "models/company_model.h"
#include "object/value.h"
#include "services/eway_bill/eway_bill_request.h"

namespace nestra {
class Nestra;
}

namespace quorvane::eway {

// An invoice record read as the raw map it is stored as, with the readers' fallbacks for the keys
// the e-way bill screen uses. The one place that knows those keys.
class InvoiceView {
public:
    explicit InvoiceView(const nestra::Value::Map& map) : _map(map) {}
    std::string userUid() const;       // as text, empty when absent
    std::string invoiceNo() const;     // trimmed text, empty when absent
    std::string customerName() const;  // trimmed text, empty when absent
    std::string date() const;          // trimmed text, empty when absent
    // The lines as goods lines: lines that are not maps or whose trimmed name is empty are
    // skipped; hsn from "hsnCode", else "hsn"; qty from "qty", else "quantity", else "1"; price
    // "0" and rate "0" when absent; each value as its text, not trimmed.
    std::vector<EwayBillItem> goods() const;

private:
    const nestra::Value::Map& _map;
};

struct SavedInvoice {
    size_t position = 0;  // in "invoicesBox" when the list was read
    std::string invoiceNo;
    std::string customerName;
    std::string date;
    std::vector<EwayBillItem> goods;

    // The trimmed number and customer name, those not empty joined by " - ", or "Saved Invoice".
    std::string label() const;
};

// Fills the form from a saved invoice: the document number and party name, the goods lines
// (replacing the list, also with none), the item entry fields from the first line, and the
// document date when the invoice's date reads as one (parseDocumentDate: "31/02/2025" carries
// over into 3 March) within the picker's range. Nothing else changes. Tells what became of the
// date: an invoice date that did not read is `invalid`, and the form keeps its date.
enum class InvoiceDate { taken, absent, invalid };
InvoiceDate applySavedInvoice(const SavedInvoice& invoice, EwayBillForm& form);

// Puts one goods line into the item entry fields.
void fillItemEntry(const EwayBillItem& item, EwayBillForm& form);

class EwayBillSources {
public:
    explicit EwayBillSources(nestra::Nestra& engine) : _engine(engine) {}

    // The user's invoices that have a number or a customer name, of any company, type or state,
    // by their date text, largest first.
    std::vector<SavedInvoice> savedInvoices(std::string_view uid) const;
    // The customer names on the user's invoices, one per lower-cased name (the spelling of the
    // last invoice in box order), sorted by the lower-cased name.
    std::vector<std::string> parties(std::string_view uid) const;
    // The user's companies; an element that cannot be read is logged and skipped.
    std::vector<CompanyModel> companies(std::string_view uid) const;

private:
    nestra::Nestra& _engine;
};

}  // namespace quorvane::eway
