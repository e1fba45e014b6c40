/*
 * Turns stored ledger events into the texts of their cards and keeps the ledger screen's list.
 * StockLedgerState reads the company's entries again from the stock service whenever the ledger
 * box changes, and holds them behind a shared pointer. LedgerRows builds each card the first time
 * it is asked for and caches it.
 */
#include "services/stock/stock_ledger_state.h"

#include <ctime>

#include "models/box_names.h"
#include "services/box_watch.h"
#include "services/stock/stock_service.h"
#include "util/date_time.h"
#include "util/number_text.h"
#include "util/value_text.h"

namespace quorvane {

using nestra::Value;

namespace {

double numberOr0(const Value& v) { return v.isNumber() ? v.asNumber() : 0.0; }

QString figure(double v) { return QString::fromStdString(formatNumber(v)); }

}  // namespace

QString ledgerTypeLabel(const Value& type) {
    // A missing type gives an empty label.
    if (type.isNull()) return {};
    const std::string t = textForm(type);
    if (t == "purchase") return "Purchase";
    if (t == "sale") return "Sale";
    if (t == "manual_adjustment") return "Manual Adjustment";
    return QString::fromStdString(t);
}

QString formatLedgerDate(const Value& date) { return formatLedgerDate(parseIsoDateTime(textOrEmpty(date))); }

QString formatLedgerDate(std::optional<int64_t> micros) {
    if (!micros) return "-";
    // Floor division: dates before 1970 have negative microseconds.
    std::time_t seconds = static_cast<std::time_t>(*micros / 1'000'000);
    if (*micros % 1'000'000 < 0) --seconds;
    std::tm local{};
    // localtime_r fills the local tm, so no shared static buffer is used; a failure shows "-".
    if (!localtime_r(&seconds, &local)) return "-";
    return QString("%1/%2/%3 %4:%5")
        .arg(local.tm_mday, 2, 10, QChar('0'))
        .arg(local.tm_mon + 1, 2, 10, QChar('0'))
        .arg(local.tm_year + 1900)
        .arg(local.tm_hour, 2, 10, QChar('0'))
        .arg(local.tm_min, 2, 10, QChar('0'));
}

LedgerRow ledgerRow(const Value& event) {
    // The date as the service reads it for the order (a date-time value shows the same local
    // time as its text form would).
    IsoDateTimeReader readDate;
    return ledgerRow(LedgerEntry{event, readLedgerDate(event["date"], readDate)});
}

LedgerRow ledgerRow(const LedgerEntry& entry) {
    const Value& event = entry.event;
    LedgerRow row;
    const double change = numberOr0(event["change"]);
    // Only a positive change counts as an increase, so a change of 0 shows "0.0" without a plus.
    row.increase = change > 0;
    const Value& name = event["productName"];
    row.productName = name.isNull() ? QString("Product") : QString::fromStdString(textForm(name));
    row.typeLabel = ledgerTypeLabel(event["type"]);
    // Example: a change of 5 gives "+5.0" and -2.5 gives "-2.5", with the minus coming from the
    // figure itself.
    row.changeText = (row.increase ? "+" : "") + figure(change);
    row.previousText = "Previous: " + figure(numberOr0(event["oldStock"]));
    row.newText = "New: " + figure(numberOr0(event["newStock"]));
    const Value& reason = event["reason"];
    row.reasonText = "Reason: " + (reason.isNull() ? QString("-") : QString::fromStdString(textForm(reason)));
    row.dateText = "Date: " + formatLedgerDate(entry.date);
    return row;
}

LedgerRows::LedgerRows(std::shared_ptr<const std::vector<LedgerEntry>> entries)
    : _entries(std::move(entries)), _rows(size()) {}

const LedgerRow& LedgerRows::at(size_t index) const {
    // at() on the slot vector throws for a bad index, so the entries are then indexed without a
    // check.
    auto& slot = _rows.at(index);
    // The cache is filled inside a const method through the mutable member, without any locking.
    if (!slot) slot = ledgerRow((*_entries)[index]);
    return *slot;
}

StockLedgerState::StockLedgerState(StockService& stock, nestra_ui::QtEngine& engine, std::string companyId,
                                   std::string uid, QObject* parent)
    : QObject(parent), _service(stock), _companyId(std::move(companyId)), _uid(std::move(uid)) {
    _watch = std::make_unique<BoxWatch>(engine, kStockLedgerBox, [this] { reload(); });
    reload();
}

StockLedgerState::~StockLedgerState() = default;

void StockLedgerState::reload() {
    // A new vector is made each time, so a LedgerRows handed out earlier keeps the list it was
    // built from.
    _entries = std::make_shared<const std::vector<LedgerEntry>>(_service.companyLedger(_companyId, _uid));
    emit changed();
}

}  // namespace quorvane
