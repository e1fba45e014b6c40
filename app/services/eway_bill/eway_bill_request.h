// What the e-way bill screen holds (its 22 fields, the three choices, the document date and the
// goods lines), the arithmetic of the goods lines and their tax, and the request built from it.
//
// The request's keys, code values and number forms are those of the e-way bill generation
// request: integers where the request has integers, every other number in its shortest
// round-trip form with a fraction (9 is sent as 9.0). Nothing is rounded. Intra- or inter-state
// is decided by the two GST state codes (see resolveStateCode), never by the names as typed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QDate>
#include <QDateTime>

#include "object/value.h"

namespace quorvane::eway {

// One goods line: six texts, numbers too. A line added on the screen holds its numbers in their
// shortest form with a fraction ("2.0"); a line filled in from an invoice or a draft holds whatever
// text the source had, so it is checked again before generation (problemsForGeneration).
struct EwayBillItem {
    std::string itemName;
    std::string hsn;
    std::string qty;
    std::string unit;
    std::string price;  // the value of one unit
    std::string gstPercent;

    // The six keys in this order, all texts.
    nestra::Value toValue() const;
    // Each key's text form; absent keys give the empty text.
    static EwayBillItem fromMap(const nestra::Value::Map& map);
    friend bool operator==(const EwayBillItem&, const EwayBillItem&) = default;
};

// A line's numbers: the text read as a decimal number, 0 when it does not read as one.
double itemQty(const EwayBillItem& item);
double itemPrice(const EwayBillItem& item);
double itemGstRate(const EwayBillItem& item);
double itemTaxableValue(const EwayBillItem& item);  // qty × price
double itemGstAmount(const EwayBillItem& item);     // taxable value × rate / 100

// The screen's text fields, in the order in which the screen shows them.
enum class Field {
    documentNo, supplierName, supplierGstin, supplierAddress, supplierState, supplierPin,
    partyName, partyGstin, partyAddress, partyState, partyPin,
    itemName, hsn, quantity, unit, taxableValue, gstRate,
    transporterName, transporterId, transportDocNo, vehicleNo, distance,
};
inline constexpr size_t kFieldCount = 22;

// The texts are WTF-8 (util/wtf8.h): what the screen's fields hold, an unpaired surrogate half
// included, so that the request can carry it escaped.
struct EwayBillForm {
    std::array<std::string, kFieldCount> fields;
    std::string documentType = "Invoice";
    std::string transactionType = "Regular";
    std::string vehicleType = "Regular";
    QDateTime documentDate;  // local; only its calendar date is sent
    std::vector<EwayBillItem> items;

    const std::string& operator[](Field f) const { return fields[static_cast<size_t>(f)]; }
    std::string& operator[](Field f) { return fields[static_cast<size_t>(f)]; }
    // The field's text without blanks at either end.
    std::string trimmed(Field f) const;
};

// The two states' codes, and whether they differ. A state that resolves to no code leaves the
// bill intra-state here; generation refuses it (problemsForGeneration).
struct StateSplit {
    std::optional<int> supplierCode;
    std::optional<int> partyCode;
    bool interState = false;
};
StateSplit stateSplit(const EwayBillForm& form);

// Sums over the lines in list order; an empty list gives 0 everywhere.
struct Totals {
    double taxableValue = 0;
    double gstAmount = 0;
    double cgst = 0;  // half the GST when intra-state, else 0; SGST is the same amount
    double igst = 0;  // the whole GST when inter-state, else 0
    double invoiceValue = 0;
    bool interState = false;
};
Totals computeTotals(const std::vector<EwayBillItem>& items, bool interState);
Totals computeTotals(const EwayBillForm& form);

// Day and month with two digits, the year in plain decimal: "05/03/2025", and "05-03-2025" for
// the screen's own display.
std::string formatNicDate(const QDate& date);
std::string formatDisplayDate(const QDate& date);

// The document date range of the date picker: 1 January 2000 to 1 January 2100.
QDate firstDocumentDate();
QDate lastDocumentDate();

// A stored date as a document date (local time): an ISO-8601 date or date-time, or a
// day/month/year text of three whole numbers such as invoices hold ("05/03/2025"). A day or month
// beyond its range carries into the next month or year, and one of 0 or less counts backwards:
// "31/02/2025" is 3 March 2025, month 13 is January of the next year, day 0 the last day of the
// month before. Only dates within the picker's range are accepted; others give none, as does any
// other text ("05/03/25" is the year 25, "2025/03/05" day 2025 of the year 5).
std::optional<QDateTime> parseDocumentDate(std::string_view text);

// The request object, keys in the order of the generation request, and its compact JSON text.
// Builds from whatever the form holds; the screen runs the field checks and problemForGeneration
// (eway_bill_validation.h) first. The text never writes a number with an exponent
// (1000010000000000000000.0, 0.0000001) and escapes an unpaired surrogate half ("\ud800").
nestra::Value::Map buildPayload(const EwayBillForm& form);
std::string requestJson(const nestra::Value::Map& payload);
std::string payloadJson(const EwayBillForm& form);

}  // namespace quorvane::eway
