/*
 * Runs the company screen: a stacked body that switches between an empty page and a list view of
 * company cards, a bottom-sheet form with twelve text fields plus a logo and a signature image,
 * and coroutine handlers that add, update and remove companies through the company service. Every
 * list change goes through showCompanies, which replaces the model's rows and picks the stack
 * page. The form widget is built once and owned by the screen. Each showCompanyForm moves it into
 * a new sheet, and the sheet's closed signal hands it back hidden. Images are kept as Base64 text,
 * and refreshForm rebuilds their previews, the heading and the buttons after each change.
 */
#include "screens/company_screen.h"

#include "app_context.h"
#include "platform/image_picker.h"
#include "screens/company_list.h"
#include "screens/screen_support.h"
#include "services/company_service.h"
#include "ui/app_bar.h"
#include "ui/icons.h"
#include "ui/elided_label.h"
#include "ui/modal.h"
#include "ui/navigator.h"
#include "ui/snack_bar.h"
#include "ui/theme.h"
#include "ui/widgets.h"
#include "util/clock.h"
#include "util/errors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvane::screens {

// Accepts both a prefixed text and bare Base64. For "prefix,payload" only "payload" is kept, and a
// text with no comma is used whole. White space inside the text is then stripped, so wrapped text
// still decodes.
QByteArray decodeImageText(const QString& text) {
    QString t = text.trimmed();
    if (const qsizetype comma = t.lastIndexOf(','); comma >= 0) t = t.mid(comma + 1);
    t.remove(QRegularExpression("\\s"));
    // Texts from sync or a backup may use the URL-safe alphabet.
    t.replace('-', '+').replace('_', '/');
    // With AbortOnBase64DecodingErrors, any character outside the alphabet fails the whole decode
    // instead of being skipped. The result tests false on failure, and that failure becomes a
    // FormatError.
    const auto decoded = QByteArray::fromBase64Encoding(t.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) throw FormatError("Invalid Base64 image data");
    // A text made only of padding decodes without error to zero bytes. It is rejected here so
    // callers never receive an empty image.
    if (decoded.decoded.isEmpty()) throw FormatError("Empty image data");
    return decoded.decoded;
}

namespace {

// Label, icon and height in text lines of one form field. Lines of 3 give the multi-line address
// and terms fields.
struct FieldSpec {
    const char* label;
    ui::Icon icon;
    int lines;
};

// Indexed by the Field enum, so the entries must stay in the enum's order. buildForm takes the
// label, icon and line count of field f from entry f.
constexpr std::array<FieldSpec, CompanyScreen::fieldCount> kFields{{
    {"Company Name *", "business", 1},
    {"Address", "location_on", 3},
    {"Mobile / Phone", "phone", 1},
    {"GSTIN", "receipt_long", 1},
    {"State", "map", 1},
    {"Email", "email", 1},
    {"Terms & Conditions", "description", 3},
    {"Bank Name", "account_balance", 1},
    {"Account Name", "person", 1},
    {"Account Number", "numbers", 1},
    {"IFSC Code", "badge", 1},
    {"UPI ID", "qr_code", 1},
}};

// Maps a Field index to the matching CompanyModel member, in the enum's order. saveCompany and
// editCompany copy every text field through it in one loop. field must lie in 0..fieldCount-1.
std::string* textOf(CompanyModel& c, int field) {
    std::string* fields[] = {&c.name,  &c.address,  &c.phone,       &c.gstin,       &c.state,         &c.email,
                             &c.termsAndConditions, &c.bankName,   &c.accountName, &c.accountNumber, &c.ifscCode,
                             &c.upiId};
    return fields[field];
}

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// Builds the body, the floating add button and the hidden form before the first load, so the
// widgets that showCompanies and refreshForm use already exist.
CompanyScreen::CompanyScreen(AppContext& context) : _context(context) {
    setObjectName("CompanyScreen");
    setAppBar(new ui::AppBar("Company Management"));

    // The body shows either the list or, when there is no company, a page that says so.
    _stack = new QStackedWidget(this);
    // The empty page must be added first: showCompanies selects index 0 for no companies and index
    // 1 for the list view.
    _stack->addWidget(buildEmptyPage());
    _model = new CompanyListModel(this);
    _view = new QListView(_stack);
    _view->setObjectName("companyList");
    _view->setModel(_model);
    auto* delegate = new CompanyCardDelegate(_view);
    _view->setItemDelegate(delegate);
    _view->setFrameShape(QFrame::NoFrame);
    // With no selection and no focus, clicks act only through the delegate's openRequested and
    // menuRequested signals.
    _view->setSelectionMode(QAbstractItemView::NoSelection);
    _view->setFocusPolicy(Qt::NoFocus);
    _view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _view->setResizeMode(QListView::Adjust);
    _view->viewport()->setCursor(Qt::PointingHandCursor);
    // The Base colour is set to the Window colour, so the space between the cards matches the
    // screen background.
    QPalette palette = _view->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Window));
    _view->setPalette(palette);
    // The row is turned into a copy of its company before navigation, so the home screen does not
    // depend on the model's storage.
    connect(delegate, &CompanyCardDelegate::openRequested, this, [this](int row) { openHome(companyAt(row)); });
    connect(delegate, &CompanyCardDelegate::menuRequested, this, &CompanyScreen::showCompanyMenu);
    _stack->addWidget(_view);
    setBody(_stack);

    auto* fab = new QPushButton(ui::icon("add", Qt::white), " Add Company");
    fab->setObjectName("addCompanyFab");
    fab->setProperty("kind", "primary");
    fab->setStyleSheet("border-radius: 22px; padding: 12px 20px;");
    fab->setCursor(Qt::PointingHandCursor);
    // Clearing first drops any edit in progress and any typed text, so the sheet opens as a new
    // company.
    connect(fab, &QPushButton::clicked, this, [this] {
        clearForm();
        showCompanyForm();
    });
    setFloatingButton(fab);

    buildForm();
    loadCompanies();
}

CompanyScreen::~CompanyScreen() = default;

// With no signed-in user the list is left as it was. A failing list call is only logged, so the
// screen keeps whatever it last showed.
void CompanyScreen::loadCompanies() {
    const std::optional<QString> uid = _context.signedInUid();
    if (!uid) {
        logLine("Company load: user is not logged in.");
        return;
    }
    try {
        showCompanies(_context.companies().list(uid->toStdString(), "Company load error: "));
    } catch (const std::exception& e) {
        logLine("Company load error: " + errorText(e));
    }
}

// Throws before its first await when no user is signed in, so saveCompany and deleteCompany
// receive the StateError in their own catch blocks.
QCoro::Task<void> CompanyScreen::writeChange(const CompanyModel& company, Change change) {
    const std::optional<QString> uid = _context.signedInUid();
    if (!uid) {
        logLine("Company save: user is not logged in.");
        throw StateError("You are not logged in. Please login again to save companies.");
    }
    // The service applies this one change to the list as stored now; a failed write is undone
    // in the store, and the caller reloads.
    QPointer<CompanyScreen> self(this);
    CompanyService& service = _context.companies();
    const std::string user = uid->toStdString();
    // (One co_await per branch: g++ 12 destroys a task chosen by a conditional expression twice.)
    std::vector<CompanyModel> written;
    // A removal passes only the company's id, while add and update pass the whole model.
    if (change == Change::add)
        written = co_await service.add(user, company);
    else if (change == Change::update)
        written = co_await service.update(user, company);
    else
        written = co_await service.remove(user, company.id);
    if (ui::alive(self)) showCompanies(std::move(written));
}

QCoro::Task<void> CompanyScreen::saveCompany() {
    if (_fields[name]->text().trimmed().isEmpty()) {
        // Bring the empty field into sight before saying what is missing.
        for (QWidget* w = _fields[name]->parentWidget(); w; w = w->parentWidget()) {
            if (auto* scroll = qobject_cast<QScrollArea*>(w)) {
                scroll->ensureWidgetVisible(_fields[name]);
                break;
            }
        }
        if (QLineEdit* edit = _fields[name]->lineEdit()) edit->setFocus();
        ui::SnackBar::error(this, "Company Name is required.");
        co_return;
    }
    // An empty _editingCompany means a new company, which gets a fresh id from clock::uniqueId. An
    // edit keeps the stored id, so the update targets that entry.
    const bool adding = !_editingCompany;
    CompanyModel company;
    company.id = adding ? clock::uniqueId() : _editingCompany->id;
    // Every field is trimmed before saving, so a name of only spaces was already rejected above.
    for (int f = 0; f < fieldCount; ++f) *textOf(company, f) = _fields[f]->text().trimmed().toStdString();
    company.logoPath = _logoBase64.toStdString();
    company.signaturePath = _signatureBase64.toStdString();

    QPointer<CompanyScreen> self(this);
    try {
        co_await writeChange(company, adding ? Change::add : Change::update);
    } catch (const std::exception& e) {
        // Returning here leaves the form open with what was typed. The loadCompanies callback is
        // the reload that a failed write calls for.
        reportFailedWrite(self, "Company save error: ", e, [this] { loadCompanies(); });
        co_return;
    }
    // The screen may be gone after the await; the form is closed and cleared only on a live
    // screen.
    if (!ui::alive(self)) co_return;
    closeForm();
    clearForm();
    ui::SnackBar::success(this, adding ? "Company added successfully." : "Company updated successfully.");
}

QCoro::Task<void> CompanyScreen::deleteCompany(const CompanyModel& company) {
    QPointer<CompanyScreen> self(this);
    // Copied before the confirm dialog's await, because the caller's object, such as a menu
    // action's capture, need not outlive the dialog.
    const CompanyModel target = company;
    const bool yes = co_await ui::confirm(this, "Delete Company", "Delete \"" + ui::elideForMessage(q(target.name)) + "\"?", "Cancel",
                                          "Delete", true);
    if (!yes || !ui::alive(self)) co_return;
    try {
        co_await writeChange(target, Change::remove);
    } catch (const std::exception& e) {
        reportFailedWrite(self, "Company delete error: ", e, [this] { loadCompanies(); });
        co_return;
    }
    if (!ui::alive(self)) co_return;
    ui::SnackBar::success(this, "Company deleted successfully.");
}

void CompanyScreen::openHome(const CompanyModel& company) {
    // With no homeScreen factory set, opening a company does nothing.
    if (_context.homeScreen) navigator()->push(_context.homeScreen(company));
}

void CompanyScreen::editCompany(const CompanyModel& company) {
    _editingCompany = company;
    // A copy is needed because textOf takes a non-const model.
    CompanyModel copy = company;
    for (int f = 0; f < fieldCount; ++f) _fields[f]->setText(q(*textOf(copy, f)));
    _logoBase64 = q(company.logoPath);
    _signatureBase64 = q(company.signaturePath);
    refreshForm();
    showCompanyForm();
}

void CompanyScreen::clearForm() {
    // Resetting _editingCompany switches the heading and the save button back to add mode when
    // refreshForm runs.
    _editingCompany.reset();
    for (auto* f : _fields) f->clear();
    _logoBase64.clear();
    _signatureBase64.clear();
    refreshForm();
}

void CompanyScreen::setLogoBase64(const QString& text) {
    _logoBase64 = text;
    refreshForm();
}

void CompanyScreen::setSignatureBase64(const QString& text) {
    _signatureBase64 = text;
    refreshForm();
}

// _sheet is a QPointer, so it reads as null once the sheet object is deleted.
bool CompanyScreen::isFormOpen() const { return _sheet && !_sheet->isClosed(); }

void CompanyScreen::showCompanyForm() {
    // A second request while the sheet is open is ignored, so the single form widget is never
    // placed in two sheets.
    if (isFormOpen()) return;
    refreshForm();
    auto* sheet = new ui::BottomSheet();
    sheet->setObjectName("companyFormSheet");
    _sheet = sheet;
    // Reparents the screen-owned form into the new sheet's layout.
    sheet->contentLayout()->addWidget(_form);
    _form->show();
    // The form's fields belong to the screen: they keep what was typed when the sheet is
    // dismissed, until the next "Add Company" clears them.
    connect(sheet, &ui::ModalLayer::closed, this, [this] {
        // The form is taken back as a hidden child of the screen, so it survives the sheet and can
        // go into the next one.
        if (_form) {
            _form->hide();
            _form->setParent(this);
        }
    });
    sheet->open(this);
}

void CompanyScreen::closeForm() {
    if (_sheet) _sheet->close();
}

QCoro::Task<void> CompanyScreen::pickLogo() { return pickImageAsBase64(true); }
QCoro::Task<void> CompanyScreen::pickSignature() { return pickImageAsBase64(false); }

// A missing picker is thrown into the catch below, so it is logged and shown like any other picker
// failure. A cancelled pick or empty bytes leave the current image unchanged.
QCoro::Task<void> CompanyScreen::pickImageAsBase64(bool logo) {
    QPointer<CompanyScreen> self(this);
    try {
        auto* picker = _context.imagePicker;
        if (!picker) throw AppError("No image picker is available.");
        std::optional<QByteArray> bytes = co_await picker->pickImage(this);
        if (!bytes || bytes->isEmpty() || !ui::alive(self)) co_return;
        // Stored as plain standard Base64 with no prefix, which decodeImageText accepts as it
        // stands.
        const QString text = QString::fromLatin1(bytes->toBase64());
        if (logo)
            setLogoBase64(text);
        else
            setSignatureBase64(text);
    } catch (const std::exception& e) {
        logLine("Image picker error: " + errorText(e));
        if (ui::alive(self)) ui::SnackBar::error(this, "Image select error: " + errorText(e));
    }
}

void CompanyScreen::buildForm() {
    _form = new QWidget(this);
    _form->setObjectName("companyForm");
    _form->hide();
    auto* col = new QVBoxLayout(_form);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(10);

    auto* headingRow = new QHBoxLayout();
    _formHeading = new QLabel("Add New Company", _form);
    _formHeading->setObjectName("formHeading");
    ui::setTextStyle(_formHeading, 20, QFont::Bold);
    headingRow->addWidget(_formHeading, 1);
    // Unlike a dismissal of the sheet, this close button also clears the form, so what was typed
    // is discarded.
    auto* close = new QToolButton(_form);
    close->setObjectName("formClose");
    close->setIcon(ui::icon("close"));
    close->setAutoRaise(true);
    close->setToolTip("Close");
    connect(close, &QToolButton::clicked, this, [this] {
        closeForm();
        clearForm();
    });
    headingRow->addWidget(close);
    col->addLayout(headingRow);

    for (int f = 0; f < fieldCount; ++f) {
        _fields[f] = new ui::TextField({.label = kFields[f].label, .icon = kFields[f].icon, .lines = kFields[f].lines},
                                       _form);
        col->addWidget(_fields[f]);
    }

    // The lambda captures col by reference, so it may only run while buildForm is still on the
    // stack.
    auto imageSection = [&](const QString& title, bool logo) {
        auto* section = new QLabel(title, _form);
        ui::setTextStyle(section, 16, QFont::Bold);
        col->addWidget(section);
        auto* row = new QHBoxLayout();
        auto* holder = new QWidget(_form);
        // The holder's size matches the preview box that imagePreview creates: 100x80 for the logo
        // and 160x80 for the signature.
        holder->setFixedSize(logo ? 100 : 160, 80);
        new QHBoxLayout(holder);
        holder->layout()->setContentsMargins(0, 0, 0, 0);
        row->addWidget(holder);
        auto* pick = new QPushButton(ui::icon(logo ? ui::Icon("image") : ui::Icon("draw"), ui::colors::primaryDark),
                                     logo ? "PICK LOGO" : "PICK SIGNATURE", _form);
        pick->setProperty("kind", "outlined");
        connect(pick, &QPushButton::clicked, this, [this, logo] { pickImageAsBase64(logo); });
        row->addWidget(pick);
        auto* remove = new QPushButton("REMOVE", _form);
        remove->setProperty("kind", "danger");
        connect(remove, &QPushButton::clicked, this, [this, logo] {
            if (logo)
                setLogoBase64(QString());
            else
                setSignatureBase64(QString());
        });
        row->addWidget(remove);
        row->addStretch(1);
        col->addLayout(row);
        (logo ? _logoPreviewHolder : _signaturePreviewHolder) = holder;
        (logo ? _removeLogo : _removeSignature) = remove;
    };
    imageSection("Company Logo", true);
    imageSection("Authorized Signature", false);

    _saveButton = new QPushButton("SAVE COMPANY", _form);
    _saveButton->setObjectName("saveCompany");
    _saveButton->setProperty("kind", "primary");
    _saveButton->setFixedHeight(48);
    connect(_saveButton, &QPushButton::clicked, this, [this] { saveCompany(); });
    col->addWidget(_saveButton);
    refreshForm();
}

void CompanyScreen::refreshForm() {
    // _formHeading stays null until buildForm has run, so calls made before then do nothing.
    if (!_formHeading) return;
    _formHeading->setText(_editingCompany ? "Edit Company" : "Add New Company");
    _saveButton->setText(_editingCompany ? "UPDATE COMPANY" : "SAVE COMPANY");
    // For each image, the old preview widget and its layout item are deleted, and a new preview is
    // built from the current text. A changed text is therefore decoded again on each refresh.
    for (auto [holder, text, logo] : {std::tuple{_logoPreviewHolder, _logoBase64, true},
                                      std::tuple{_signaturePreviewHolder, _signatureBase64, false}}) {
        while (QLayoutItem* item = holder->layout()->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        holder->layout()->addWidget(imagePreview(text, logo, holder));
    }
    // REMOVE is shown only while an image text is present.
    _removeLogo->setVisible(!_logoBase64.isEmpty());
    _removeSignature->setVisible(!_signatureBase64.isEmpty());
}

// The returned label carries a previewState property of "empty", "error" or "image", matching the
// three branches below.
QWidget* CompanyScreen::imagePreview(const QString& text, bool logo, QWidget* parent) {
    auto* box = new QLabel(parent);
    box->setObjectName(logo ? "logoPreview" : "signaturePreview");
    box->setFixedSize(logo ? 100 : 160, 80);
    box->setAlignment(Qt::AlignCenter);
    const auto placeholder = [&](const char* style, ui::Icon ic, const QColor& c, const char* state) {
        box->setStyleSheet(style);
        box->setPixmap(ui::iconPixmap(ic, c, 32));
        box->setProperty("previewState", state);
    };
    if (text.isEmpty()) {
        placeholder("background: #eeeeee; border-radius: 8px;", logo ? ui::Icon("image") : ui::Icon("draw"),
                    ui::colors::grey, "empty");
        return box;
    }
    QPixmap pm;
    try {
        const QByteArray bytes = decodeImageText(text);
        // A decode failure and a load failure both end in the same catch, so any bad text shows
        // the red broken-image placeholder.
        if (!pm.loadFromData(bytes)) throw FormatError("Unsupported image data");
    } catch (const std::exception& e) {
        logLine("Image preview error: " + errorText(e));
        placeholder("background: #ffebee; border-radius: 8px;", ui::Icon("broken_image"), ui::colors::error, "error");
        return box;
    }
    box->setStyleSheet("border: 1px solid #e0e0e0; border-radius: 8px; background: white;");
    // The image is scaled to 4 px less than the box in each direction: a logo box of 100x80 gives
    // at most 96x76, with the aspect ratio kept.
    box->setPixmap(pm.scaled(box->size() - QSize(4, 4), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    box->setProperty("previewState", "image");
    return box;
}

QWidget* CompanyScreen::buildEmptyPage() {
    const ui::ScrollPage page = ui::scrollPage(nullptr, QMargins(16, 16, 16, 88), 10);
    auto* empty = new QWidget(page.column);
    empty->setObjectName("emptyCompanies");
    auto* col = new QVBoxLayout(empty);
    col->setAlignment(Qt::AlignCenter);
    auto* ic = new QLabel(empty);
    ic->setPixmap(ui::iconPixmap("business", ui::colors::grey, 72));
    col->addWidget(ic, 0, Qt::AlignHCenter);
    auto* title = new QLabel("No company added yet.", empty);
    ui::setTextStyle(title, 18, QFont::Bold);
    col->addWidget(title, 0, Qt::AlignHCenter);
    auto* hint = new QLabel("Add your company before creating an estimate.", empty);
    ui::setTextStyle(hint, 14, QFont::Normal, ui::colors::grey);
    col->addWidget(hint, 0, Qt::AlignHCenter);
    auto* add = new QPushButton(ui::icon("add", Qt::white), "ADD NEW COMPANY", empty);
    add->setObjectName("addNewCompany");
    add->setProperty("kind", "primary");
    connect(add, &QPushButton::clicked, this, [this] {
        clearForm();
        showCompanyForm();
    });
    col->addWidget(add, 0, Qt::AlignHCenter);
    // Stretches of 1 above and 2 below put one third of the spare height above the block, so it
    // sits above the centre.
    page.layout->addStretch(1);
    page.layout->addWidget(empty);
    page.layout->addStretch(2);
    return page.scroll;
}

const std::vector<CompanyModel>& CompanyScreen::companies() const { return _model->companies(); }

// at() throws std::out_of_range for a row outside the current list.
CompanyModel CompanyScreen::companyAt(int row) const { return companies().at(static_cast<size_t>(row)); }

void CompanyScreen::showCompanyMenu(int row, QPoint globalPos) {
    // The company is captured by value in each action, so the actions still act on it after a
    // reload replaces the model's list.
    const CompanyModel company = companyAt(row);
    auto* menu = new QMenu(this);
    // WA_DeleteOnClose frees the menu after it closes, so a menu created on each click does not
    // pile up.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction("Open Company", this, [this, company] { openHome(company); });
    menu->addAction("Edit Company", this, [this, company] { editCompany(company); });
    auto* del = menu->addAction("Delete Company", this, [this, company] { deleteCompany(company); });
    del->setProperty("danger", true);
    menu->setStyleSheet("QMenu::item:last { color: #D32F2F; }");
    menu->popup(globalPos);
}

void CompanyScreen::showCompanies(std::vector<CompanyModel> companies) {
    // The emptiness test is taken before the vector is moved into the model.
    const bool empty = companies.empty();
    _model->setCompanies(std::move(companies));
    _stack->setCurrentIndex(empty ? 0 : 1);
}

}  // namespace quorvane::screens
