/*
 * Keeps e-way bill drafts in a per-user box of the nestra store and converts between the form and
 * a stored map. save, list and remove each open the user's box through open and then act on it by
 * stored key. draftFromForm writes the form's choices, trimmed fields, goods lines and computed
 * totals as one map. applyDraft reads such a map back, tolerating missing keys and values that are
 * not maps.
 */
#include "services/eway_bill/eway_bill_draft_service.h"

#include <QString>

#include <algorithm>

#include "nestra.h"
#include "services/eway_bill/eway_bill_validation.h"
#include "util/date_time.h"
#include "util/value_text.h"
#include "util/wtf8.h"

namespace quorvane::eway {

using nestra::Value;

namespace {

// The fields stored before the goods lines (document number, supplier, party, item entry) and
// after them (transport).
constexpr Field kFieldsBeforeItems[] = {
    Field::supplierName, Field::supplierGstin, Field::supplierAddress, Field::supplierState, Field::supplierPin,
    Field::partyName,    Field::partyGstin,    Field::partyAddress,    Field::partyState,    Field::partyPin,
    Field::itemName,     Field::hsn,           Field::quantity,        Field::unit,          Field::taxableValue,
    Field::gstRate,
};
// documentNo is written on its own before these groups, and the three choice strings sit among
// them, which gives the stored key order.
constexpr Field kFieldsAfterItems[] = {Field::transporterName, Field::transporterId, Field::transportDocNo,
                                       Field::vehicleNo, Field::distance};

std::string textOr(const Value::Map& map, const char* key, const char* fallback) {
    const Value& v = map.get(key);
    // Only an absent or null key takes the fallback; a stored empty text stays empty.
    return v.isNull() ? std::string(fallback) : textForm(v);
}

// The store takes UTF-8 only: an unpaired surrogate half that a field held is kept as U+FFFD.
std::string storable(const std::string& text) { return withoutSurrogates(text); }

}  // namespace

// For user id "u1" the box is "ewayBillDrafts_u1", so drafts of different users never share a box.
std::string EwayBillDraftService::boxName(std::string_view uid) { return "ewayBillDrafts_" + std::string(uid); }

QCoro::Task<nestra::Box*> EwayBillDraftService::open(const std::string& uid) {
    co_return co_await _engine.openBox(boxName(uid));
}

QCoro::Task<void> EwayBillDraftService::save(std::string uid, Value::Map draft) {
    nestra::Box* box = co_await open(uid);
    co_await box->add(Value(std::move(draft)));
}

QCoro::Task<std::vector<StoredDraft>> EwayBillDraftService::list(std::string uid) {
    nestra::Box* box = co_await open(uid);
    std::vector<StoredDraft> drafts;
    // Entries that are not maps are skipped, so the list may be shorter than the box.
    for (size_t i = 0; i < box->length(); ++i) {
        const Value value = box->getAt(i);
        if (value.isMap()) drafts.push_back({box->keyAt(i), value.asMap()});
    }
    // savedAt texts are compared as strings, newest first; a draft without one sorts last. The
    // stable sort keeps box order among equal times.
    std::stable_sort(drafts.begin(), drafts.end(), [](const StoredDraft& a, const StoredDraft& b) {
        return QString::fromStdString(textOrEmpty(a.draft.get("savedAt"))) >
               QString::fromStdString(textOrEmpty(b.draft.get("savedAt")));
    });
    co_return drafts;
}

QCoro::Task<void> EwayBillDraftService::remove(std::string uid, nestra::StoreKey key) {
    nestra::Box* box = co_await open(uid);
    co_await box->deleteKey(key);
}

Value::Map draftFromForm(const EwayBillForm& form, std::string_view uid, int64_t savedAtMicros) {
    const Totals totals = computeTotals(form);
    Value::Map d;
    d.set("userUid", std::string(uid));
    // savedAt is stored as local ISO text; list compares it as text to order drafts.
    d.set("savedAt", formatIsoLocal(savedAtMicros));
    d.set("documentType", form.documentType);
    d.set(fieldSpec(Field::documentNo).draftKey, storable(form.trimmed(Field::documentNo)));
    // The form's date is in milliseconds and formatIsoLocal takes microseconds, hence the factor
    // of 1000.
    d.set("documentDate", formatIsoLocal(form.documentDate.toMSecsSinceEpoch() * 1000));
    d.set("transactionType", form.transactionType);
    for (const Field f : kFieldsBeforeItems) d.set(fieldSpec(f).draftKey, storable(form.trimmed(f)));
    Value::List items;
    for (const auto& item : form.items) {
        // Goods lines are stored as typed, not trimmed; only surrogate halves are replaced.
        items.push_back(EwayBillItem{storable(item.itemName), storable(item.hsn), storable(item.qty),
                                     storable(item.unit), storable(item.price), storable(item.gstPercent)}
                            .toValue());
    }
    d.set("items", std::move(items));
    d.set("totalTaxableValue", totals.taxableValue);
    d.set("totalGstAmount", totals.gstAmount);
    d.set("cgstAmount", totals.cgst);
    // computeTotals sets cgst to half the GST amount when intrastate, so the SGST share equals it
    // and is stored from the same value.
    d.set("sgstAmount", totals.cgst);
    d.set("igstAmount", totals.igst);
    d.set("gstType", totals.interState ? "IGST" : "CGST_SGST");
    d.set("totalInvoiceValue", totals.invoiceValue);
    for (const Field f : kFieldsAfterItems) d.set(fieldSpec(f).draftKey, storable(form.trimmed(f)));
    d.set("vehicleType", form.vehicleType);
    return d;
}

bool applyDraft(const Value::Map& draft, EwayBillForm& form) {
    form.documentType = textOr(draft, "documentType", "Invoice");
    form.transactionType = textOr(draft, "transactionType", "Regular");
    form.vehicleType = textOr(draft, "vehicleType", "Regular");
    // Walks every Field by index, so fields that draftFromForm never wrote are also reset, to the
    // empty text.
    for (size_t i = 0; i < kFieldCount; ++i) {
        const Field f = static_cast<Field>(i);
        form[f] = textOrEmpty(draft.get(fieldSpec(f).draftKey));
    }
    // Old goods lines are dropped even when the draft has no "items" list.
    form.items.clear();
    const Value& items = draft.get("items");
    if (items.kind() == Value::Kind::List)
        for (const Value& item : items.asList())
            if (item.isMap()) form.items.push_back(EwayBillItem::fromMap(item.asMap()));
    const auto date = parseDocumentDate(textOrEmpty(draft.get("documentDate")));
    // An unreadable or out-of-range date leaves the form's current date in place.
    if (date) form.documentDate = *date;
    return date.has_value();
}

}  // namespace quorvane::eway
