#include "screens/company_screen.h"

#include "app_context.h"
#include "services/company_service.h"
#include "platform/image_picker.h"
#include "screens/screen_support.h"
#include "ui/app_bar.h"
#include "ui/icons.h"
#include "ui/modal.h"
#include "ui/navigator.h"
#include "ui/snack_bar.h"
#include "ui/theme.h"
#include "ui/widgets.h"
#include "util/clock.h"
#include "util/errors.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvane::screens {

QByteArray decodeImageText(const QString& text) {
    QString t = text.trimmed();
    if (const qsizetype comma = t.lastIndexOf(','); comma >= 0) t = t.mid(comma + 1);
    t.remove(QRegularExpression("\\s"));
    // Texts from sync or a backup may use the URL-safe alphabet.
    t.replace('-', '+').replace('_', '/');
    const auto decoded = QByteArray::fromBase64Encoding(t.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) throw FormatError("Invalid Base64 image data");
    if (decoded.decoded.isEmpty()) throw FormatError("Empty image data");
    return decoded.decoded;
}

namespace {

struct FieldSpec {
    const char* label;
    ui::Icon icon;
    int lines;
};

constexpr std::array<FieldSpec, CompanyScreen::fieldCount> kFields{{
    {"Company Name *", ui::Icon::business, 1},
    {"Address", ui::Icon::map, 3},
    {"Mobile / Phone", ui::Icon::phone, 1},
    {"GSTIN", ui::Icon::receipt, 1},
    {"State", ui::Icon::map, 1},
    {"Email", ui::Icon::email, 1},
    {"Terms & Conditions", ui::Icon::info, 3},
    {"Bank Name", ui::Icon::business, 1},
    {"Account Name", ui::Icon::person, 1},
    {"Account Number", ui::Icon::lock, 1},
    {"IFSC Code", ui::Icon::receipt, 1},
    {"UPI ID", ui::Icon::phone, 1},
}};

std::string* textOf(CompanyModel& c, int field) {
    std::string* fields[] = {&c.name,  &c.address,  &c.phone,       &c.gstin,       &c.state,         &c.email,
                             &c.termsAndConditions, &c.bankName,   &c.accountName, &c.accountNumber, &c.ifscCode,
                             &c.upiId};
    return fields[field];
}

QString q(const std::string& s) { return QString::fromStdString(s); }

QPixmap circleImage(const QPixmap& source, int size) {
    QPixmap out(size * 2, size * 2);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addEllipse(QRectF(0, 0, size * 2, size * 2));
    p.setClipPath(clip);
    p.fillRect(out.rect(), Qt::white);
    const QPixmap scaled = source.scaled(size * 2 - 8, size * 2 - 8, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    p.drawPixmap((size * 2 - scaled.width()) / 2, (size * 2 - scaled.height()) / 2, scaled);
    p.end();
    out.setDevicePixelRatio(2.0);
    return out;
}

QPixmap iconCircle(const QColor& fill, ui::Icon ic, const QColor& iconColor, int size) {
    QPixmap out(size * 2, size * 2);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    if (fill.isValid()) {
        p.setBrush(fill);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(0, 0, size * 2, size * 2));
    }
    p.drawPixmap(size / 2, size / 2, ui::icon(ic, iconColor, size).pixmap(size, size).scaled(size, size));
    p.end();
    out.setDevicePixelRatio(2.0);
    return out;
}

}  // namespace

CompanyScreen::CompanyScreen(AppContext& context) : _context(context) {
    setObjectName("CompanyScreen");
    setAppBar(new ui::AppBar("Company Management"));

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget(scroll);
    _list = new QVBoxLayout(page);
    _list->setContentsMargins(16, 16, 16, 88);
    _list->setSpacing(10);
    scroll->setWidget(page);
    setBody(scroll);

    auto* fab = new QPushButton(ui::icon(ui::Icon::add, Qt::white), " Add Company");
    fab->setObjectName("addCompanyFab");
    fab->setProperty("kind", "primary");
    fab->setStyleSheet("border-radius: 22px; padding: 12px 20px;");
    fab->setCursor(Qt::PointingHandCursor);
    connect(fab, &QPushButton::clicked, this, [this] {
        clearForm();
        showCompanyForm();
    });
    setFloatingButton(fab);

    buildForm();
    loadCompanies();
}

CompanyScreen::~CompanyScreen() = default;

void CompanyScreen::loadCompanies() {
    const std::optional<QString> uid = _context.signedInUid();
    if (!uid) {
        logLine("Company load: user is not logged in.");
        rebuildList();
        return;
    }
    try {
        _companies = _context.companies().list(uid->toStdString(), "Company load error: ");
    } catch (const std::exception& e) {
        logLine("Company load error: " + errorText(e));
    }
    rebuildList();
}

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
    if (change == Change::add)
        written = co_await service.add(user, company);
    else if (change == Change::update)
        written = co_await service.update(user, company);
    else
        written = co_await service.remove(user, company.id);
    if (ui::alive(self)) _companies = std::move(written);
}

QCoro::Task<void> CompanyScreen::saveCompany() {
    if (_fields[name]->text().trimmed().isEmpty()) {
        ui::SnackBar::error(this, "Company Name is required.");
        co_return;
    }
    const bool adding = !_editingCompany;
    CompanyModel company;
    company.id = adding ? clock::uniqueId() : _editingCompany->id;
    for (int f = 0; f < fieldCount; ++f) *textOf(company, f) = _fields[f]->text().trimmed().toStdString();
    company.logoPath = _logoBase64.toStdString();
    company.signaturePath = _signatureBase64.toStdString();

    QPointer<CompanyScreen> self(this);
    try {
        co_await writeChange(company, adding ? Change::add : Change::update);
    } catch (const std::exception& e) {
        logLine("Company save error: " + errorText(e));
        if (ui::alive(self)) {
            ui::SnackBar::error(this, errorText(e));
            loadCompanies();
        }
        co_return;
    }
    if (!ui::alive(self)) co_return;
    closeForm();
    clearForm();
    rebuildList();
    ui::SnackBar::success(this, adding ? "Company added successfully." : "Company updated successfully.");
}

QCoro::Task<void> CompanyScreen::deleteCompany(const CompanyModel& company) {
    QPointer<CompanyScreen> self(this);
    const CompanyModel target = company;
    const bool yes = co_await ui::confirm(this, "Delete Company", "Delete \"" + q(target.name) + "\"?", "Cancel",
                                          "Delete", true);
    if (!yes || !ui::alive(self)) co_return;
    try {
        co_await writeChange(target, Change::remove);
    } catch (const std::exception& e) {
        logLine("Company delete error: " + errorText(e));
        if (ui::alive(self)) {
            ui::SnackBar::error(this, errorText(e));
            loadCompanies();
        }
        co_return;
    }
    if (!ui::alive(self)) co_return;
    rebuildList();
    ui::SnackBar::success(this, "Company deleted successfully.");
}

void CompanyScreen::openHome(const CompanyModel& company) {
    if (!_context.homeScreen) {
        ui::SnackBar::show(this, "The company's home screen is not available in this version yet.");
        return;
    }
    navigator()->push(_context.homeScreen(company));
}

void CompanyScreen::editCompany(const CompanyModel& company) {
    _editingCompany = company;
    CompanyModel copy = company;
    for (int f = 0; f < fieldCount; ++f) _fields[f]->setText(q(*textOf(copy, f)));
    _logoBase64 = q(company.logoPath);
    _signatureBase64 = q(company.signaturePath);
    refreshForm();
    showCompanyForm();
}

void CompanyScreen::clearForm() {
    _editingCompany.reset();
    for (auto* f : _fields) f->clear();
    _logoBase64.clear();
    _signatureBase64.clear();
    refreshForm();
    if (isMounted()) rebuildList();
}

void CompanyScreen::setLogoBase64(const QString& text) {
    _logoBase64 = text;
    refreshForm();
}

void CompanyScreen::setSignatureBase64(const QString& text) {
    _signatureBase64 = text;
    refreshForm();
}

bool CompanyScreen::isFormOpen() const { return _sheet && !_sheet->isClosed(); }

void CompanyScreen::showCompanyForm() {
    if (isFormOpen()) return;
    refreshForm();
    auto* sheet = new ui::BottomSheet();
    sheet->setObjectName("companyFormSheet");
    _sheet = sheet;
    sheet->contentLayout()->addWidget(_form);
    _form->show();
    // The form's fields belong to the screen: they keep what was typed when the sheet is
    // dismissed, until the next "Add Company" clears them.
    connect(sheet, &ui::ModalLayer::closed, this, [this] {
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

QCoro::Task<void> CompanyScreen::pickImageAsBase64(bool logo) {
    QPointer<CompanyScreen> self(this);
    try {
        auto* picker = _context.imagePicker;
        if (!picker) throw AppError("No image picker is available.");
        std::optional<QByteArray> bytes = co_await picker->pickImage(this);
        if (!bytes || bytes->isEmpty() || !ui::alive(self)) co_return;
        const QString text = QString::fromLatin1(bytes->toBase64());
        if (logo)
            setLogoBase64(text);
        else
            setSignatureBase64(text);
        rebuildList();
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
    auto* close = new QToolButton(_form);
    close->setObjectName("formClose");
    close->setIcon(ui::icon(ui::Icon::close));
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

    auto imageSection = [&](const QString& title, bool logo) {
        auto* section = new QLabel(title, _form);
        ui::setTextStyle(section, 16, QFont::Bold);
        col->addWidget(section);
        auto* row = new QHBoxLayout();
        auto* holder = new QWidget(_form);
        holder->setFixedSize(logo ? 100 : 160, 80);
        new QHBoxLayout(holder);
        holder->layout()->setContentsMargins(0, 0, 0, 0);
        row->addWidget(holder);
        auto* pick = new QPushButton(ui::icon(logo ? ui::Icon::image : ui::Icon::pen, ui::colors::primaryDark),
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
    if (!_formHeading) return;
    _formHeading->setText(_editingCompany ? "Edit Company" : "Add New Company");
    _saveButton->setText(_editingCompany ? "UPDATE COMPANY" : "SAVE COMPANY");
    for (auto [holder, text, logo] : {std::tuple{_logoPreviewHolder, _logoBase64, true},
                                      std::tuple{_signaturePreviewHolder, _signatureBase64, false}}) {
        while (QLayoutItem* item = holder->layout()->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        holder->layout()->addWidget(imagePreview(text, logo, holder));
    }
    _removeLogo->setVisible(!_logoBase64.isEmpty());
    _removeSignature->setVisible(!_signatureBase64.isEmpty());
}

QWidget* CompanyScreen::imagePreview(const QString& text, bool logo, QWidget* parent) {
    auto* box = new QLabel(parent);
    box->setObjectName(logo ? "logoPreview" : "signaturePreview");
    box->setFixedSize(logo ? 100 : 160, 80);
    box->setAlignment(Qt::AlignCenter);
    const auto placeholder = [&](const char* style, ui::Icon ic, const QColor& c, const char* state) {
        box->setStyleSheet(style);
        box->setPixmap(ui::icon(ic, c, 32).pixmap(32, 32));
        box->setProperty("previewState", state);
    };
    if (text.isEmpty()) {
        placeholder("background: #eeeeee; border-radius: 8px;", logo ? ui::Icon::image : ui::Icon::pen,
                    ui::colors::grey, "empty");
        return box;
    }
    QPixmap pm;
    try {
        const QByteArray bytes = decodeImageText(text);
        if (!pm.loadFromData(bytes)) throw FormatError("Unsupported image data");
    } catch (const std::exception& e) {
        logLine("Image preview error: " + errorText(e));
        placeholder("background: #ffebee; border-radius: 8px;", ui::Icon::brokenImage, ui::colors::error, "error");
        return box;
    }
    box->setStyleSheet("border: 1px solid #e0e0e0; border-radius: 8px; background: white;");
    box->setPixmap(pm.scaled(box->size() - QSize(4, 4), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    box->setProperty("previewState", "image");
    return box;
}

QWidget* CompanyScreen::smallLogo(const CompanyModel& company, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName("smallLogo");
    label->setFixedSize(42, 42);
    const QString text = q(company.logoPath).trimmed();
    QByteArray bytes;
    bool decoded = false;
    if (!text.isEmpty()) {
        try {
            bytes = decodeImageText(text);
            decoded = true;
        } catch (const std::exception&) {
        }
    }
    if (!decoded) {
        label->setPixmap(iconCircle(ui::colors::primary, ui::Icon::business, Qt::white, 42));
        return label;
    }
    QPixmap pm;
    if (!pm.loadFromData(bytes)) {
        label->setPixmap(iconCircle(QColor(), ui::Icon::business, ui::colors::primary, 42));
        return label;
    }
    label->setPixmap(circleImage(pm, 42));
    return label;
}

void CompanyScreen::rebuildList() {
    while (QLayoutItem* item = _list->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    QWidget* page = _list->parentWidget();
    if (_companies.empty()) {
        auto* empty = new QWidget(page);
        empty->setObjectName("emptyCompanies");
        auto* col = new QVBoxLayout(empty);
        col->setAlignment(Qt::AlignCenter);
        auto* ic = new QLabel(empty);
        ic->setPixmap(ui::icon(ui::Icon::business, ui::colors::grey, 72).pixmap(72, 72));
        col->addWidget(ic, 0, Qt::AlignHCenter);
        auto* title = new QLabel("No company added yet.", empty);
        ui::setTextStyle(title, 18, QFont::Bold);
        col->addWidget(title, 0, Qt::AlignHCenter);
        auto* hint = new QLabel("Add your company before creating an estimate.", empty);
        ui::setTextStyle(hint, 14, QFont::Normal, ui::colors::grey);
        col->addWidget(hint, 0, Qt::AlignHCenter);
        auto* add = new QPushButton(ui::icon(ui::Icon::add, Qt::white), "ADD NEW COMPANY", empty);
        add->setObjectName("addNewCompany");
        add->setProperty("kind", "primary");
        connect(add, &QPushButton::clicked, this, [this] {
            clearForm();
            showCompanyForm();
        });
        col->addWidget(add, 0, Qt::AlignHCenter);
        _list->addStretch(1);
        _list->addWidget(empty);
        _list->addStretch(2);
        return;
    }
    for (size_t i = 0; i < _companies.size(); ++i) {
        const CompanyModel& company = _companies[i];
        auto* cardWidget = ui::card(page, 12);
        cardWidget->setProperty("companyIndex", static_cast<int>(i));
        cardWidget->setCursor(Qt::PointingHandCursor);
        cardWidget->installEventFilter(this);
        auto* row = new QHBoxLayout();
        row->setSpacing(12);
        row->addWidget(smallLogo(company, cardWidget), 0, Qt::AlignTop);
        auto* text = new QVBoxLayout();
        // The company's texts are shown as typed, never read as markup.
        const auto plain = [cardWidget](const QString& t) {
            auto* l = new QLabel(t, cardWidget);
            l->setTextFormat(Qt::PlainText);
            return l;
        };
        auto* nameLabel = plain(q(company.name));
        nameLabel->setObjectName("companyName");
        ui::setTextStyle(nameLabel, 16, QFont::Bold);
        text->addWidget(nameLabel);
        if (!company.phone.empty()) text->addWidget(plain(q(company.phone)));
        if (!company.gstin.empty()) text->addWidget(plain("GSTIN: " + q(company.gstin)));
        row->addLayout(text, 1);
        auto* more = new QToolButton(cardWidget);
        more->setObjectName("companyMenu");
        more->setIcon(ui::icon(ui::Icon::more));
        more->setAutoRaise(true);
        auto* menu = new QMenu(more);
        const CompanyModel copy = company;
        menu->addAction("Open Company", this, [this, copy] { openHome(copy); });
        menu->addAction("Edit Company", this, [this, copy] { editCompany(copy); });
        auto* del = menu->addAction("Delete Company", this, [this, copy] { deleteCompany(copy); });
        del->setProperty("danger", true);
        menu->setStyleSheet("QMenu::item:last { color: #D32F2F; }");
        connect(more, &QToolButton::clicked, more, [more, menu] { menu->popup(more->mapToGlobal(QPoint(0, more->height()))); });
        row->addWidget(more, 0, Qt::AlignTop);
        static_cast<QVBoxLayout*>(cardWidget->layout())->addLayout(row);
        _list->addWidget(cardWidget);
    }
    _list->addStretch(1);
}

bool CompanyScreen::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::MouseButtonRelease) {
        const QVariant index = watched->property("companyIndex");
        auto* w = qobject_cast<QWidget*>(watched);
        auto* me = static_cast<QMouseEvent*>(e);
        if (index.isValid() && w && w->rect().contains(me->position().toPoint()) && me->button() == Qt::LeftButton) {
            const int i = index.toInt();
            if (i >= 0 && i < static_cast<int>(_companies.size())) openHome(_companies[static_cast<size_t>(i)]);
            return true;
        }
    }
    return ui::Screen::eventFilter(watched, e);
}

}  // namespace quorvane::screens
