// The home screen's state: the two views (transactions, parties), the search, the transaction
// list as an item model, and the record actions with their confirmations and messages. No
// widgets: the screen shows the model in a view, asks the questions this state hands it, and
// shows its messages.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QAbstractListModel>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include "models/company_model.h"
#include "services/billing/estimate_form_state.h"
#include "services/billing/invoice_digests.h"
#include "services/billing/invoice_service.h"
#include "services/billing/party_summary.h"

namespace nestra_ui {
class BoxListenable;
}

namespace quorvane {

// A record of the list: where it is, and what the list and the search read of it.
struct ListedInvoice {
    size_t position = 0;
    nestra::StoreKey key;
    std::shared_ptr<const InvoiceDigest> digest;

    InvoiceRef ref() const { return {position, key, std::string(digest->syncId())}; }
};

// The user's records of one company, newest position first, filtered by a search text. Rows
// are read from the box when a view asks for them (only the rows in sight are made). The rows
// are worked out again, coalesced, after every change of "invoicesBox".
class InvoiceListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        CustomerRole = Qt::UserRole + 1,  // the customer name, or "Cash / Walk-in Customer"
        NumberRole,                        // "#" + invoiceNo
        TypeRole,                          // type, or "EST : OPEN"
        IsTaxInvoiceRole,                  // type is exactly "TAX INVOICE"
        DateRole,
        TotalRole,                         // "₹" + grandTotal, or "₹0.00"
        BusyRole,                          // an action of this record is running
    };

    // The digests are those of "invoicesBox" and outlive the model.
    InvoiceListModel(InvoiceService& invoices, InvoiceDigests& digests, QObject* parent = nullptr);

    // Reads the company's records again (after a change of the box) and filters them.
    void refresh(const std::string& uid, const std::string& companyName, const QString& query);
    // Filters the records read last (a search keystroke reads nothing from the box).
    void filter(const QString& query);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    InvoiceRef refOf(int row) const { return _listed[_rows.at(static_cast<size_t>(row))].ref(); }
    // The row that shows the record under `key`, or -1.
    int rowOf(const nestra::StoreKey& key) const;
    std::vector<InvoiceRef> rows() const;
    void setBusy(const std::set<std::string>* busyKeys) { _busy = busyKeys; }

private:
    InvoiceService& _invoices;
    InvoiceDigests& _digests;
    std::vector<ListedInvoice> _listed;
    std::vector<size_t> _rows;  // positions in _listed of the rows shown
    const std::set<std::string>* _busy = nullptr;
};

// The user's records for the list: maps of `uid`, not deleted, matching the company by name (an
// empty name on either side matches); highest position first.
std::vector<ListedInvoice> listInvoices(InvoiceDigests& digests, const InvoiceService& invoices,
                                        const std::string& uid, const std::string& companyName);
// The same, reading every record.
std::vector<ListedInvoice> listInvoices(const InvoiceService& invoices, const std::string& uid,
                                        const std::string& companyName);
// Those whose customerName, invoiceNo, date or type contains the query (trimmed, lower-cased):
// their places in `listed`.
std::vector<size_t> filterInvoices(const std::vector<ListedInvoice>& listed, const QString& query);
// Both steps.
std::vector<InvoiceRef> listedInvoices(const InvoiceService& invoices, const std::string& uid,
                                       const std::string& companyName, const QString& query);

// One question of a record action.
struct Confirmation {
    QString title, message, refuseLabel, confirmLabel;
    bool destructive = false;  // the confirming button is red
};

// What the home state asks of its screen.
struct HomeUi {
    // Asks; true when confirmed (any other way of closing counts as a refusal).
    std::function<QCoro::Task<bool>(Confirmation)> confirm;
    // Opens the estimate form (a record or a duplicate's map, or null for a new estimate) and
    // completes when it has closed.
    std::function<QCoro::Task<void>(nestra::Value invoice, std::optional<InvoiceRef> target)> openForm;
    // Makes the record's PDF and prints it / offers it under its file name. Empty: the print and
    // share actions are left out.
    std::function<QCoro::Task<void>(nestra::Value record)> print, share;
};

class HomeState : public QObject {
    Q_OBJECT
public:
    HomeState(BillingEnvironment env, CompanyModel company, HomeUi ui, QObject* parent = nullptr);
    ~HomeState() override;

    const CompanyModel& company() const { return _company; }
    int detailsTab() const { return _detailsTab; }
    const QString& searchQuery() const { return _searchQuery; }
    // Selecting a tab (also the selected one) clears the search.
    void setDetailsTab(int tab);
    void setSearchQuery(QString query);
    QString searchHint() const { return _detailsTab == 0 ? "Search for a transaction" : "Search for a party"; }

    InvoiceListModel* transactions() { return &_model; }
    // The party summary for the current search (computed on each call).
    std::vector<PartyEntry> parties() const;

    // The record's menu: (value, label) pairs in order ("print" and "share" only with a PDF).
    static std::vector<std::pair<std::string, QString>> menuFor(const nestra::Value& record, bool withPdf = false);
    // The menu of a bound record as it is stored now; the service's error when it is gone.
    std::vector<std::pair<std::string, QString>> menuFor(const InvoiceRef& ref) const;
    bool canPrint() const { return static_cast<bool>(_ui.print) && static_cast<bool>(_ui.share); }

    // The record a row shows, to bind an action to when its menu opens or its icon is tapped;
    // none for a row that is not there. The list is rebuilt on every change of the box, so a
    // row number read later may show another record: actions take the ref, never the row.
    std::optional<InvoiceRef> rowRef(int row) const;

    // Runs a menu entry (or a row icon) on the bound record ("edit", "print", "share", "delete",
    // "duplicate", "convert_tax", "final_confirm", "cancel_bill"). Never fails: every outcome is
    // a message(). A record that is gone, deleted or replaced under its key since it was bound
    // (also while the question is open) is left alone, and the message says which.
    // An action of a record that is already running is not started again.
    QCoro::Task<void> runAction(InvoiceRef ref, std::string action);
    // "Create New Estimate".
    QCoro::Task<void> createNew();

    bool isBusy(const InvoiceRef& ref) const { return _busy.count(ref.key.toString()) > 0; }

signals:
    void changed();
    void message(QString text, bool error);

private:
    std::string _uid() const;
    void _rebuild();
    void _scheduleRebuild();
    QCoro::Task<void> _act(InvoiceRef ref, nestra::Value record, std::string action);

    BillingEnvironment _env;
    CompanyModel _company;
    HomeUi _ui;
    int _detailsTab = 0;
    QString _searchQuery;
    // Shared by the list and the party summary; only the list's walks and parties() change it.
    mutable InvoiceDigests _digests;
    InvoiceListModel _model;
    std::set<std::string> _busy;
    std::unique_ptr<nestra_ui::BoxListenable> _listenable;
    bool _rebuildPending = false;
};

}  // namespace quorvane
