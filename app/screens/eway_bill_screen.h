// The e-way bill form: document details, supplier, recipient, goods with an automatic tax
// summary, and transport; it checks every field, builds the request and generates the e-way bill
// through the backend client, showing the result. It fills itself from the user's companies,
// parties and saved invoices, and keeps per-user drafts. It opens only for users for whom the
// feature is switched on (asked again when it opens).
//
// The screen holds the form; services do the rest: EwayBillSources reads invoices and companies,
// EwayBillDraftService owns the drafts box, EwayBillApiService talks to the backend. Nothing is
// saved when the screen closes.
#pragma once

#include "ui/icons.h"
#include "ui/screen.h"

#include <QDateTime>
#include <QPointer>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "models/company_model.h"
#include "services/eway_bill/eway_bill_access.h"
#include "services/eway_bill/eway_bill_api_service.h"
#include "services/eway_bill/eway_bill_draft_service.h"
#include "services/eway_bill/eway_bill_request.h"
#include "services/eway_bill/eway_bill_sources.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace quorvane {

class Identity;

namespace ui {
class DropdownField;
class ProgressButton;
class TextField;
}  // namespace ui

namespace screens {

// What the screen works with; all outlive it.
struct EwayBillScreenServices {
    Identity& identity;
    eway::EwayBillAccess& access;
    eway::EwayBillSources& sources;
    eway::EwayBillDraftService& drafts;
    eway::EwayBillApiService& api;
    // The signed-in user's identity token, refreshed (none when there is none).
    std::function<QCoro::Task<std::optional<QString>>()> idToken;
};

class EwayBillScreen : public ui::Screen {
    Q_OBJECT
public:
    explicit EwayBillScreen(EwayBillScreenServices services);
    ~EwayBillScreen() override;

    bool isCheckingAccess() const { return _checkingAccess; }
    bool hasAccess() const { return _hasAccess; }
    bool isGenerating() const { return _generating; }

    // The form as it stands: the fields' texts, the choices, the date and the goods lines.
    eway::EwayBillForm form() const;
    ui::TextField* field(eway::Field f) const { return _fields[static_cast<size_t>(f)]; }
    const std::vector<eway::EwayBillItem>& items() const { return _form.items; }
    QDateTime documentDate() const { return _form.documentDate; }

    // The actions behind the buttons and drop-downs.
    void addCurrentItem();
    void removeItem(size_t position);
    QCoro::Task<void> selectDocumentDate();
    bool validateForGeneration();
    QCoro::Task<void> generateEwayBill();
    QCoro::Task<void> saveDraft();
    QCoro::Task<void> openSavedDrafts();
    void loadDraft(const nestra::Value::Map& draft);
    void selectSavedInvoice(const std::optional<QString>& position);
    void selectExistingParty(const std::optional<QString>& name);
    void selectCompany(int index);
    void setChoice(const char* which, const QString& value);  // "documentType", "transactionType", "vehicleType"

    // What the lists and drop-downs offer now.
    const std::vector<CompanyModel>& companies() const { return _companies; }
    std::optional<int> selectedCompany() const { return _selectedCompany; }
    const std::vector<std::string>& parties() const { return _parties; }
    std::optional<QString> selectedParty() const { return _selectedParty; }
    const std::vector<eway::SavedInvoice>& savedInvoices() const { return _savedInvoices; }
    // The summary's rows as shown: label and amount text.
    std::vector<std::pair<QString, QString>> summaryRows() const;
    QPushButton* button(const QString& label) const;

protected:
    void afterFirstFrame() override;

private:
    QCoro::Task<void> checkAccess();
    QCoro::Task<void> generate();
    void loadCompanies();
    void loadParties();
    void loadSavedInvoices();
    void fillSupplierFromCompany(const CompanyModel& company);
    void setFieldTexts(const eway::EwayBillForm& form);
    std::optional<std::string> uid() const;
    void showPage();

    QWidget* buildForm();
    QWidget* buildNoAccessPage();
    QWidget* section(const QString& title, ui::Icon icon, QVBoxLayout*& content);
    ui::TextField* makeField(eway::Field f);
    void refreshItems();
    void refreshDropdowns();
    void refreshDate();
    void refreshGenerating();
    void runInBackground(QCoro::Task<void> task, const char* what);

    EwayBillScreenServices _services;
    eway::EwayBillForm _form;  // choices, date and goods lines; the texts live in _fields
    std::array<ui::TextField*, eway::kFieldCount> _fields{};
    bool _checkingAccess = true;
    bool _hasAccess = false;
    bool _generating = false;

    std::vector<CompanyModel> _companies;
    std::optional<int> _selectedCompany;
    std::vector<std::string> _parties;
    std::optional<QString> _selectedParty;
    std::vector<eway::SavedInvoice> _savedInvoices;
    std::optional<QString> _selectedSavedInvoice;
    // The date text of the saved invoice last filled in, when it gave no document date; cleared
    // when the user picks a date or a later fill-in or draft sets one.
    std::optional<std::string> _unreadInvoiceDate;

    QStackedWidget* _pages = nullptr;
    QWidget* _formPage = nullptr;
    QWidget* _noAccessPage = nullptr;
    ui::DropdownField* _savedInvoiceDropdown = nullptr;
    ui::DropdownField* _documentTypeDropdown = nullptr;
    ui::DropdownField* _transactionTypeDropdown = nullptr;
    ui::DropdownField* _companyDropdown = nullptr;
    ui::DropdownField* _partyDropdown = nullptr;
    ui::DropdownField* _vehicleTypeDropdown = nullptr;
    QPushButton* _dateBox = nullptr;
    QVBoxLayout* _itemList = nullptr;
    QWidget* _summary = nullptr;
    ui::ProgressButton* _generateButton = nullptr;
};

}  // namespace screens
}  // namespace quorvane
