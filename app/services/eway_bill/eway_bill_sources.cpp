/*
 * Reads the signed-in user's invoice records from "invoicesBox" and company list from "companyBox"
 * for the e-way bill screen, and copies a chosen invoice into the form. forEachInvoice walks the
 * box by position, skips values that are not maps or belong to another uid, and hands each record
 * to a callback as an InvoiceView. savedInvoices and parties are both built on that walk.
 * applySavedInvoice later writes one SavedInvoice into an EwayBillForm, using fillItemEntry for
 * the first line. An InvoiceView holds a reference to the map it reads, so it must not outlive
 * that map.
 */
#include "services/eway_bill/eway_bill_sources.h"

#include <QString>

#include <algorithm>
#include <map>

#include "nestra.h"
#include "util/text.h"
#include "util/value_text.h"

namespace quorvane::eway {

using nestra::Value;

namespace {

// textOrEmpty then trimText; every reader reported as trimmed goes through here, while userUid
// does not, so a stored uid with blanks around it never matches.
std::string trimmedText(const Value& v) { return trimText(textOrEmpty(v)); }

// The user's invoice maps with their positions, in box order.
template <class Fn>
void forEachInvoice(nestra::Nestra& engine, std::string_view uid, Fn fn) {
    const nestra::Box& box = engine.box("invoicesBox");
    for (size_t i = 0; i < box.length(); ++i) {
        // The view built below refers into this local value, so it is only valid for this
        // iteration and fn must not keep it.
        const Value value = box.getAt(i);
        if (!value.isMap()) continue;
        const InvoiceView invoice(value.asMap());
        // Exact, case-sensitive comparison; the callback also gets the box position i, which
        // SavedInvoice keeps.
        if (invoice.userUid() == uid) fn(i, invoice);
    }
}

}  // namespace

std::string InvoiceView::userUid() const { return textOrEmpty(_map.get("userUid")); }
std::string InvoiceView::invoiceNo() const { return trimmedText(_map.get("invoiceNo")); }
std::string InvoiceView::customerName() const { return trimmedText(_map.get("customerName")); }
std::string InvoiceView::date() const { return trimmedText(_map.get("date")); }

std::vector<EwayBillItem> InvoiceView::goods() const {
    std::vector<EwayBillItem> out;
    const Value& items = _map.get("items");
    // A missing "items" key or one that is not a list yields no lines.
    if (items.kind() != Value::Kind::List) return out;
    // Returns the textForm of the first key whose value is not null, untrimmed; a key present but
    // null falls through to the next, e.g. "hsnCode" null and "hsn" "1006" give "1006".
    auto firstOf = [](const Value::Map& line, std::initializer_list<const char*> keys, const char* fallback) {
        for (const char* key : keys) {
            const Value& v = line.get(key);
            if (!v.isNull()) return textForm(v);
        }
        return std::string(fallback);
    };
    for (const Value& element : items.asList()) {
        if (!element.isMap()) continue;
        const Value::Map& line = element.asMap();
        std::string name = trimmedText(line.get("itemName"));
        // Nameless lines are dropped, so indexes in out no longer match indexes in the stored
        // list.
        if (name.empty()) continue;
        // The brace order must follow EwayBillItem's members: name, hsn, qty, unit, price,
        // gstPercent.
        out.push_back({std::move(name), firstOf(line, {"hsnCode", "hsn"}, ""), firstOf(line, {"qty", "quantity"}, "1"),
                       firstOf(line, {"unit"}, ""), firstOf(line, {"price"}, "0"), firstOf(line, {"gstPercent"}, "0")});
    }
    return out;
}

std::string SavedInvoice::label() const {
    // An invoice numbered "12" for customer "X" is labelled "12 - X".
    if (!invoiceNo.empty() && !customerName.empty()) return invoiceNo + " - " + customerName;
    if (!invoiceNo.empty()) return invoiceNo;
    if (!customerName.empty()) return customerName;
    return "Saved Invoice";
}

void fillItemEntry(const EwayBillItem& item, EwayBillForm& form) {
    form[Field::itemName] = item.itemName;
    form[Field::hsn] = item.hsn;
    form[Field::quantity] = item.qty;
    form[Field::unit] = item.unit;
    // The taxable value entry field holds the line's per-unit price, not qty × price.
    form[Field::taxableValue] = item.price;
    form[Field::gstRate] = item.gstPercent;
}

InvoiceDate applySavedInvoice(const SavedInvoice& invoice, EwayBillForm& form) {
    form[Field::documentNo] = invoice.invoiceNo;
    form[Field::partyName] = invoice.customerName;
    form.items = invoice.goods;
    // With no goods the item entry fields keep whatever they held.
    if (!form.items.empty()) fillItemEntry(form.items.front(), form);
    // The number, party and lines are already written, so an absent or unreadable date changes
    // only what is returned; documentDate stays as it was.
    if (invoice.date.empty()) return InvoiceDate::absent;
    const auto date = parseDocumentDate(invoice.date);
    if (!date) return InvoiceDate::invalid;
    form.documentDate = *date;
    return InvoiceDate::taken;
}

std::vector<SavedInvoice> EwayBillSources::savedInvoices(std::string_view uid) const {
    std::vector<SavedInvoice> out;
    forEachInvoice(_engine, uid, [&](size_t position, const InvoiceView& invoice) {
        // Goods start empty and are read only after the check below, so skipped invoices never
        // have their lines parsed.
        SavedInvoice saved{position, invoice.invoiceNo(), invoice.customerName(), invoice.date(), {}};
        // Returning from the lambda skips only this invoice.
        if (saved.invoiceNo.empty() && saved.customerName.empty()) return;
        saved.goods = invoice.goods();
        out.push_back(std::move(saved));
    });
    // Dates are day/month/year texts compared as texts, as the list has always been ordered.
    std::stable_sort(out.begin(), out.end(), [](const SavedInvoice& a, const SavedInvoice& b) {
        // Day-first texts sort by day, then month, then year: "31/01/2024" comes before
        // "01/06/2025" because '3' > '0'; stable_sort keeps box order among equal texts.
        return QString::fromStdString(a.date) > QString::fromStdString(b.date);
    });
    return out;
}

std::vector<std::string> EwayBillSources::parties(std::string_view uid) const {
    std::map<QString, std::string> byLowerName;
    forEachInvoice(_engine, uid, [&](size_t, const InvoiceView& invoice) {
        const std::string name = invoice.customerName();
        // Assignment overwrites, so the spelling from the last invoice in box order wins for each
        // lower-cased name.
        if (!name.empty()) byLowerName[QString::fromStdString(name).toLower()] = name;
    });
    std::vector<std::string> out;
    // std::map iterates in ascending QString order of the lower-cased keys; the map is discarded,
    // so names are moved out.
    for (auto& [lower, name] : byLowerName) out.push_back(std::move(name));
    return out;
}

std::vector<CompanyModel> EwayBillSources::companies(std::string_view uid) const {
    // The company list is read from a single "companyBox" entry under the user's key; the second
    // argument is the prefix of the message logged for an element that cannot be read.
    return readCompanyList(_engine.box("companyBox").get(companyListKey(uid)), "E-Way Bill company load error: ");
}

}  // namespace quorvane::eway
