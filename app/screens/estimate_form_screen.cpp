/*
 * Builds an estimate or invoice form over an EstimateFormState, which holds all of the data. The
 * form has a company header with logo, number, date and customer fields, a table of item lines, a
 * footer with terms, bank details, a UPI QR code, totals and a signature, and a bottom navigation
 * bar. Edits flow into the state through textChanged handlers. The state's changed signal calls
 * refresh, which redraws every derived label and rebuilds the table. fillFields pushes the state's
 * values into the editable fields. The state's message and closeRequested signals become snack
 * bars and a pop of this screen.
 */
#include "screens/estimate_form_screen.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "screens/item_dialog.h"
#include "ui/app_bar.h"
#include "ui/date_picker.h"
#include "ui/icons.h"
#include "ui/navigator.h"
#include "ui/qr_code.h"
#include "ui/snack_bar.h"
#include "ui/theme.h"
#include "ui/widgets.h"
#include "util/log.h"
#include "util/number_text.h"

namespace quorvane::screens {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Colours are set by style sheet, and any disabled button turns grey.
QPushButton* smallButton(const QString& label, const QString& color) {
    auto* b = new QPushButton(label);
    b->setStyleSheet("QPushButton { background: " + color +
                     "; color: white; font-weight: bold; border-radius: 6px; padding: 6px 14px; }"
                     "QPushButton:disabled { background: #BDBDBD; }");
    return b;
}

// Every label made here wraps words, so long company details grow in height instead of widening
// the form.
QLabel* label(const QString& text, int size = 13, QFont::Weight weight = QFont::Normal, QColor color = QColor()) {
    auto* l = new QLabel(text);
    ui::setTextStyle(l, size, weight, color);
    l->setWordWrap(true);
    return l;
}

// The image of stored bytes scaled into the area; bytes that are no image show a red broken
// image.
QPixmap imageOf(const std::optional<nestra::Value::Bytes>& bytes, QSize box, const char* what) {
    // A missing or empty image returns a null pixmap, which clears the label.
    if (!bytes || bytes->empty()) return {};
    QImage image;
    if (!image.loadFromData(bytes->data(), static_cast<int>(bytes->size()))) {
        log::line(std::string(what) + " Image.memory error: the bytes are not an image");
        return ui::iconPixmap("broken_image", ui::colors::error, 24);
    }
    // The image is scaled with its aspect ratio kept: a 200x100 logo fitted into the 55x55 box
    // becomes 55x27.
    return QPixmap::fromImage(image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

}  // namespace

// The state is created in the initializer list, so the widgets built below can be connected to it
// and filled from it.
EstimateFormScreen::EstimateFormScreen(BillingEnvironment env, CompanyModel company, nestra::Value invoice,
                                       std::optional<InvoiceRef> target, std::function<ui::Screen*()> menuScreen)
    : _state(std::make_unique<EstimateFormState>(std::move(env), std::move(company), std::move(invoice), target)),
      _menuScreen(std::move(menuScreen)) {
    setObjectName("estimateFormScreen");
    auto* bar = new ui::AppBar(QString(), Qt::white, Qt::black);
    _new = smallButton("NEW", "#FB8C00");
    _new->setObjectName("newButton");
    _save = smallButton("SAVE", "#43A047");
    _save->setObjectName("saveButton");
    bar->addActionWidget(_new);
    bar->addActionWidget(_save);
    setAppBar(bar);
    // newInvoice resets the state, and fillFields then copies the reset values into the line
    // edits, which do not follow the state on their own.
    connect(_new, &QPushButton::clicked, this, [this] {
        _state->newInvoice();
        fillFields();
    });
    connect(_save, &QPushButton::clicked, this, [this] { save(); });

    auto* content = new QWidget;
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(16, 12, 16, 16);
    col->setSpacing(10);

    _title = new QLabel;
    _title->setAlignment(Qt::AlignCenter);
    col->addWidget(_title);

    // Company header.
    auto* header = new QHBoxLayout;
    auto* headerText = new QVBoxLayout;
    _companyName = label(QString(), 18, QFont::Bold, ui::colors::primaryDark);
    _companyDetails = label(QString(), 12);
    headerText->addWidget(_companyName);
    headerText->addWidget(_companyDetails);
    header->addLayout(headerText, 1);
    _logo = new QLabel;
    _logo->setObjectName("companyLogo");
    _logo->setFixedSize(55, 55);
    _logo->setAlignment(Qt::AlignCenter);
    header->addWidget(_logo);
    col->addLayout(header);

    // Number, date, customer.
    auto* grid = new QGridLayout;
    grid->addWidget(label("Invoice No.:", 12, QFont::DemiBold), 0, 0);
    grid->addWidget(label("Date:", 12, QFont::DemiBold), 0, 1);
    _invoiceNo = new QLineEdit;
    _invoiceNo->setObjectName("invoiceNoField");
    grid->addWidget(_invoiceNo, 1, 0);
    auto* dateRow = new QHBoxLayout;
    _date = new QLineEdit;
    _date->setObjectName("dateField");
    dateRow->addWidget(_date);
    auto* calendar = new QToolButton;
    calendar->setIcon(ui::icon("calendar_today"));
    calendar->setToolTip("Select date");
    connect(calendar, &QToolButton::clicked, this, [this] { selectDate(); });
    dateRow->addWidget(calendar);
    grid->addLayout(dateRow, 1, 1);
    col->addLayout(grid);
    col->addWidget(label("Bill To", 14, QFont::Bold, ui::colors::primaryDark));
    _customer = new QPlainTextEdit;
    _customer->setObjectName("customerField");
    _customer->setPlaceholderText("Customer Name / Address / Mobile");
    ui::fitTextLines(_customer, 3);
    col->addWidget(_customer);
    // These three fields write to the state without a _filling check. During fillFields they only
    // write back the values just read from the state.
    connect(_invoiceNo, &QLineEdit::textChanged, this, [this](const QString& t) { _state->invoiceNo = t.toStdString(); });
    connect(_date, &QLineEdit::textChanged, this, [this](const QString& t) { _state->date = t.toStdString(); });
    connect(_customer, &QPlainTextEdit::textChanged, this,
            [this] { _state->customerName = _customer->toPlainText().toStdString(); });

    // Lines.
    _table = new QTableWidget(0, 8);
    _table->setObjectName("itemTable");
    _table->setHorizontalHeaderLabels({"NO", "Item Name", "HSN CODE", "Qty", "Price", "GST Amt.", "Total", "Action"});
    _table->verticalHeader()->hide();
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _table->setSelectionMode(QAbstractItemView::NoSelection);
    _table->horizontalHeader()->setStyleSheet("QHeaderView::section { background: #1976D2; color: white; font-weight: bold; }");
    // Only the Item Name column stretches; every other column sizes to its contents.
    for (int c = 0; c < 8; ++c) {
        _table->horizontalHeader()->setSectionResizeMode(c, c == 1 ? QHeaderView::Stretch : QHeaderView::ResizeToContents);
    }
    col->addWidget(_table);
    _emptyTable = label("No items added yet. Click \"ADD ITEM\" below.", 13, QFont::Normal, ui::colors::grey);
    _emptyTable->setAlignment(Qt::AlignCenter);
    col->addWidget(_emptyTable);
    _addItem = smallButton("ADD ITEM", "#43A047");
    _addItem->setObjectName("addItemButton");
    _addItem->setIcon(ui::icon("add", Qt::white));
    // nullopt opens the dialog to add a new line, while an index opens it to edit that line.
    connect(_addItem, &QPushButton::clicked, this, [this] { openItemDialog(std::nullopt); });
    col->addWidget(_addItem, 0, Qt::AlignLeft);

    // Footer: terms and bank, UPI code, totals.
    auto* footer = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    left->addWidget(label("Terms & Conditions :", 12, QFont::Bold));
    _terms = label(QString(), 11);
    left->addWidget(_terms);
    left->addWidget(label("Bank Details :", 12, QFont::Bold));
    _bank = label(QString(), 11);
    left->addWidget(_bank);
    left->addStretch();
    footer->addLayout(left, 3);
    auto* middle = new QVBoxLayout;
    middle->addWidget(label("UPI QR", 11, QFont::Bold), 0, Qt::AlignHCenter);
    _qr = new QLabel;
    _qr->setObjectName("upiQr");
    _qr->setFixedSize(60, 60);
    _qr->setScaledContents(true);
    middle->addWidget(_qr, 0, Qt::AlignHCenter);
    middle->addWidget(label("Scan & Pay", 11), 0, Qt::AlignHCenter);
    middle->addStretch();
    footer->addLayout(middle, 1);
    auto* totals = new QGridLayout;
    totals->setSpacing(4);
    int r = 0;
    // r is captured by reference, so each call places its pair on the next grid row.
    const auto addRow = [&](const QString& name, QWidget* value, const QString& style = QString()) {
        auto* n = label(name, 12);
        if (!style.isEmpty()) {
            n->setStyleSheet(style);
            value->setStyleSheet(style);
        }
        totals->addWidget(n, r, 0);
        totals->addWidget(value, r, 1);
        ++r;
    };
    _subTotal = label(QString(), 12);
    _gst = label(QString(), 12);
    _discount = new QLineEdit;
    _discount->setObjectName("discountField");
    _discount->setAlignment(Qt::AlignCenter);
    _grandTotal = label(QString(), 13, QFont::Bold);
    _received = new QLineEdit;
    _received->setObjectName("receivedField");
    _received->setAlignment(Qt::AlignCenter);
    _balance = label(QString(), 13, QFont::Bold, ui::colors::error);
    addRow("Sub Total", _subTotal);
    addRow("GST Amt.", _gst);
    addRow("Discount", _discount);
    // The style is applied to both the name and the value, so the Grand Total row is one dark
    // band.
    addRow("Grand Total", _grandTotal, "background: #0D47A1; color: white; font-weight: bold; padding: 3px;");
    addRow("Received Amt.", _received);
    addRow("Balance Due", _balance);
    auto* right = new QVBoxLayout;
    right->addLayout(totals);
    _forCompany = label(QString(), 12, QFont::DemiBold);
    // The whole column's width, right-aligned text: a wrapped label squeezed to the right edge
    // would be given too little height and cut its second line.
    _forCompany->setAlignment(Qt::AlignRight | Qt::AlignTop);
    right->addWidget(_forCompany);
    _signature = new QLabel;
    _signature->setObjectName("companySignature");
    _signature->setFixedSize(110, 35);
    _signature->setAlignment(Qt::AlignCenter);
    right->addWidget(_signature, 0, Qt::AlignRight);
    right->addWidget(label("Authorized Signature", 11), 0, Qt::AlignRight);
    footer->addLayout(right, 3);
    col->addLayout(footer);
    col->addStretch(1);
    // While fillFields sets these texts, _filling keeps the state from being handed its own values
    // back through setDiscount or setReceived.
    connect(_discount, &QLineEdit::textChanged, this, [this](const QString& t) {
        if (!_filling) _state->setDiscount(t.toStdString());
    });
    connect(_received, &QLineEdit::textChanged, this, [this](const QString& t) {
        if (!_filling) _state->setReceived(t.toStdString());
    });

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    auto* body = new QWidget;
    auto* bodyCol = new QVBoxLayout(body);
    bodyCol->setContentsMargins(0, 0, 0, 0);
    bodyCol->setSpacing(0);
    bodyCol->addWidget(scroll, 1);
    // Bottom bar: HOME closes the form; MENU opens the menu when there is one.
    auto* nav = new QWidget;
    nav->setObjectName("formNavigation");
    nav->setStyleSheet("#formNavigation { background: white; border-top: 1px solid #E0E0E0; }");
    auto* navRow = new QHBoxLayout(nav);
    auto* home = new QToolButton;
    home->setObjectName("homeItem");
    home->setText("HOME");
    home->setIcon(ui::icon("home", ui::colors::primary));
    home->setIconSize(QSize(24, 24));
    home->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    home->setAutoRaise(true);
    connect(home, &QToolButton::clicked, this, [this] {
        if (navigator()) navigator()->popScreen(this);
    });
    auto* menu = new QToolButton;
    menu->setText("MENU");
    menu->setIcon(ui::icon("menu", ui::colors::grey));
    menu->setIconSize(QSize(24, 24));
    menu->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    menu->setAutoRaise(true);
    // Without a menu screen factory the MENU button is disabled, and its handler checks again
    // before calling it.
    menu->setEnabled(static_cast<bool>(_menuScreen));
    connect(menu, &QToolButton::clicked, this, [this] {
        if (navigator() && _menuScreen) navigator()->push(_menuScreen());
    });
    navRow->addWidget(home, 1);
    navRow->addWidget(menu, 1);
    bodyCol->addWidget(nav);
    setBody(body);

    connect(_state.get(), &EstimateFormState::changed, this, &EstimateFormScreen::refresh);
    connect(_state.get(), &EstimateFormState::message, this, [this](const QString& text, bool error) {
        // Messages that arrive while the screen is not mounted are dropped instead of shown.
        if (isMounted()) ui::SnackBar::show(this, text, error ? ui::SnackKind::error : ui::SnackKind::success);
    });
    connect(_state.get(), &EstimateFormState::closeRequested, this, [this] {
        if (isMounted() && navigator()) navigator()->popScreen(this);
    });
    fillFields();
}

EstimateFormScreen::~EstimateFormScreen() = default;

void EstimateFormScreen::fillFields() {
    // The flag covers only these setText calls, and refresh runs after it is cleared, so derived
    // labels follow the final values.
    _filling = true;
    _invoiceNo->setText(q(_state->invoiceNo));
    _date->setText(q(_state->date));
    _customer->setPlainText(q(_state->customerName));
    _discount->setText(q(_state->discount));
    _received->setText(q(_state->receivedAmt));
    _filling = false;
    refresh();
}

void EstimateFormScreen::refresh() {
    const CompanySnapshot& s = _state->snapshot();
    // Tax invoices get a green title band and other documents a blue one.
    const bool tax = _state->isTaxInvoice();
    _title->setText(q(_state->documentTitle()));
    _title->setStyleSheet(QString("background: %1; color: white; font-weight: bold; padding: 6px; border-radius: 4px;")
                              .arg(tax ? "#2E7D32" : "#1565C0"));
    _companyName->setText(q(s.companyName));
    _companyDetails->setText("Address: " + q(s.companyAddress) + "\nPhone: " + q(s.companyPhone) +
                             "   Email: " + q(s.companyEmail) + "\nGSTIN: " + q(s.companyGstin));
    // Images are decoded again only when their bytes changed (not on every keystroke).
    if (s.companyLogoBytes != _shownLogo) {
        _shownLogo = s.companyLogoBytes;
        _logo->setPixmap(imageOf(_shownLogo, _logo->size(), "Logo"));
    }
    if (s.companySignatureBytes != _shownSignature) {
        _shownSignature = s.companySignatureBytes;
        _signature->setPixmap(imageOf(_shownSignature, _signature->size(), "Signature"));
    }
    _terms->setText(q(s.termsAndConditions));
    _bank->setText("A/C Name : " + q(s.accountName) + "\nBank Name : " + q(s.bankName) + "\nA/C No : " +
                   q(s.accountNumber) + "\nIFSC Code : " + q(s.ifscCode) + "\nUPI ID : " + q(s.upiId));
    const InvoiceTotals t = _state->totals();
    _subTotal->setText(q(formatMoney(t.subTotal)));
    _gst->setText(q(formatMoney(t.totalGst)));
    _grandTotal->setText(q(formatMoney(t.grandTotal)));
    _balance->setText(q(formatMoney(t.balanceDue)));
    // The QR image is generated at 120 px and scaled into the 60x60 label through
    // setScaledContents. It is rebuilt on each refresh from the state's current UPI text.
    _qr->setPixmap(QPixmap::fromImage(ui::qrCodeImage(_state->upiUrl(), 120)));
    _forCompany->setText("For " + q(s.companyName));
    // Save stays disabled while the state reports a save in progress, and is enabled again on the
    // refresh after it ends.
    _save->setEnabled(!_state->isSaving());
    refreshTable();
}

// Every refresh rebuilds the whole table. setRowCount trims rows left over from a longer list, and
// setItem and setCellWidget replace the old cells and button widgets.
void EstimateFormScreen::refreshTable() {
    const auto& items = _state->items();
    _table->setRowCount(static_cast<int>(items.size()));
    for (size_t i = 0; i < items.size(); ++i) {
        const InvoiceItem& item = items[i];
        const int row = static_cast<int>(i);
        const QString cells[] = {QString::number(row + 1),          q(item.itemName),
                                 q(item.hsnCode),                  QString::number(item.qty),
                                 q(formatMoney(item.price)),       q(formatMoney(item.gstAmount())),
                                 q(formatMoney(item.total()))};
        for (int c = 0; c < 7; ++c) {
            auto* cell = new QTableWidgetItem(cells[c]);
            cell->setTextAlignment(c == 1 ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
            _table->setItem(row, c, cell);
        }
        auto* actions = new QWidget;
        auto* a = new QHBoxLayout(actions);
        a->setContentsMargins(0, 0, 0, 0);
        auto* edit = new QToolButton;
        edit->setIcon(ui::icon("edit", ui::colors::primary, 18));
        edit->setAutoRaise(true);
        // The captured index stays correct because each refresh builds new buttons with the
        // current indexes.
        connect(edit, &QToolButton::clicked, this, [this, i] { openItemDialog(i); });
        auto* remove = new QToolButton;
        remove->setIcon(ui::icon("delete", ui::colors::error, 18));
        remove->setToolTip("Remove");
        remove->setAutoRaise(true);
        connect(remove, &QToolButton::clicked, this, [this, i] {
            // A failing removal is shown as an error snack bar and leaves the table as it was.
            try {
                _state->removeItem(i);
            } catch (const std::exception& e) {
                ui::SnackBar::error(this, QString::fromUtf8(e.what()));
            }
        });
        a->addWidget(edit);
        a->addWidget(remove);
        _table->setCellWidget(row, 7, actions);
    }
    _emptyTable->setVisible(items.empty());
    // The table is as high as its lines; the form scrolls as a whole.
    int height = _table->horizontalHeader()->height() + 4;
    for (int row = 0; row < _table->rowCount(); ++row) height += _table->rowHeight(row);
    _table->setFixedHeight(height);
}

QCoro::Task<void> EstimateFormScreen::openItemDialog(std::optional<size_t> editIndex) {
    QPointer<EstimateFormScreen> self(this);
    try {
        // Exceptions from the dialog are logged, and they are shown only while the screen still
        // exists after the await.
        co_await runItemDialog(this, *_state, editIndex);
    } catch (const std::exception& e) {
        log::line(std::string("Item dialog error: ") + e.what());
        if (ui::alive(self)) ui::SnackBar::error(this, QString::fromUtf8(e.what()));
    }
}

QCoro::Task<void> EstimateFormScreen::selectDate() {
    QPointer<EstimateFormScreen> self(this);
    try {
        // The picker opens on today's date, and only dates between the state's first and last
        // selectable dates can be chosen.
        const auto chosen = co_await ui::pickDate(this, EstimateFormState::today(), EstimateFormState::firstSelectableDate(),
                                                  EstimateFormState::lastSelectableDate());
        if (!ui::alive(self) || !chosen) co_return;
        // Setting the text fires textChanged, which stores the formatted date in the state.
        _date->setText(q(EstimateFormState::dateText(*chosen)));
    } catch (const std::exception& e) {
        log::line(std::string("Date picker error: ") + e.what());
        if (ui::alive(self)) ui::SnackBar::error(this, QString::fromUtf8(e.what()));
    }
}

QCoro::Task<void> EstimateFormScreen::save() {
    // The state refuses a second press while a save runs; the button is disabled meanwhile too.
    co_await _state->save();
}

}  // namespace quorvane::screens
