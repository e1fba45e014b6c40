// The estimate form's state: the fields, the lines, the company snapshot and its images, the
// totals and the UPI link, NEW and SAVE. The screen binds its widgets to it and redraws on
// changed(); it holds no logic of its own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QDate>
#include <QObject>

#include <QCoroTask>

#include "models/company_model.h"
#include "models/invoice_record.h"
#include "models/product_model.h"
#include "services/billing/invoice_service.h"

namespace quorvane {

// What the billing states reach besides the invoice service. Empty functions are allowed where
// noted.
struct BillingEnvironment {
    InvoiceService* invoices = nullptr;
    // The signed-in user's id, or none.
    std::function<std::optional<std::string>()> currentUid;
    // The company's active products, sorted by name (the product service).
    std::function<std::vector<ProductModel>(const std::string& companyId, const std::string& uid)> products;
    // Asks the LAN sync for a run soon (may be empty).
    std::function<void()> requestSync;
};

class EstimateFormState : public QObject {
    Q_OBJECT
public:
    // `invoice`: the stored record to edit or a duplicate's map (null for a new estimate);
    // `target`: where the edited record is stored (none for a new record or a duplicate).
    EstimateFormState(BillingEnvironment env, CompanyModel company, nestra::Value invoice,
                      std::optional<InvoiceRef> target, QObject* parent = nullptr);

    // The date picker's range and today's date as the form writes it (dd/MM/yyyy).
    static QDate firstSelectableDate() { return QDate(2020, 1, 1); }
    static QDate lastSelectableDate() { return QDate(2035, 1, 1); }
    static std::string dateText(QDate date);
    static QDate today();

    const CompanyModel& company() const { return _company; }
    const CompanySnapshot& snapshot() const { return _snapshot; }
    bool isTaxInvoice() const { return _taxInvoice; }
    std::string documentTitle() const { return _taxInvoice ? "TAX INVOICE" : "ESTIMATE"; }
    bool isLoadingImages() const { return _loadingImages; }
    bool isSaving() const { return _saving; }

    // The five text fields (the screen sets them as the user types).
    std::string invoiceNo, date, customerName, discount, receivedAmt;
    void setDiscount(std::string text);
    void setReceived(std::string text);

    const std::vector<InvoiceItem>& items() const { return _items; }
    // Add, replace or remove a line; a position out of range raises an ArgumentError.
    void addItem(InvoiceItem item);
    void updateItem(size_t index, InvoiceItem item);
    void removeItem(size_t index);

    InvoiceTotals totals() const;
    std::string upiUrl() const;

    // NEW: clears the lines and the customer, the next number, "0.00" amounts, an estimate again,
    // the company's current details without image bytes; the date stays. A later SAVE still
    // replaces the record the form was opened for.
    void newInvoice();

    // Fills missing image bytes from the image texts (or the company's own image texts).
    void loadImages();

    // SAVE. Never fails: the outcome is a message(); on success closeRequested(). A second
    // press while a save runs does nothing.
    QCoro::Task<void> save();

    // The product list the item dialog offers (empty without a user).
    std::vector<ProductModel> products() const;

signals:
    void changed();
    void message(QString text, bool error);
    void closeRequested();

private:
    void loadCompanyData();
    void fillImage(std::optional<nestra::Value::Bytes>& bytes, const std::string& text, const std::string& fallback);

    BillingEnvironment _env;
    CompanyModel _company;
    nestra::Value _invoice;
    std::optional<InvoiceRef> _target;
    std::vector<InvoiceItem> _items;
    bool _taxInvoice = false;
    CompanySnapshot _snapshot;
    bool _loadingImages = false;
    bool _saving = false;
};

}  // namespace quorvane
