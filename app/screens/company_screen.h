// The company screen: lists the signed-in user's companies, adds and edits them in a form with
// a logo and a signature image, deletes them, and opens a company's home screen.
#pragma once

#include "models/company_model.h"
#include "ui/screen.h"

#include <QByteArray>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <array>
#include <optional>
#include <vector>

class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;

namespace quorvane::ui {
class BottomSheet;
class TextField;
}  // namespace quorvane::ui

namespace quorvane {
class AppContext;
}

namespace quorvane::screens {

class CompanyListModel;

// An image text as the screens show it: trimmed, only what follows its last ",", without white
// space, decoded as Base64. Raises an AppError when it does not decode or decodes to no bytes
// ("Empty image data").
QByteArray decodeImageText(const QString& text);

class CompanyScreen : public ui::Screen {
    Q_OBJECT
public:
    // The form's text fields, in form order.
    enum Field {
        name, address, phone, gstin, state, email, termsAndConditions, bankName, accountName,
        accountNumber, ifscCode, upiId, fieldCount
    };

    explicit CompanyScreen(AppContext& context);
    ~CompanyScreen() override;

    void loadCompanies();
    // The form's save button. Stays on the form when nothing could be saved.
    QCoro::Task<void> saveCompany();
    void editCompany(const CompanyModel& company);
    QCoro::Task<void> deleteCompany(const CompanyModel& company);
    void openHome(const CompanyModel& company);
    void clearForm();
    // Opens the form sheet (for the company being edited, or a new one).
    void showCompanyForm();
    QCoro::Task<void> pickLogo();
    QCoro::Task<void> pickSignature();

    // The companies the list shows.
    const std::vector<CompanyModel>& companies() const;
    const std::optional<CompanyModel>& editingCompany() const { return _editingCompany; }
    ui::TextField* field(Field f) const { return _fields[f]; }
    const QString& logoBase64() const { return _logoBase64; }
    const QString& signatureBase64() const { return _signatureBase64; }
    void setLogoBase64(const QString& text);
    void setSignatureBase64(const QString& text);
    bool isFormOpen() const;
    QPushButton* saveButton() const { return _saveButton; }

private:
    AppContext& _context;
    enum class Change { add, update, remove };
    // Applies one change to the stored list as it is now and writes it; raises on failure.
    QCoro::Task<void> writeChange(const CompanyModel& company, Change change);
    QCoro::Task<void> pickImageAsBase64(bool logo);
    void buildForm();
    void refreshForm();
    QWidget* buildEmptyPage();
    void showCompanies(std::vector<CompanyModel> companies);
    CompanyModel companyAt(int row) const;
    void showCompanyMenu(int row, QPoint globalPos);
    QWidget* imagePreview(const QString& text, bool logo, QWidget* parent);
    void closeForm();

    std::optional<CompanyModel> _editingCompany;
    std::array<ui::TextField*, fieldCount> _fields{};
    QString _logoBase64;
    QString _signatureBase64;

    QPointer<QWidget> _form;
    QLabel* _formHeading = nullptr;
    QWidget* _logoPreviewHolder = nullptr;
    QWidget* _signaturePreviewHolder = nullptr;
    QPushButton* _removeLogo = nullptr;
    QPushButton* _removeSignature = nullptr;
    QPushButton* _saveButton = nullptr;
    QPointer<ui::BottomSheet> _sheet;
    QStackedWidget* _stack = nullptr;
    QListView* _view = nullptr;
    CompanyListModel* _model = nullptr;
};

}  // namespace quorvane::screens
