// The editor of one estimate or tax invoice: company header, number, date and customer, the
// line table, terms and bank details, the UPI payment code and the totals. The work is
// EstimateFormState's; this screen shows it and passes on what is typed.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/company_model.h"
#include "services/billing/estimate_form_state.h"
#include "ui/screen.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QVBoxLayout;

namespace quorvane::screens {

class EstimateFormScreen : public ui::Screen {
    Q_OBJECT
public:
    EstimateFormScreen(BillingEnvironment env, CompanyModel company, nestra::Value invoice,
                       std::optional<InvoiceRef> target, std::function<ui::Screen*()> menuScreen = {});
    ~EstimateFormScreen() override;

    EstimateFormState& state() { return *_state; }
    QPushButton* saveButton() const { return _save; }
    QPushButton* newButton() const { return _new; }
    QPushButton* addItemButton() const { return _addItem; }
    QTableWidget* table() const { return _table; }
    QLineEdit* discountField() const { return _discount; }

    // The item dialog for a new line (no index) or for the line at `editIndex`.
    QCoro::Task<void> openItemDialog(std::optional<size_t> editIndex);
    QCoro::Task<void> selectDate();
    QCoro::Task<void> save();

private:
    void refresh();
    void refreshTable();
    void fillFields();

    std::unique_ptr<EstimateFormState> _state;
    std::function<ui::Screen*()> _menuScreen;
    QPushButton* _new = nullptr;
    QPushButton* _save = nullptr;
    QPushButton* _addItem = nullptr;
    QLabel* _title = nullptr;
    QLabel* _companyName = nullptr;
    QLabel* _companyDetails = nullptr;
    QLabel* _logo = nullptr;
    QLineEdit* _invoiceNo = nullptr;
    QLineEdit* _date = nullptr;
    QPlainTextEdit* _customer = nullptr;
    QTableWidget* _table = nullptr;
    QLabel* _emptyTable = nullptr;
    QLabel* _terms = nullptr;
    QLabel* _bank = nullptr;
    QLabel* _qr = nullptr;
    QLabel* _subTotal = nullptr;
    QLabel* _gst = nullptr;
    QLineEdit* _discount = nullptr;
    QLabel* _grandTotal = nullptr;
    QLineEdit* _received = nullptr;
    QLabel* _balance = nullptr;
    QLabel* _forCompany = nullptr;
    QLabel* _signature = nullptr;
    std::optional<nestra::Value::Bytes> _shownLogo, _shownSignature;
    bool _filling = false;
};

}  // namespace quorvane::screens
