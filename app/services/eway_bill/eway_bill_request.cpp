/*
 * Builds e-way bill requests from the form: goods-line arithmetic, tax totals, date texts and
 * parsing, and the JSON payload. Numbers typed as text are read with parseDecimal and count as 0
 * when unreadable. computeTotals splits GST into CGST and SGST halves or a single IGST figure, by
 * whether the supplier and party states resolve to different codes. buildPayload puts the lines,
 * totals, parties, transport and a quorvaneMeta block into one map, which requestJson serialises.
 */
#include "services/eway_bill/eway_bill_request.h"

#include <QString>
#include <QStringList>

#include "services/eway_bill/eway_bill_tables.h"
#include "util/date_time.h"
#include "util/json.h"
#include "util/number_text.h"
#include "util/text.h"
#include "util/value_text.h"

namespace quorvane::eway {

using nestra::Value;

namespace {

// Blank or unreadable numbers count as zero, so a half-filled line adds nothing to the totals.
double readNumber(const std::string& text) { return parseDecimal(text).value_or(0.0); }

// Day 7 becomes "07"; two-digit values pass through.
std::string twoDigits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

std::string joinDate(const QDate& date, const char* separator) {
    // Day first, then month, then year: day 7 of month 9 gives "07/09/" followed by the year.
    return twoDigits(date.day()) + separator + twoDigits(date.month()) + separator + std::to_string(date.year());
}

std::string upperTrimmed(const std::string& text) {
    return QString::fromStdString(trimText(text)).toUpper().toStdString();
}

}  // namespace

Value EwayBillItem::toValue() const {
    Value::Map map;
    map.set("itemName", itemName);
    map.set("hsn", hsn);
    map.set("qty", qty);
    map.set("unit", unit);
    map.set("price", price);
    map.set("gstPercent", gstPercent);
    return map;
}

EwayBillItem EwayBillItem::fromMap(const Value::Map& map) {
    return {textOrEmpty(map.get("itemName")), textOrEmpty(map.get("hsn")),   textOrEmpty(map.get("qty")),
            textOrEmpty(map.get("unit")),     textOrEmpty(map.get("price")), textOrEmpty(map.get("gstPercent"))};
}

double itemQty(const EwayBillItem& item) { return readNumber(item.qty); }
double itemPrice(const EwayBillItem& item) { return readNumber(item.price); }
double itemGstRate(const EwayBillItem& item) { return readNumber(item.gstPercent); }
// For a quantity of 2 at a price of 150 with 18 per cent, the taxable value is 300 and the GST 54.
double itemTaxableValue(const EwayBillItem& item) { return itemQty(item) * itemPrice(item); }
double itemGstAmount(const EwayBillItem& item) { return itemTaxableValue(item) * itemGstRate(item) / 100; }

std::string EwayBillForm::trimmed(Field f) const { return trimText((*this)[f]); }

StateSplit stateSplit(const EwayBillForm& form) {
    StateSplit split;
    split.supplierCode = resolveStateCode(form[Field::supplierState]);
    split.partyCode = resolveStateCode(form[Field::partyState]);
    // A state that cannot be resolved makes the supply intrastate, even when the other state is
    // known.
    split.interState = split.supplierCode && split.partyCode && *split.supplierCode != *split.partyCode;
    return split;
}

Totals computeTotals(const std::vector<EwayBillItem>& items, bool interState) {
    Totals t;
    t.interState = interState;
    for (const auto& item : items) {
        t.taxableValue += itemTaxableValue(item);
        t.gstAmount += itemGstAmount(item);
    }
    // Intrastate, the 54 of GST becomes 27 CGST and 27 SGST; interstate it is 54 IGST. Either way
    // the invoice value is 354.
    t.cgst = interState ? 0 : t.gstAmount / 2;
    t.igst = interState ? t.gstAmount : 0;
    t.invoiceValue = t.taxableValue + t.gstAmount;
    return t;
}

Totals computeTotals(const EwayBillForm& form) { return computeTotals(form.items, stateSplit(form).interState); }

std::string formatNicDate(const QDate& date) { return joinDate(date, "/"); }
std::string formatDisplayDate(const QDate& date) { return joinDate(date, "-"); }

// Both ends of the range are inclusive in parseDocumentDate.
QDate firstDocumentDate() { return QDate(2000, 1, 1); }
QDate lastDocumentDate() { return QDate(2100, 1, 1); }

namespace {

// Days from 1970-01-01 to a day of the proleptic Gregorian calendar with astronomical years
// (year 0 precedes year 1). Exact for any month and day: months past 12 or below 1 carry into
// the year first, then the days are counted from the first of that month.
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day) {
    const int64_t monthIndex = month - 1;
    // Month 13 has index 12 and carries one year, leaving January; month 0 has index -1 and
    // carries minus one year, leaving December.
    const int64_t yearCarry = monthIndex >= 0 ? monthIndex / 12 : -((11 - monthIndex) / 12);  // rounded down
    year += yearCarry;
    const int64_t m = monthIndex - yearCarry * 12 + 1;  // 1 to 12
    // Counting years from March keeps the leap day at the end of the year.
    const int64_t y = m <= 2 ? year - 1 : year;
    // Subtracting 399 first makes the division round down for negative years.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yearOfEra = y - era * 400;
    // Months counted from March: March gives 0 and January 306 days into the shifted year.
    const int64_t dayOfYear = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // Traced through, year 1970, month 1, day 1 gives 0. The day is added unchecked, so day 32 of
    // a month lands on the next month's first day.
    return era * 146097 + dayOfEra - 719468 + (day - 1);
}

// A day/month/year text read with carrying (parseDocumentDate), as days from 1970-01-01.
std::optional<int64_t> rolledDayMonthYear(const std::string& text) {
    // Exactly three slash-separated parts are taken as day, month and year in that order.
    const QStringList parts = QString::fromStdString(text).split(QLatin1Char('/'));
    if (parts.size() != 3) return std::nullopt;
    int64_t numbers[3];
    for (int i = 0; i < 3; ++i) {
        const auto n = parseWholeNumber(parts[i].toStdString());
        // Far beyond any date the range lets through, and small enough for exact arithmetic.
        if (!n || *n < -1'000'000'000'000 || *n > 1'000'000'000'000) return std::nullopt;
        numbers[i] = *n;
    }
    return daysFromCivil(numbers[2], numbers[1], numbers[0]);
}

}  // namespace

std::optional<QDateTime> parseDocumentDate(std::string_view text) {
    const std::string trimmed = trimText(text);
    std::optional<QDateTime> date;
    // An ISO date-time is tried first; only when it does not read is the carried day/month/year
    // form used.
    if (const auto micros = parseIsoDateTime(trimmed)) {
        date = QDateTime::fromMSecsSinceEpoch(*micros / 1000);
    } else {
        const auto days = rolledDayMonthYear(trimmed);
        const int64_t epochDay = QDate(1970, 1, 1).toJulianDay();
        // The day count is range-checked before a QDate is built from it, so huge carried values
        // never reach QDate.
        if (!days || *days < firstDocumentDate().toJulianDay() - epochDay ||
            *days > lastDocumentDate().toJulianDay() - epochDay)
            return std::nullopt;
        date = QDate::fromJulianDay(epochDay + *days).startOfDay();
    }
    // This check covers the ISO path, which skipped the day-count test above.
    if (!date->isValid() || date->date() < firstDocumentDate() || date->date() > lastDocumentDate()) return std::nullopt;
    return date;
}

Value::Map buildPayload(const EwayBillForm& form) {
    const StateSplit split = stateSplit(form);
    // A state that does not resolve is sent as code 0.
    const int64_t fromState = split.supplierCode.value_or(0);
    const int64_t toState = split.partyCode.value_or(0);
    const int64_t transactionType = nicTransactionType(form.transactionType);
    const bool inter = split.interState;

    Value::List itemList;
    itemList.reserve(form.items.size());
    for (const auto& item : form.items) {
        const std::string name = trimText(item.itemName);
        const double rate = itemGstRate(item);
        Value::Map line;
        line.set("productName", name);
        line.set("productDesc", name);
        line.set("hsnCode", trimText(item.hsn));
        line.set("quantity", itemQty(item));
        line.set("qtyUnit", nicUnit(item.unit));
        line.set("taxableAmount", itemTaxableValue(item));
        // An intrastate line carries half the rate each as CGST and SGST, and an interstate one
        // the whole rate as IGST.
        line.set("cgstRate", inter ? Value(0) : Value(rate / 2));
        line.set("sgstRate", inter ? Value(0) : Value(rate / 2));
        line.set("igstRate", inter ? Value(rate) : Value(0));
        line.set("cessRate", 0);
        itemList.emplace_back(std::move(line));
    }

    const Totals totals = computeTotals(form.items, inter);
    const std::string date = formatNicDate(form.documentDate.date());
    const std::string supplierAddress = form.trimmed(Field::supplierAddress);
    const std::string partyAddress = form.trimmed(Field::partyAddress);
    // A blank or unreadable PIN is sent as 0.
    auto pin = [&](Field f) -> int64_t { return parseWholeNumber(form.trimmed(f)).value_or(0); };

    Value::Map p;
    p.set("supplyType", "O");
    p.set("subSupplyType", "1");
    p.set("docType", nicDocumentType(form.documentType));
    p.set("docNo", form.trimmed(Field::documentNo));
    // The document date also serves as the transport document date below.
    p.set("docDate", date);
    p.set("fromGstin", form.trimmed(Field::supplierGstin));
    p.set("fromTrdName", form.trimmed(Field::supplierName));
    p.set("fromAddr1", supplierAddress);
    p.set("fromPlace", supplierAddress);
    p.set("fromPincode", pin(Field::supplierPin));
    p.set("fromStateCode", fromState);
    p.set("toGstin", form.trimmed(Field::partyGstin));
    p.set("toTrdName", form.trimmed(Field::partyName));
    p.set("toAddr1", partyAddress);
    p.set("toPlace", partyAddress);
    p.set("toPincode", pin(Field::partyPin));
    p.set("toStateCode", toState);
    p.set("actFromStateCode", fromState);
    p.set("actToStateCode", toState);
    p.set("transactionType", transactionType);
    p.set("totalValue", totals.taxableValue);
    p.set("cgstValue", totals.cgst);
    // SGST is sent from the CGST figure, which computeTotals makes equal to it.
    p.set("sgstValue", totals.cgst);
    p.set("igstValue", totals.igst);
    p.set("cessValue", 0);
    p.set("totInvValue", totals.invoiceValue);
    p.set("transDistance", parseDecimal(form.trimmed(Field::distance)).value_or(0.0));
    p.set("transporterId", form.trimmed(Field::transporterId));
    p.set("transporterName", form.trimmed(Field::transporterName));
    p.set("transDocNo", form.trimmed(Field::transportDocNo));
    p.set("transMode", "1");
    p.set("transDocDate", date);
    // The vehicle number is trimmed and upper-cased; the other texts are trimmed only.
    p.set("vehicleNo", upperTrimmed(form[Field::vehicleNo]));
    // Only the exact label "Over Dimensional Cargo" maps to "O"; every other value, empty
    // included, maps to "R".
    p.set("vehicleType", form.vehicleType == "Over Dimensional Cargo" ? "O" : "R");
    p.set("itemList", std::move(itemList));

    Value::Map meta;
    meta.set("transactionTypeLabel", form.transactionType);
    meta.set("supplierState", form.trimmed(Field::supplierState));
    meta.set("recipientState", form.trimmed(Field::partyState));
    meta.set("gstType", inter ? "IGST" : "CGST_SGST");
    // The original labels and the GST type are sent beside the coded values in their own block.
    p.set("quorvaneMeta", std::move(meta));
    return p;
}

std::string requestJson(const Value::Map& payload) { return json::stringify(Value(payload), {.plainNumbers = true}); }

std::string payloadJson(const EwayBillForm& form) { return requestJson(buildPayload(form)); }

}  // namespace quorvane::eway
