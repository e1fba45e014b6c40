// What the stock ledger screen shows: the company's events newest first, read again whenever
// "stockLedgerBox" changes, and the texts of one event's card.
#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "object/value.h"
#include "services/stock/stock_service.h"

namespace nestra_ui {
class QtEngine;
}

namespace quorvane {

class BoxWatch;

// The texts of one event's card. Stock figures are in their shortest form with ".0" for whole
// numbers; a missing or non-numeric figure counts as 0.
struct LedgerRow {
    QString productName;  // "Product" when the event has none
    QString typeLabel;    // see ledgerTypeLabel
    QString changeText;   // "+5.0" for an increase, "-2.5" or "0.0" otherwise
    QString previousText; // "Previous: " + old stock
    QString newText;      // "New: " + new stock
    QString reasonText;   // "Reason: " + reason, or "Reason: -" when there is none
    QString dateText;     // "Date: " + formatLedgerDate
    bool increase = false;  // the change is above 0
};

LedgerRow ledgerRow(const nestra::Value& event);
// The card of an event whose date was read already (the card shows that date).
LedgerRow ledgerRow(const LedgerEntry& entry);

// The cards of a list of events, in their order. A card is worked out the first time it is asked
// for, so a list of a hundred thousand events is ready at once. Copies share the events.
class LedgerRows {
public:
    LedgerRows() = default;
    explicit LedgerRows(std::shared_ptr<const std::vector<LedgerEntry>> entries);

    size_t size() const { return _entries ? _entries->size() : 0; }
    // Throws std::out_of_range past the end.
    const LedgerRow& at(size_t index) const;

private:
    std::shared_ptr<const std::vector<LedgerEntry>> _entries;
    mutable std::vector<std::optional<LedgerRow>> _rows;
};

// "purchase" → "Purchase", "sale" → "Sale", "manual_adjustment" → "Manual Adjustment", any other
// text as it stands, missing → empty.
QString ledgerTypeLabel(const nestra::Value& type);

// A stored date as dd/MM/yyyy HH:mm in local time, or "-" when it does not read as ISO-8601.
QString formatLedgerDate(const nestra::Value& date);
// The same for a date already read (none: "-").
QString formatLedgerDate(std::optional<int64_t> micros);

class StockLedgerState : public QObject {
    Q_OBJECT
public:
    // The engine (with "stockLedgerBox" open) and the service must outlive the state.
    StockLedgerState(StockService& stock, nestra_ui::QtEngine& engine, std::string companyId, std::string uid,
                     QObject* parent = nullptr);
    ~StockLedgerState() override;

    const std::vector<LedgerEntry>& entries() const { return *_entries; }
    // The cards of entries() (sharing them).
    LedgerRows rows() const { return LedgerRows(_entries); }
    void reload();

signals:
    void changed();

private:
    StockService& _service;
    std::string _companyId;
    std::string _uid;
    std::shared_ptr<const std::vector<LedgerEntry>> _entries;
    std::unique_ptr<BoxWatch> _watch;
};

}  // namespace quorvane
