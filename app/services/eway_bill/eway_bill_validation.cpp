/*
 * Checks the e-way bill screen's fields and goods lines before an item is added or a bill is
 * generated; each check returns the first problem's message or none. kFields gives each Field its
 * labels, its Check and a key, and checkField dispatches on that Check. problemForGeneration
 * checks the state codes again, then the stored lines and the totals. itemFromEntry turns the
 * entry fields into a goods line with its numbers rewritten. Numbers are read by parseDecimal
 * after trimming, so blanks around a number never fail a check.
 */
#include "services/eway_bill/eway_bill_validation.h"

#include <QRegularExpression>
#include <QString>

#include <array>
#include <cmath>

#include "util/number_text.h"
#include "util/text.h"

namespace quorvane::eway {

namespace {

using F = Field;

// fieldSpec indexes this array by Field's numeric value, so the rows must stay in the enum's order
// and cover all kFieldCount fields.
constexpr std::array<FieldSpec, kFieldCount> kFields{{
    {F::documentNo, "Document No.", "Document No.", Check::required, "documentNo"},
    {F::supplierName, "Company Name", "Company Name", Check::required, "supplierName"},
    {F::supplierGstin, "GSTIN", "", Check::none, "supplierGstin"},
    {F::supplierAddress, "Address", "Supplier Address", Check::required, "supplierAddress"},
    {F::supplierState, "State", "Supplier State", Check::required, "supplierState"},
    {F::supplierPin, "PIN Code", "Supplier PIN Code", Check::pin, "supplierPin"},
    {F::partyName, "Party Name", "Party Name", Check::required, "partyName"},
    {F::partyGstin, "GSTIN / URP", "", Check::none, "partyGstin"},
    {F::partyAddress, "Address", "Party Address", Check::required, "partyAddress"},
    {F::partyState, "State", "Party State", Check::required, "partyState"},
    {F::partyPin, "PIN Code", "Party PIN Code", Check::pin, "partyPin"},
    {F::itemName, "Item Name", "Item Name", Check::required, "itemName"},
    {F::hsn, "HSN Code", "", Check::none, "hsn"},
    {F::quantity, "Quantity", "Quantity", Check::positiveNumber, "quantity"},
    {F::unit, "Unit", "Unit", Check::required, "unit"},
    {F::taxableValue, "Taxable Value", "Taxable Value", Check::nonNegativeNumber, "taxableValue"},
    {F::gstRate, "GST Rate %", "GST Rate %", Check::gstRate, "gstRate"},
    {F::transporterName, "Transporter Name", "", Check::none, "transporterName"},
    {F::transporterId, "Transporter ID", "", Check::none, "transporterId"},
    {F::transportDocNo, "Transport Document No.", "", Check::none, "transportDocNo"},
    {F::vehicleNo, "Vehicle No.", "Vehicle No.", Check::vehicleNumber, "vehicleNo"},
    {F::distance, "Approx. Distance (KM)", "Approx. Distance (KM)", Check::distance, "distance"},
}};

std::optional<double> number(std::string_view value) { return parseDecimal(trimText(value)); }

// The pattern is compiled on every call; the ^ and $ anchors make it match the whole text.
bool matches(const char* pattern, const QString& text) {
    return QRegularExpression(QString::fromLatin1(pattern)).match(text).hasMatch();
}

// "Item 2 (Sugar): " — names the line a message is about.
std::string lineLabel(size_t index, const EwayBillItem& item) {
    // The index is zero-based and shown one-based: index 1 named " Sugar " gives "Item 2 (Sugar):
    // ".
    std::string label = "Item " + std::to_string(index + 1);
    const std::string name = trimText(item.itemName);
    if (!name.empty()) label += " (" + name + ")";
    return label + ": ";
}

// The add-item checks of a line's numbers: the first failing one's message, or none.
std::optional<std::string> lineNumbersProblem(std::string_view qty, std::string_view price, std::string_view rate) {
    const auto q = number(qty);
    // Writing !(*q > 0) rejects a NaN as well as 0 and negatives, because every comparison with
    // NaN is false; the next two checks use the same form.
    if (!q || !(*q > 0)) return "Quantity valid hona chahiye";
    const auto p = number(price);
    if (!p || !(*p >= 0)) return "Taxable Value valid hona chahiye";
    const auto r = number(rate);
    // Both ends are included: 0 and 100 pass, 100.5 fails.
    if (!r || !(*r >= 0 && *r <= 100)) return "GST Rate 0 se 100 ke beech hona chahiye";
    return std::nullopt;
}

}  // namespace

const FieldSpec& fieldSpec(Field field) { return kFields[static_cast<size_t>(field)]; }

std::optional<std::string> requiredValue(std::string_view value, std::string_view messageLabel) {
    // Text made only of blanks counts as empty.
    if (trimText(value).empty()) return std::string(messageLabel) + " required hai";
    return std::nullopt;
}

std::optional<std::string> pinValue(std::string_view value, std::string_view messageLabel) {
    // The required check runs first, so an empty PIN gets the required message and not the format
    // one.
    if (auto missing = requiredValue(value, messageLabel)) return missing;
    // The PIN must be exactly six ASCII digits after trimming; "400 001" fails because the inner
    // blank is kept.
    if (!matches("^[0-9]{6}$", QString::fromStdString(trimText(value))))
        return std::string(messageLabel) + " 6 digit ka hona chahiye";
    return std::nullopt;
}

std::optional<std::string> positiveNumber(std::string_view value) {
    if (auto missing = requiredValue(value, "Quantity")) return missing;
    const auto n = number(value);
    // These number checks use fixed labels rather than the label held in the field's spec.
    if (!n || !(*n > 0)) return "Quantity valid number hona chahiye";
    return std::nullopt;
}

std::optional<std::string> nonNegativeNumber(std::string_view value) {
    if (auto missing = requiredValue(value, "Taxable Value")) return missing;
    const auto n = number(value);
    if (!n || !(*n >= 0)) return "Taxable Value valid amount hona chahiye";
    return std::nullopt;
}

std::optional<std::string> gstRate(std::string_view value) {
    if (auto missing = requiredValue(value, "GST Rate %")) return missing;
    const auto n = number(value);
    if (!n || !(*n >= 0 && *n <= 100)) return "GST Rate 0 se 100 ke beech hona chahiye";
    return std::nullopt;
}

std::optional<std::string> distance(std::string_view value) {
    if (auto missing = requiredValue(value, "Approx. Distance (KM)")) return missing;
    const auto n = number(value);
    if (!n || !(*n > 0)) return "Distance 0 se greater hona chahiye";
    // 9999 passes and 9999.5 fails; 0 and below were already refused just above.
    if (*n > 9999) return "Distance 9999 KM se zyada nahi ho sakta";
    return std::nullopt;
}

std::optional<std::string> vehicleNumber(std::string_view value) {
    if (auto missing = requiredValue(value, "Vehicle No.")) return missing;
    QString compact = QString::fromStdString(trimText(value)).toUpper();
    // Whitespace is removed after upper-casing, so "mh 12 ab 1234" becomes "MH12AB1234": two
    // letters, one or two digits, up to three letters, then four digits.
    compact.remove(QRegularExpression(QStringLiteral("\\s")));
    if (!matches("^[A-Z]{2}[0-9]{1,2}[A-Z]{0,3}[0-9]{4}$", compact)) return "Vehicle No. valid format me enter karein";
    return std::nullopt;
}

std::optional<std::string> checkField(Field field, std::string_view value) {
    const FieldSpec& spec = fieldSpec(field);
    switch (spec.check) {
    case Check::none: return std::nullopt;
    case Check::required: return requiredValue(value, spec.messageLabel);
    case Check::pin: return pinValue(value, spec.messageLabel);
    case Check::positiveNumber: return positiveNumber(value);
    case Check::nonNegativeNumber: return nonNegativeNumber(value);
    case Check::gstRate: return gstRate(value);
    case Check::distance: return distance(value);
    case Check::vehicleNumber: return vehicleNumber(value);
    }
    // Reached only when the check holds a value outside the enum's listed values, which counts as
    // no problem.
    return std::nullopt;
}

std::optional<std::string> problemForGeneration(const EwayBillForm& form) {
    // States are checked before the lines, supplier before party, and only the first problem is
    // reported.
    const StateSplit split = stateSplit(form);
    auto unresolved = [](const char* label, const std::string& state) {
        return std::string(label) + " \"" + trimText(state) +
               "\" kisi GST state code se match nahi hua. State ka poora naam (jaise Maharashtra) "
               "ya 2-digit state code (jaise 27) likhein.";
    };
    if (!split.supplierCode) return unresolved("Supplier State", form[Field::supplierState]);
    if (!split.partyCode) return unresolved("Party State", form[Field::partyState]);

    for (size_t i = 0; i < form.items.size(); ++i) {
        const EwayBillItem& item = form.items[i];
        // Stored lines can hold any text from an invoice or a draft, so the add-item checks run
        // again here; the first failing line ends the search.
        if (auto problem = lineNumbersProblem(item.qty, item.price, item.gstPercent)) return lineLabel(i, item) + *problem;
        // Finite inputs can still overflow, e.g. a quantity of 1e200 times a price of 1e200 is
        // infinite.
        if (!std::isfinite(itemTaxableValue(item)) || !std::isfinite(itemGstAmount(item)))
            return lineLabel(i, item) + "amount bahut bada hai";
    }
    // Finite lines can still add up to an infinite sum; an empty list gives totals of 0 and
    // passes.
    const Totals totals = computeTotals(form.items, split.interState);
    if (!std::isfinite(totals.taxableValue) || !std::isfinite(totals.gstAmount) ||
        !std::isfinite(totals.invoiceValue))
        return "E-Way Bill ka total amount bahut bada hai";
    return std::nullopt;
}

NewItem itemFromEntry(const EwayBillForm& form) {
    const std::string name = form.trimmed(Field::itemName);
    // An empty name stops the checks before any number is read.
    if (name.empty()) return {std::nullopt, "Item Name required hai"};
    const std::string qty = form.trimmed(Field::quantity), price = form.trimmed(Field::taxableValue),
                      rate = form.trimmed(Field::gstRate);
    // These are the same checks generation runs later, so a line accepted here passes them there
    // too.
    if (auto problem = lineNumbersProblem(qty, price, rate)) return {std::nullopt, *problem};
    // The three numbers are read again, and they do read because the checks just accepted them;
    // formatNumber rewrites each, so "02" is stored as "2.0". HSN and unit are only trimmed.
    return {EwayBillItem{name, form.trimmed(Field::hsn), formatNumber(*number(qty)), form.trimmed(Field::unit),
                         formatNumber(*number(price)), formatNumber(*number(rate))},
            {}};
}

}  // namespace quorvane::eway
