/*
 * Turns the invoices box into the home list and runs record actions. listInvoices walks the box
 * digests and keeps the user's undeleted records of the company, last visited first.
 * filterInvoices picks the indices matching a search. InvoiceListModel keeps both results and
 * reads each visible row's fields from the box on demand, after checking that the key still sits
 * at its position. HomeState owns the digests and the model, rebuilds once per burst of box
 * changes, and tracks running actions by key text in _busy, which the model reads for BusyRole.
 * runAction marks a record busy and hands it to _act, which checks the record, asks the user,
 * calls the service and reports a message.
 */
#include "services/billing/home_state.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <QPointer>

#include "nestra.h"
#include "nestra_ui/box_listenable.h"
#include "util/errors.h"
#include "util/log.h"
#include "util/text.h"
#include "util/value_text.h"

namespace quorvane {

using nestra::Value;

namespace {

QString qtext(const char* utf8) { return QString::fromUtf8(utf8); }

// Built once on first use. _act only gets here for delete, convert_tax, final_confirm or
// cancel_bill, so the final fallback serves convert_tax. Only the delete question is marked
// destructive.
const Confirmation& confirmationFor(const std::string& action) {
    static const Confirmation kDelete{qtext("Delete Invoice?"),
                                      qtext("क्या आप इस Invoice को Delete करना चाहते हैं? Stock में कोई बदलाव नहीं होगा।"),
                                      qtext("Cancel"), qtext("Delete"), true};
    static const Confirmation kCancel{
        qtext("Cancel Final Bill?"),
        qtext("इस Bill की बेची गई Quantity वापस Stock में जोड़ दी जाएगी। Invoice History में सुरक्षित रहेगा।"), qtext("No"),
        qtext("Yes, Cancel Bill"), false};
    static const Confirmation kConfirm{
        qtext("Confirm Final Bill?"),
        qtext("Final Confirm करने पर Product Master के Products का Stock घटेगा। क्या आप आगे बढ़ना चाहते हैं?"),
        qtext("Cancel"), qtext("Final Confirm"), false};
    static const Confirmation kConvert{qtext("Convert to Tax Invoice?"),
                                       qtext("Estimate का Type TAX INVOICE हो जाएगा। Stock केवल Final Bill Confirm पर कटेगा।"),
                                       qtext("Cancel"), qtext("Convert"), false};
    if (action == "delete") return kDelete;
    if (action == "cancel_bill") return kCancel;
    if (action == "final_confirm") return kConfirm;
    return kConvert;
}

}  // namespace

std::vector<ListedInvoice> listInvoices(InvoiceDigests& digests, const InvoiceService& invoices,
                                        const std::string& uid, const std::string& companyName) {
    std::vector<ListedInvoice> listed;
    // With an empty uid no record is listed.
    if (uid.empty()) return listed;
    const std::string company = trimText(companyName);
    digests.walk(invoices.box(), [&](size_t at, const nestra::StoreKey& key,
                                     const std::shared_ptr<const InvoiceDigest>& d) {
        if (d->userUid() != uid || d->isDeleted()) return;
        // The name is trimmed first: for "  Acme " a record named "Acme" or with an empty name is
        // kept, and one named "Other" is skipped. An empty company name keeps every company.
        if (!company.empty() && !d->companyName().empty() && d->companyName() != company) return;
        listed.push_back({at, key, d});
    });
    // Reversing the walk order puts the last visited position first.
    std::reverse(listed.begin(), listed.end());
    return listed;
}

std::vector<ListedInvoice> listInvoices(const InvoiceService& invoices, const std::string& uid,
                                        const std::string& companyName) {
    // A fresh digest cache for each call, so nothing is reused across calls.
    InvoiceDigests digests;
    return listInvoices(digests, invoices, uid, companyName);
}

std::vector<size_t> filterInvoices(const std::vector<ListedInvoice>& listed, const QString& query) {
    // For a query of " INV " the match looks for "inv" inside each text; an empty query keeps
    // every record.
    const std::string q = lowerCased(trimText(query.toStdString()));
    const auto has = [&q](const std::string& text) { return text.find(q) != std::string::npos; };
    std::vector<size_t> rows;
    rows.reserve(listed.size());
    for (size_t i = 0; i < listed.size(); ++i) {
        if (!q.empty()) {
            const InvoiceDigest::SearchTexts& t = listed[i].digest->searchTexts();
            // A record stays when any one of the four texts contains the query.
            if (!has(t.customerName) && !has(t.invoiceNo) && !has(t.date) && !has(t.type)) continue;
        }
        rows.push_back(i);
    }
    return rows;
}

std::vector<InvoiceRef> listedInvoices(const InvoiceService& invoices, const std::string& uid,
                                       const std::string& companyName, const QString& query) {
    const std::vector<ListedInvoice> listed = listInvoices(invoices, uid, companyName);
    std::vector<InvoiceRef> refs;
    // Refs come out in the filtered list order.
    for (size_t i : filterInvoices(listed, query)) refs.push_back(listed[i].ref());
    return refs;
}

InvoiceListModel::InvoiceListModel(InvoiceService& invoices, InvoiceDigests& digests, QObject* parent)
    : QAbstractListModel(parent), _invoices(invoices), _digests(digests) {}

void InvoiceListModel::refresh(const std::string& uid, const std::string& companyName, const QString& query) {
    // Reads the box again; filter then resets the model, so views query every row anew.
    _listed = listInvoices(_digests, _invoices, uid, companyName);
    filter(query);
}

void InvoiceListModel::filter(const QString& query) {
    beginResetModel();
    _rows = filterInvoices(_listed, query);
    endResetModel();
}

int InvoiceListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: any valid parent has no children.
    return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

QVariant InvoiceListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || static_cast<size_t>(index.row()) >= _rows.size()) return {};
    const ListedInvoice& listed = _listed[_rows[static_cast<size_t>(index.row())]];
    // Busy state comes from the key text alone and is false when no busy set was given.
    if (role == BusyRole) return _busy && _busy->count(listed.key.toString()) > 0;
    const nestra::Box& box = _invoices.box();
    // Between a change of the box and the rebuild it schedules, a row shows nothing rather than
    // another record.
    if (listed.position >= box.length() || !(box.keyAt(listed.position) == listed.key)) return {};
    // Row fields are read from the box on each request, not from the digest.
    const Value v = box.getAt(listed.position);
    const auto text = [&](const char* key) { return QString::fromStdString(textOrEmpty(v[key])); };
    switch (role) {
    case CustomerRole: {
        const QString name = text("customerName");
        // An empty or missing name shows the walk-in label.
        return name.isEmpty() ? QString::fromUtf8(kWalkInCustomer) : name;
    }
    case NumberRole: return QStringLiteral("#") + text("invoiceNo");
    case TypeRole: return v["type"].isNull() ? QString::fromUtf8(kEstimateType) : text("type");
    // Only a type whose text equals the tax-invoice constant counts; a missing type does not.
    case IsTaxInvoiceRole: return !v["type"].isNull() && textForm(v["type"]) == kTaxInvoiceType;
    case DateRole: return text("date");
    // A missing grandTotal shows as ₹0.00.
    case TotalRole: return QStringLiteral("₹") + (v["grandTotal"].isNull() ? QStringLiteral("0.00") : text("grandTotal"));
    case Qt::DisplayRole: return text("customerName");
    default: return {};
    }
}

int InvoiceListModel::rowOf(const nestra::StoreKey& key) const {
    // A linear search over the shown rows; a record filtered out by the search gives -1.
    const auto at = std::find_if(_rows.begin(), _rows.end(), [&](size_t i) { return _listed[i].key == key; });
    return at == _rows.end() ? -1 : static_cast<int>(at - _rows.begin());
}

std::vector<InvoiceRef> InvoiceListModel::rows() const {
    std::vector<InvoiceRef> refs;
    refs.reserve(_rows.size());
    for (size_t i : _rows) refs.push_back(_listed[i].ref());
    return refs;
}

QHash<int, QByteArray> InvoiceListModel::roleNames() const {
    return {{CustomerRole, "customer"}, {NumberRole, "number"}, {TypeRole, "type"},    {IsTaxInvoiceRole, "isTax"},
            {DateRole, "date"},         {TotalRole, "total"},   {BusyRole, "busy"}};
}

HomeState::HomeState(BillingEnvironment env, CompanyModel company, HomeUi ui, QObject* parent)
    : QObject(parent), _env(std::move(env)), _company(std::move(company)), _ui(std::move(ui)), _model(*_env.invoices, _digests) {
    _model.setBusy(&_busy);
    // The connection lives as long as the listenable held here.
    _listenable = nestra_ui::listenable(_env.invoices->box());
    connect(_listenable.get(), &nestra_ui::BoxListenable::changed, this, &HomeState::_scheduleRebuild);
    _rebuild();
}

HomeState::~HomeState() = default;

// An unset uid function and a missing uid both give an empty uid.
std::string HomeState::_uid() const { return _env.currentUid ? _env.currentUid().value_or("") : std::string(); }

void HomeState::_rebuild() {
    _rebuildPending = false;
    // The search only filters the transaction tab; the party tab applies it in parties() instead.
    _model.refresh(_uid(), _company.name, _detailsTab == 0 ? _searchQuery : QString());
    emit changed();
}

void HomeState::_scheduleRebuild() {
    // A restore or a sync changes many records at once: one rebuild for all of them.
    if (_rebuildPending) return;
    _rebuildPending = true;
    // A direct _rebuild in the meantime clears the flag, so a queued call that is still pending
    // does nothing. Passing this as the context drops the call if the state is destroyed.
    QMetaObject::invokeMethod(this, [this] { if (_rebuildPending) _rebuild(); }, Qt::QueuedConnection);
}

void HomeState::setDetailsTab(int tab) {
    // Any tab other than 1 becomes 0.
    _detailsTab = tab == 1 ? 1 : 0;
    _searchQuery.clear();
    _rebuild();
}

void HomeState::setSearchQuery(QString query) {
    _searchQuery = std::move(query);
    // Refilters the last read without touching the box.
    _model.filter(_detailsTab == 0 ? _searchQuery : QString());
    emit changed();
}

std::vector<PartyEntry> HomeState::parties() const {
    // Recomputed on every call with the shared digests.
    return partySummary(_digests, _env.invoices->box(), _uid(), _company.name, _searchQuery.toStdString());
}

std::vector<std::pair<std::string, QString>> HomeState::menuFor(const Value& record, bool withPdf) {
    // A tax invoice without PDF support gets Edit, Delete, Duplicate, Final Bill Confirm, Cancel
    // Bill, in that order.
    std::vector<std::pair<std::string, QString>> entries{{"edit", "Edit"}};
    if (withPdf) {
        entries.emplace_back("print", "Print");
        entries.emplace_back("share", "Share PDF");
    }
    entries.emplace_back("delete", "Delete");
    entries.emplace_back("duplicate", "Duplicate");
    const bool tax = !record["type"].isNull() && textForm(record["type"]) == kTaxInvoiceType;
    // Conversion is offered only for non-tax records that the service does not refuse.
    if (!tax && !InvoiceService::convertRefusal(record)) entries.emplace_back("convert_tax", "Convert to Tax Invoice");
    entries.emplace_back("final_confirm", "Final Bill Confirm");
    entries.emplace_back("cancel_bill", "Cancel Bill");
    return entries;
}

std::vector<std::pair<std::string, QString>> HomeState::menuFor(const InvoiceRef& ref) const {
    // PDF entries follow canPrint, so both print and share must be set.
    return menuFor(_env.invoices->actionableRecord(ref), canPrint());
}

std::optional<InvoiceRef> HomeState::rowRef(int row) const {
    // Rows outside the current model give none instead of throwing from refOf.
    if (row < 0 || row >= _model.rowCount()) return std::nullopt;
    return _model.refOf(row);
}

QCoro::Task<void> HomeState::createNew() {
    QPointer<HomeState> self(this);
    try {
        // A null map and no target open a new estimate.
        co_await _ui.openForm(Value(), std::nullopt);
    } catch (const std::exception& e) {
        log::line(std::string("Open estimate form error: ") + e.what());
        if (self) emit message(QString::fromStdString(errorMessage(e)), true);
    }
}

QCoro::Task<void> HomeState::runAction(InvoiceRef ref, std::string action) {
    QPointer<HomeState> self(this);
    const std::string busyKey = ref.key.toString();
    bool started = false;
    try {
        // This co_return leaves the whole coroutine, so the running action's busy mark is
        // untouched.
        if (isBusy(ref)) co_return;
        // The record as it is now under the bound key: gone, deleted or replaced since the menu
        // opened, it is left alone.
        const Value record = _env.invoices->actionableRecord(ref);
        // The key is marked only after actionableRecord succeeds; started tells the code below
        // whether there is a mark to remove.
        _busy.insert(busyKey);
        started = true;
        // Signals only BusyRole of that one row, so the view redraws just its busy indicator.
        if (const int row = _model.rowOf(ref.key); row >= 0)
            emit _model.dataChanged(_model.index(row), _model.index(row), {InvoiceListModel::BusyRole});
        co_await _act(ref, record, action);
    } catch (const std::exception& e) {
        log::line("Invoice action " + action + " error: " + e.what());
        if (self) emit message(QString::fromStdString(errorMessage(e)), true);
    }
    if (!self) co_return;
    if (started) _busy.erase(busyKey);
    // The rebuild re-reads the box after every outcome, success or error.
    _rebuild();
}

QCoro::Task<void> HomeState::_act(InvoiceRef ref, Value record, std::string action) {
    // Everything used after an await is copied now, so later steps need no members once the state
    // may be gone. requestSync is still called below even when self is null.
    QPointer<HomeState> self(this);
    InvoiceService& invoices = *_env.invoices;
    const std::string uid = _uid();
    const std::string companyId = _company.id;
    const std::function<void()> requestSync = _env.requestSync;
    if (action == "edit") {
        // Passing the ref makes a later save replace this record.
        co_await _ui.openForm(record, ref);
        co_return;
    }
    if (action == "duplicate") {
        // The service's duplicate map opens with no target, so it saves as a new record.
        co_await _ui.openForm(Value(invoices.duplicate(record, uid)), std::nullopt);
        co_return;
    }
    if (action == "print" || action == "share") {
        const bool print = action == "print";
        try {
            // Thrown into the local catch, where it is reported as a Print or Share error.
            if (!canPrint()) throw AppError("Printing is not available.");
            // Two statements, not one conditional co_await: g++ 12 destroys the wrong temporary there.
            if (print) {
                co_await _ui.print(record);
            } else {
                co_await _ui.share(record);
            }
        } catch (const std::exception& e) {
            log::line(std::string(print ? "Print error: " : "Share error: ") + e.what());
            if (self) emit message(QString::fromStdString((print ? "Print Error: " : "Share Error: ") + errorMessage(e)), true);
        }
        co_return;
    }
    if (action == "convert_tax") {
        // The menu offers a conversion only for records that are neither tax invoices nor
        // cancelled: finding one here means that it changed since the menu opened.
        if (!record["type"].isNull() && textForm(record["type"]) == kTaxInvoiceType) throw StateError(kAlreadyTaxInvoiceMessage);
        // A refusal text becomes a StateError, which runAction turns into an error message.
        if (auto refusal = InvoiceService::convertRefusal(record)) throw StateError(*refusal);
    } else if (action == "final_confirm") {
        if (auto refusal = InvoiceService::confirmRefusal(record)) throw StateError(*refusal);
    } else if (action == "cancel_bill") {
        if (auto refusal = InvoiceService::cancelRefusal(record)) throw StateError(*refusal);
    } else if (action != "delete") {
        throw ArgumentError("Unknown action: " + action);
    }
    // The question comes only after the checks pass; delete has no check of its own.
    const bool confirmed = co_await _ui.confirm(confirmationFor(action));
    // A refusal, or a state destroyed while the question was open, ends here with no message.
    if (!self || !confirmed) co_return;
    QString done;
    if (action == "convert_tax") {
        // A false result from the service is reported as already a tax invoice.
        if (!co_await invoices.convertToTaxInvoice(ref, companyId)) throw StateError(kAlreadyTaxInvoiceMessage);
        done = qtext("Tax Invoice में Convert हो गया। Stock अभी नहीं कटा है।");
    } else if (action == "final_confirm") {
        co_await invoices.confirmFinal(ref, uid, companyId);
        // Confirming, cancelling and deleting request a sync; conversion does not.
        if (requestSync) requestSync();
        done = qtext("Final Bill Confirmed. Stock Updated Successfully.");
    } else if (action == "cancel_bill") {
        co_await invoices.cancelBill(ref, uid, companyId);
        if (requestSync) requestSync();
        done = qtext("Bill Cancelled. Stock Returned Successfully.");
    } else {
        co_await invoices.markDeleted(ref, uid, companyId);
        if (requestSync) requestSync();
        done = qtext("Invoice deleted. LAN Sync पर दूसरे device से भी हट जाएगा। Stock में कोई बदलाव नहीं हुआ।");
    }
    if (self) emit message(done, false);
}

}  // namespace quorvane
