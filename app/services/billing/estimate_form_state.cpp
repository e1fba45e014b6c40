/*
 * Holds the estimate form's editable data. The constructor takes the company snapshot, then either
 * starts a fresh estimate or copies fields, tax flag, saved snapshot details and lines from the
 * given map, and finally fills image bytes. Setters and line edits emit changed() so the screen
 * redraws. totals() and upiUrl() are computed on each call from the current lines and amount
 * texts. save() packs everything into one request for the invoice service and reports the outcome
 * through signals, guarding against the object vanishing while it waits.
 */
#include "services/billing/estimate_form_state.h"

#include <exception>
#include <utility>

#include <QDateTime>
#include <QPointer>

#include "models/invoice_images.h"
#include "util/clock.h"
#include "util/errors.h"
#include "util/log.h"
#include "util/text.h"
#include "util/value_text.h"

namespace quorvane {

using nestra::Value;

namespace {

// Only a null value falls back; any other value, of whatever kind, is turned into text by
// textForm.
std::string textOr(const Value& record, const char* key, const std::string& fallback) {
    const Value& v = record[key];
    return v.isNull() ? fallback : textForm(v);
}

}  // namespace

EstimateFormState::EstimateFormState(BillingEnvironment env, CompanyModel company, Value invoice,
                                     std::optional<InvoiceRef> target, QObject* parent)
    : QObject(parent), _env(std::move(env)), _company(std::move(company)), _invoice(std::move(invoice)),
      _target(target) {
    const std::string todayText = dateText(today());
    // The company snapshot is set first so that, when editing, applySaved is applied on top of it.
    loadCompanyData();
    // Anything that is not a map, including the null of a new estimate, takes the fresh path.
    if (!_invoice.isMap()) {
        // With no signed-in user an empty uid is passed to nextInvoiceNo.
        invoiceNo = _env.invoices->nextInvoiceNo(_env.currentUid().value_or(""));
        date = todayText;
        discount = receivedAmt = "0.00";
    } else {
        invoiceNo = textOr(_invoice, "invoiceNo", "1001");
        date = textOr(_invoice, "date", todayText);
        customerName = textOr(_invoice, "customerName", "");
        discount = textOr(_invoice, "discount", "0.00");
        receivedAmt = textOr(_invoice, "receivedAmt", "0.00");
        _taxInvoice = opensAsTaxInvoice(_invoice);
        _snapshot.applySaved(_invoice);
        _items = invoiceItemsOf(_invoice);
    }
    // Runs last so it fills bytes for whichever snapshot is now in place; its changed() here fires
    // before any handler can be connected.
    loadImages();
}

std::string EstimateFormState::dateText(QDate d) { return d.toString(QStringLiteral("dd/MM/yyyy")).toStdString(); }

QDate EstimateFormState::today() {
    // Microseconds are divided down to milliseconds, and toLocalTime makes the date the local
    // calendar day rather than the UTC one.
    return QDateTime::fromMSecsSinceEpoch(clock::nowMicros() / 1000).toLocalTime().date();
}

void EstimateFormState::loadCompanyData() {
    _snapshot = CompanySnapshot::of(_company);
    // Only the lengths of the image texts are logged, not the texts.
    const std::string rule(48, '=');
    log::line(rule);
    log::line("ESTIMATE COMPANY IMAGE DATA");
    log::line("Company: " + _company.name);
    log::line("Logo length: " + std::to_string(_company.logoPath.size()));
    log::line("Signature length: " + std::to_string(_company.signaturePath.size()));
    log::line(rule);
}

void EstimateFormState::setDiscount(std::string text) {
    discount = std::move(text);
    emit changed();
}

void EstimateFormState::setReceived(std::string text) {
    receivedAmt = std::move(text);
    emit changed();
}

void EstimateFormState::addItem(InvoiceItem item) {
    _items.push_back(std::move(item));
    emit changed();
}

void EstimateFormState::updateItem(size_t index, InvoiceItem item) {
    // With three lines, indices 0 to 2 are valid and index 3 throws before anything changes.
    if (index >= _items.size()) throw ArgumentError("Item नहीं मिला।");
    _items[index] = std::move(item);
    emit changed();
}

void EstimateFormState::removeItem(size_t index) {
    if (index >= _items.size()) throw ArgumentError("Item नहीं मिला।");
    // The cast is needed because iterator arithmetic takes the signed difference type.
    _items.erase(_items.begin() + static_cast<std::ptrdiff_t>(index));
    emit changed();
}

// Nothing is cached: after setDiscount("10.00") the next call already uses the new discount.
InvoiceTotals EstimateFormState::totals() const { return computeTotals(_items, discount, receivedAmt); }

std::string EstimateFormState::upiUrl() const {
    return upiPaymentUrl(_snapshot.upiId, _snapshot.companyName, totals().grandTotal);
}

void EstimateFormState::newInvoice() {
    _items.clear();
    invoiceNo = _env.invoices->nextInvoiceNo(_env.currentUid().value_or(""));
    customerName.clear();
    discount = receivedAmt = "0.00";
    _taxInvoice = false;
    // Rebuilding the snapshot from the company drops the bytes that were loaded, so loadImages
    // reads them again.
    loadCompanyData();
    loadImages();
    emit changed();
}

// Bytes already present and non-empty are kept. The fallback text is tried only when the first
// read returns no value and the fallback is not blank. A read that returns an empty buffer leaves
// the bytes as they were.
void EstimateFormState::fillImage(std::optional<Value::Bytes>& bytes, const std::string& text,
                                  const std::string& fallback) {
    if (bytes && !bytes->empty()) return;
    auto read = readImageBytes(text);
    if (!read && !trimText(fallback).empty()) read = readImageBytes(fallback);
    if (read && !read->empty()) bytes = std::move(read);
}

void EstimateFormState::loadImages() {
    // A nested call made while the images are being filled returns at once.
    if (_loadingImages) return;
    _loadingImages = true;
    try {
        fillImage(_snapshot.companyLogoBytes, _snapshot.companyLogo, _company.logoPath);
        fillImage(_snapshot.companySignatureBytes, _snapshot.companySignature, _company.signaturePath);
    } catch (const std::exception& e) {
        log::line(std::string("Load company images error: ") + e.what());
    }
    _loadingImages = false;
    emit changed();
}

std::vector<ProductModel> EstimateFormState::products() const {
    const auto uid = _env.currentUid();
    // An unset products function, or a missing or empty uid, yields no products.
    if (!uid || uid->empty() || !_env.products) return {};
    return _env.products(_company.id, *uid);
}

QCoro::Task<void> EstimateFormState::save() {
    // A save already running makes this call a no-op.
    if (_saving) co_return;
    if (_items.empty()) {
        emit message(QString::fromUtf8(kNoItemsMessage), true);
        co_return;
    }
    // The form may be destroyed while the service call is awaited; after resuming, members are
    // touched only if self is still valid.
    QPointer<EstimateFormState> self(this);
    _saving = true;
    // Lets the screen show isSaving() while the request runs.
    emit changed();
    try {
        // Images are filled again so the saved snapshot carries any bytes readable by now.
        fillImage(_snapshot.companyLogoBytes, _snapshot.companyLogo, _company.logoPath);
        fillImage(_snapshot.companySignatureBytes, _snapshot.companySignature, _company.signaturePath);
        InvoiceService::SaveRequest request;
        request.form = InvoiceForm{invoiceNo, date, customerName, discount, receivedAmt, _taxInvoice, _snapshot, _items};
        request.uid = _env.currentUid().value_or("");
        request.companyId = _company.id;
        // The opened map, whether a record or a duplicate, goes along as the starting point; a new
        // estimate sends null. The target decides which stored record, if any, is replaced.
        request.startingMap = _invoice.isMap() ? _invoice : Value();
        request.target = _target;
        InvoiceService& invoices = *_env.invoices;
        // Any service error lands in the catch below, so save() itself never throws.
        co_await invoices.save(std::move(request));
        if (!self) co_return;
        _saving = false;
        emit message(QStringLiteral("Invoice saved successfully."), false);
        // Sync is requested only when the environment supplies a function for it.
        if (_env.requestSync) _env.requestSync();
        emit closeRequested();
    } catch (const std::exception& e) {
        log::line(std::string("Save invoice error: ") + e.what());
        if (!self) co_return;
        _saving = false;
        emit changed();
        // The failure path resets _saving and emits changed() so the screen leaves its saving
        // state.
        emit message(QString::fromStdString("Save failed: " + errorText(e)), true);
    }
}

}  // namespace quorvane
