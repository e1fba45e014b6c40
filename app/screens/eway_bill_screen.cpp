/*
 * Builds and runs the E-Way Bill form: it collects document, supplier, recipient, goods and
 * transport details, keeps a goods list with running tax totals, and sends the result to the
 * generation service. Typed text lives in the `_fields` widgets, indexed by `Field`. Choices,
 * goods and the document date live in `_form`, and `form()` merges both into one
 * `eway::EwayBillForm` whenever a current snapshot is needed. Companies, parties and saved
 * invoices are loaded at construction and can fill the form. Drafts round-trip through `loadDraft`
 * and `saveDraft`. Each coroutine re-checks that the screen still exists after every `co_await`,
 * and `runInBackground` logs any `std::exception` it throws.
 */
#include "screens/eway_bill_screen.h"

#include "app_context.h"
#include "screens/eway_bill_screen_sheets.h"
#include "screens/screen_support.h"
#include "services/eway_bill/eway_bill_tables.h"
#include "services/eway_bill/eway_bill_validation.h"
#include "ui/app_bar.h"
#include "ui/date_picker.h"
#include "ui/elided_label.h"
#include "ui/icons.h"
#include "ui/navigator.h"
#include "ui/snack_bar.h"
#include "ui/theme.h"
#include "ui/widgets.h"
#include "util/clock.h"
#include "util/number_text.h"
#include "util/wtf8.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvane::screens {

using eway::Field;

namespace {

// Accent colour for the section heading icons, the draft buttons and the numbered item badges.
const QColor kAccent(0x1E, 0x88, 0xE5);

// Turns the WTF-8 `std::string`s used by the eway services into `QString` for display.
QString q(const std::string& s) { return fromWtf8(s); }

// Formats an amount as rupees, for example 1500.5 becomes "₹" followed by whatever `formatMoney`
// makes of 1500.5.
QString money(double amount) { return QString::fromUtf8("₹") + q(formatMoney(amount)); }

// Two widgets side by side when there is room for both (600 pixels), one under the other otherwise.
class TwoColumns : public QWidget {
public:
    // Both children get stretch 1, so side by side they share the width equally. The direction
    // starts as vertical until the first resize decides.
    TwoColumns(QWidget* left, QWidget* right, QWidget* parent) : QWidget(parent) {
        _layout = new QBoxLayout(QBoxLayout::TopToBottom, this);
        _layout->setContentsMargins(0, 0, 0, 0);
        _layout->setSpacing(12);
        _layout->addWidget(left, 1);
        _layout->addWidget(right, 1);
    }

protected:
    void resizeEvent(QResizeEvent* e) override {
        // The width is checked on every resize, so the layout switches back and forth as the
        // window crosses 600 pixels: 600 or more puts the two fields in a row, 599 or less stacks
        // them.
        _layout->setDirection(e->size().width() >= 600 ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
        QWidget::resizeEvent(e);
    }

private:
    QBoxLayout* _layout;
};

// `N` is deduced from the array, so any fixed table of UTF-8 C strings, such as
// `eway::kDocumentTypes`, becomes a dropdown item list in the same order.
template <size_t N>
QStringList labels(const char* const (&texts)[N]) {
    QStringList out;
    for (const char* t : texts) out << QString::fromUtf8(t);
    return out;
}

void selectText(ui::DropdownField* dropdown, const QString& text) {
    // `findText` gives -1 when the text is not an item, so an empty or unknown stored choice
    // clears the dropdown's selection.
    dropdown->setCurrentIndex(dropdown->comboBox()->findText(text, Qt::MatchExactly));
}

}  // namespace

EwayBillScreen::EwayBillScreen(EwayBillScreenServices services) : _services(std::move(services)) {
    setObjectName("EwayBillScreen");
    // `clock::nowMicros()` counts microseconds and `fromMSecsSinceEpoch` wants milliseconds, hence
    // the division by 1000. For example, 1,000,000 µs becomes 1,000 ms.
    _form.documentDate = QDateTime::fromMSecsSinceEpoch(clock::nowMicros() / 1000);

    // Page order matters. The spinner page is added first, so it is the one shown until
    // `checkAccess` calls `showPage`, which picks the form or the no-access page.
    _pages = new QStackedWidget(this);
    auto* waiting = new QWidget(_pages);
    auto* centre = new QVBoxLayout(waiting);
    centre->addWidget(new ui::Spinner(ui::colors::primary, 36, waiting), 0, Qt::AlignCenter);
    _pages->addWidget(waiting);
    _formPage = buildForm();
    _noAccessPage = buildNoAccessPage();
    _pages->addWidget(_formPage);
    _pages->addWidget(_noAccessPage);
    setBody(_pages);

    // The loaders run whatever the access answer will be; the access check starts once the
    // screen is shown (afterFirstFrame).
    loadCompanies();
    // Each loader returns early when no user is signed in, leaving its list and dropdown empty
    // (the dropdown is then hidden).
    loadParties();
    loadSavedInvoices();
}

EwayBillScreen::~EwayBillScreen() = default;

// Access is only checked once the screen has been drawn, so the spinner page is visible while the
// answer is awaited.
void EwayBillScreen::afterFirstFrame() { runInBackground(checkAccess(), "access check"); }

void EwayBillScreen::runInBackground(QCoro::Task<void> task, const char* what) {
    // The wrapper coroutine takes the task and its label by value, so both live in the coroutine
    // frame even if the caller's `what` pointer does not. A `std::exception` is logged with the
    // label instead of being lost.
    [](QCoro::Task<void> t, std::string label) -> QCoro::Task<void> {
        try {
            co_await t;
        } catch (const std::exception& e) {
            logLine("E-Way Bill " + q(label) + " error: " + errorText(e));
        }
    }(std::move(task), what);
}

// Gives `nullopt` when no one is signed in. Loaders, drafts and generation all use that to stop
// early.
std::optional<std::string> EwayBillScreen::uid() const {
    const auto user = _services.identity.currentUser();
    if (!user) return std::nullopt;
    return user->uid.toStdString();
}

// ----- access -----

QCoro::Task<void> EwayBillScreen::checkAccess() {
    QPointer<EwayBillScreen> self(this);
    const bool allowed = co_await _services.access.canUseEwayBill();
    // The screen may have been closed while the access service answered, so `this` is touched only
    // if the `QPointer` still holds it.
    if (!ui::alive(self)) co_return;
    _hasAccess = allowed;
    _checkingAccess = false;
    showPage();
}

void EwayBillScreen::showPage() {
    // The app bar is set only once the access answer is known, so the spinner page has none.
    setAppBar(new ui::AppBar("E-Way Bill Generation"));
    _pages->setCurrentWidget(_hasAccess ? _formPage : _noAccessPage);
}

QWidget* EwayBillScreen::buildNoAccessPage() {
    auto* page = new QWidget(_pages);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(32, 32, 32, 32);
    column->addStretch(1);
    auto* lock = new QLabel(page);
    lock->setPixmap(ui::iconPixmap("lock", ui::colors::warning, 80));
    column->addWidget(lock, 0, Qt::AlignCenter);
    auto* heading = new QLabel("E-Way Bill Access Available Nahi Hai", page);
    heading->setAlignment(Qt::AlignCenter);
    ui::setTextStyle(heading, 20, QFont::Bold);
    column->addWidget(heading);
    auto* explanation = new QLabel("Ye feature abhi aapke liye available nahi hai. Admin ke E-Way Bill feature ON "
                                   "karne ke baad hi aap E-Way Bill generate kar payenge.",
                                   page);
    explanation->setAlignment(Qt::AlignCenter);
    explanation->setWordWrap(true);
    ui::setTextStyle(explanation, 14, QFont::Normal, ui::colors::grey);
    column->addWidget(explanation);
    auto* back = new QPushButton(ui::icon("arrow_back", Qt::white), " Back", page);
    back->setProperty("kind", "primary");
    back->setCursor(Qt::PointingHandCursor);
    // Pops this screen off the navigator, when there is one, rather than switching pages.
    connect(back, &QPushButton::clicked, this, [this] {
        if (navigator()) navigator()->popScreen(this);
    });
    column->addWidget(back, 0, Qt::AlignCenter);
    column->addStretch(1);
    return page;
}

// ----- layout -----

QWidget* EwayBillScreen::section(const QString& title, ui::Icon icon, QVBoxLayout*& content) {
    // The card is created parentless. It is reparented when the caller adds it to the page column.
    auto* box = ui::card(nullptr);
    auto* heading = new QHBoxLayout();
    auto* glyph = new QLabel(box);
    glyph->setPixmap(ui::iconPixmap(icon, kAccent, 22));
    auto* label = new QLabel(title, box);
    ui::setTextStyle(label, 17, QFont::Bold);
    heading->addWidget(glyph);
    heading->addWidget(label, 1);
    // Hands the card's own layout back through `content`, so the caller's `box` variable points at
    // this section until the next `section` call. The cast assumes the card's layout is a
    // `QVBoxLayout`.
    content = static_cast<QVBoxLayout*>(box->layout());
    content->setSpacing(10);
    content->addLayout(heading);
    return box;
}

// Every input field is created here and stored in `_fields` at the index of its `Field`. `form()`
// and `setFieldTexts` walk all `kFieldCount` slots, so each `Field` has to be made exactly once in
// `buildForm`.
ui::TextField* EwayBillScreen::makeField(Field f) {
    const eway::FieldSpec& spec = eway::fieldSpec(f);
    ui::TextField::Options options;
    options.label = QString::fromUtf8(spec.label);
    // PIN fields accept digits only, and every other check is done by the validator below.
    options.digitsOnly = spec.check == eway::Check::pin;
    auto* field = new ui::TextField(options);
    // The object name is the field's draft key, which lets a field be found by the same name it
    // carries in a draft.
    field->setObjectName(QString::fromUtf8(spec.draftKey));
    if (spec.check != eway::Check::none) {
        // The validator captures `f` by value and returns the message from `eway::checkField`, or
        // `nullopt` when the value passes. Fields whose spec has `Check::none` get no validator at
        // all.
        field->setValidator([f](const QString& value) -> std::optional<QString> {
            if (auto message = eway::checkField(f, value.toStdString())) return q(*message);
            return std::nullopt;
        });
    }
    _fields[static_cast<size_t>(f)] = field;
    return field;
}

QWidget* EwayBillScreen::buildForm() {
    auto* scroll = new QScrollArea(_pages);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget(scroll);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(16, 16, 16, 24);
    column->setSpacing(14);
    // Builds the two fields and wraps them in a `TwoColumns`. The parent is null because the
    // widget is parented when added to a section layout.
    auto pair = [&](Field a, Field b, QWidget* parent) { return new TwoColumns(makeField(a), makeField(b), parent); };
    QVBoxLayout* box = nullptr;

    // Document details.
    column->addWidget(section("Document Details", "description", box));
    _savedInvoiceDropdown = new ui::DropdownField("Select Saved Invoice", {});
    _savedInvoiceDropdown->setObjectName("savedInvoice");
    _savedInvoiceDropdown->setHint("Choose a saved invoice");
    // The dropdown's items are filled from `_savedInvoices` in the same order (see
    // `refreshDropdowns`), so the activated index maps straight to an invoice. The invoice is then
    // chosen by its position number, not by its index.
    connect(_savedInvoiceDropdown, &ui::DropdownField::activated, this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(_savedInvoices.size()))
            selectSavedInvoice(QString::number(_savedInvoices[static_cast<size_t>(index)].position));
    });
    box->addWidget(_savedInvoiceDropdown);
    _documentTypeDropdown = new ui::DropdownField("Document Type", labels(eway::kDocumentTypes));
    connect(_documentTypeDropdown, &ui::DropdownField::activated, this,
            [this] { setChoice("documentType", _documentTypeDropdown->currentText().value_or(QString())); });
    box->addWidget(_documentTypeDropdown);
    box->addWidget(makeField(Field::documentNo));
    _dateBox = new QPushButton();
    _dateBox->setObjectName("documentDate");
    _dateBox->setCursor(Qt::PointingHandCursor);
    _dateBox->setStyleSheet("text-align: left; padding: 12px;");
    // The picker is awaited in the background so that the click handler returns at once.
    connect(_dateBox, &QPushButton::clicked, this, [this] { runInBackground(selectDocumentDate(), "date"); });
    box->addWidget(_dateBox);
    _transactionTypeDropdown = new ui::DropdownField("Transaction Type", labels(eway::kTransactionTypes));
    connect(_transactionTypeDropdown, &ui::DropdownField::activated, this,
            [this] { setChoice("transactionType", _transactionTypeDropdown->currentText().value_or(QString())); });
    box->addWidget(_transactionTypeDropdown);

    // Supplier.
    column->addWidget(section("Supplier / Consignor", "business", box));
    _companyDropdown = new ui::DropdownField("Select Company", {});
    _companyDropdown->setObjectName("company");
    _companyDropdown->setHint("Choose a company");
    // `selectCompany` checks the index range itself, so the -1 of an empty selection does nothing.
    connect(_companyDropdown, &ui::DropdownField::activated, this, [this](int index) { selectCompany(index); });
    box->addWidget(_companyDropdown);
    for (const Field f : {Field::supplierName, Field::supplierGstin, Field::supplierAddress}) box->addWidget(makeField(f));
    box->addWidget(pair(Field::supplierState, Field::supplierPin, nullptr));

    // Recipient.
    column->addWidget(section("Recipient / Consignee", "person", box));
    _partyDropdown = new ui::DropdownField("Select Existing Party", {});
    _partyDropdown->setObjectName("party");
    _partyDropdown->setHint("Choose a party");
    connect(_partyDropdown, &ui::DropdownField::activated, this,
            [this] { selectExistingParty(_partyDropdown->currentText()); });
    box->addWidget(_partyDropdown);
    for (const Field f : {Field::partyName, Field::partyGstin, Field::partyAddress}) box->addWidget(makeField(f));
    box->addWidget(pair(Field::partyState, Field::partyPin, nullptr));

    // Goods.
    column->addWidget(section("Goods / Item Details", "inventory_2", box));
    auto* list = new QWidget();
    // Holds one card per goods line, rebuilt from `_form.items` by `refreshItems`.
    _itemList = new QVBoxLayout(list);
    _itemList->setContentsMargins(0, 0, 0, 0);
    _itemList->setSpacing(8);
    box->addWidget(list);
    // The summary box is rebuilt and hidden or shown by `refreshItems` according to whether any
    // goods exist.
    _summary = new QWidget();
    new QVBoxLayout(_summary);
    _summary->layout()->setContentsMargins(12, 12, 12, 12);
    _summary->setObjectName("summary");
    _summary->setAttribute(Qt::WA_StyledBackground);
    _summary->setStyleSheet("QWidget#summary { background: #E3F2FD; border-radius: 10px; }");
    box->addWidget(_summary);
    box->addWidget(makeField(Field::itemName));
    box->addWidget(pair(Field::hsn, Field::quantity, nullptr));
    box->addWidget(pair(Field::unit, Field::taxableValue, nullptr));
    box->addWidget(makeField(Field::gstRate));
    auto* add = new QPushButton(ui::icon("add", Qt::white), " Add Item to E-Way Bill");
    add->setProperty("kind", "primary");
    add->setCursor(Qt::PointingHandCursor);
    // Adding reads the item fields through `form()`, so the item is built from what is typed at
    // the moment of the click.
    connect(add, &QPushButton::clicked, this, [this] { addCurrentItem(); });
    box->addWidget(add);

    // Transport.
    column->addWidget(section("Transport Details", "local_shipping", box));
    for (const Field f : {Field::transporterName, Field::transporterId, Field::transportDocNo}) box->addWidget(makeField(f));
    box->addWidget(pair(Field::vehicleNo, Field::distance, nullptr));
    _vehicleTypeDropdown = new ui::DropdownField("Vehicle Type", labels(eway::kVehicleTypes));
    connect(_vehicleTypeDropdown, &ui::DropdownField::activated, this,
            [this] { setChoice("vehicleType", _vehicleTypeDropdown->currentText().value_or(QString())); });
    box->addWidget(_vehicleTypeDropdown);

    // Drafts and generation.
    auto* drafts = new QPushButton(ui::icon("folder_open", kAccent), " Saved Drafts");
    drafts->setCursor(Qt::PointingHandCursor);
    connect(drafts, &QPushButton::clicked, this, [this] { runInBackground(openSavedDrafts(), "drafts"); });
    column->addWidget(drafts);
    auto* actions = new QHBoxLayout();
    auto* save = new QPushButton(ui::icon("save", kAccent), " Save Draft");
    save->setCursor(Qt::PointingHandCursor);
    connect(save, &QPushButton::clicked, this, [this] { runInBackground(saveDraft(), "draft"); });
    _generateButton = new ui::ProgressButton("receipt_long", "Generate E-Way Bill", Qt::white);
    // Generation runs in the background, and `_generating` keeps a second click from starting
    // another run while one is active.
    connect(_generateButton, &QPushButton::clicked, this, [this] { runInBackground(generateEwayBill(), "generation"); });
    actions->addWidget(save, 1);
    actions->addWidget(_generateButton, 1);
    column->addLayout(actions);

    auto* note = ui::card(page, 12);
    auto* noteText = new QLabel("Note: Ye screen E-Way Bill data collect karegi. Real government E-Way Bill number "
                                "generate karne ke liye official NIC/GST E-Way Bill API ko secure backend se connect "
                                "karna hoga.",
                                note);
    noteText->setWordWrap(true);
    ui::setTextStyle(noteText, 13, QFont::Normal, ui::colors::grey);
    note->layout()->addWidget(noteText);
    column->addWidget(note);
    column->addStretch(1);

    scroll->setWidget(page);
    // These refreshes run after every widget they touch exists: the item list, the summary, the
    // dropdowns and the date box.
    refreshItems();
    refreshDropdowns();
    refreshDate();
    return scroll;
}

QPushButton* EwayBillScreen::button(const QString& label) const {
    // Button labels carry a leading space after the icon (for example " Save Draft"), so the
    // comparison trims them. The first match is returned, or null if none matches.
    for (auto* b : findChildren<QPushButton*>())
        if (b->text().trimmed() == label) return b;
    return nullptr;
}

// ----- the form's state -----

eway::EwayBillForm EwayBillScreen::form() const {
    // Starts from `_form` (choices, items and document date) and overwrites every text slot with
    // the current widget text, converted to WTF-8.
    eway::EwayBillForm form = _form;
    for (size_t i = 0; i < eway::kFieldCount; ++i) form.fields[i] = toWtf8(_fields[i]->text());
    return form;
}

void EwayBillScreen::setFieldTexts(const eway::EwayBillForm& form) {
    // Sets every field, so a `Field` missing from `form` is written as its empty or default value.
    for (size_t i = 0; i < eway::kFieldCount; ++i) _fields[i]->setText(q(form.fields[i]));
}

void EwayBillScreen::setChoice(const char* which, const QString& value) {
    // An empty value is dropped, which keeps the stored choice when a dropdown has no current
    // text.
    if (value.isEmpty()) return;
    const std::string text = value.toStdString();
    // Any name other than "documentType" or "transactionType" is stored as the vehicle type.
    if (std::string_view(which) == "documentType") _form.documentType = text;
    else if (std::string_view(which) == "transactionType") _form.transactionType = text;
    else _form.vehicleType = text;
    // Re-selecting from `_form` keeps each dropdown showing the stored choice.
    refreshDropdowns();
}

void EwayBillScreen::refreshDropdowns() {
    selectText(_documentTypeDropdown, q(_form.documentType));
    selectText(_transactionTypeDropdown, q(_form.transactionType));
    selectText(_vehicleTypeDropdown, q(_form.vehicleType));

    QStringList invoiceLabels;
    for (const auto& invoice : _savedInvoices) invoiceLabels << q(invoice.label());
    // Replacing the items loses the current selection, so the chosen invoice is looked up again
    // below by its position number.
    _savedInvoiceDropdown->setItems(invoiceLabels);
    _savedInvoiceDropdown->setVisible(!_savedInvoices.empty());
    if (_selectedSavedInvoice) {
        for (size_t i = 0; i < _savedInvoices.size(); ++i)
            if (QString::number(_savedInvoices[i].position) == *_selectedSavedInvoice)
                _savedInvoiceDropdown->setCurrentIndex(static_cast<int>(i));
    }

    QStringList companyNames;
    for (const auto& company : _companies) companyNames << q(company.name);
    _companyDropdown->setItems(companyNames);
    _companyDropdown->setVisible(!_companies.empty());
    // An unset company selection becomes -1, which shows no selection.
    _companyDropdown->setCurrentIndex(_selectedCompany.value_or(-1));

    QStringList partyNames;
    for (const auto& party : _parties) partyNames << q(party);
    _partyDropdown->setItems(partyNames);
    _partyDropdown->setVisible(!_parties.empty());
    // `indexOf` gives -1 when the selected party is not in the list, leaving the dropdown
    // unselected.
    _partyDropdown->setCurrentIndex(_selectedParty ? static_cast<int>(partyNames.indexOf(*_selectedParty)) : -1);
}

void EwayBillScreen::refreshDate() {
    QString text = "Document Date\n" + q(eway::formatDisplayDate(_form.documentDate.date()));
    // While an invoice date could not be read, the box also shows that date text and asks for a
    // date. The red colour below marks the same state.
    if (_unreadInvoiceDate) text += "\nInvoice date \"" + q(*_unreadInvoiceDate) + "\" nahi li gayi. Date chunein.";
    _dateBox->setText(text);
    _dateBox->setStyleSheet(_unreadInvoiceDate ? "text-align: left; padding: 12px; color: " + ui::colors::error.name() + ";"
                                               : "text-align: left; padding: 12px;");
}

void EwayBillScreen::refreshGenerating() {
    _generateButton->setBusy(_generating, "Generating...");
}

// ----- goods -----

void EwayBillScreen::addCurrentItem() {
    // `itemFromEntry` returns either an item or a problem text. On a problem the message is shown
    // and the goods list is left unchanged.
    const eway::NewItem added = eway::itemFromEntry(form());
    if (!added.item) {
        ui::SnackBar::error(this, q(added.problem));
        return;
    }
    _form.items.push_back(*added.item);
    refreshItems();
    ui::SnackBar::success(this, "Item E-Way Bill list me add ho gaya.");
}

void EwayBillScreen::removeItem(size_t position) {
    // An out-of-range position is ignored, so a stale remove button cannot erase the wrong item or
    // read past the end.
    if (position >= _form.items.size()) return;
    _form.items.erase(_form.items.begin() + static_cast<std::ptrdiff_t>(position));
    refreshItems();
}

std::vector<std::pair<QString, QString>> EwayBillScreen::summaryRows() const {
    // With no goods there are no rows, which `refreshItems` reads as "hide the summary".
    if (_form.items.empty()) return {};
    // Totals come from `form()`, so they reflect the state and PIN fields as currently typed
    // together with the goods list.
    const eway::Totals t = eway::computeTotals(form());
    std::vector<std::pair<QString, QString>> rows{{"Total Taxable Value", money(t.taxableValue)},
                                                  {"Total GST", money(t.gstAmount)}};
    // An inter-state supply shows a single IGST row. An intra-state one shows CGST and SGST rows.
    if (t.interState) {
        rows.push_back({"IGST", money(t.igst)});
        rows.push_back({"GST Type", "Inter-State"});
    } else {
        rows.push_back({"CGST", money(t.cgst)});
        rows.push_back({"SGST", money(t.cgst)});
        rows.push_back({"GST Type", "Intra-State"});
    }
    // This row must stay last, because `refreshItems` styles the last row as the total.
    rows.push_back({"Total Invoice Value", money(t.invoiceValue)});
    return rows;
}

void EwayBillScreen::refreshItems() {
    // The old cards are removed with `deleteLater`, because this runs from a card's own remove
    // button. Deleting that button immediately while its clicked signal is being handled would
    // destroy the sender mid-signal.
    while (QLayoutItem* item = _itemList->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    if (_form.items.empty()) {
        // The hint is added only when the list is empty, and it is cleared by the next rebuild
        // like any card.
        auto* hint = new QLabel("Abhi koi item list me nahi hai. Neeche fields bhar kar Add Item karein.");
        hint->setWordWrap(true);
        ui::setTextStyle(hint, 13, QFont::Normal, ui::colors::grey);
        _itemList->addWidget(hint);
    }
    for (size_t i = 0; i < _form.items.size(); ++i) {
        const eway::EwayBillItem& item = _form.items[i];
        auto* card = new QWidget();
        card->setObjectName("itemCard");
        card->setAttribute(Qt::WA_StyledBackground);
        card->setStyleSheet("QWidget#itemCard { background: #FAFAFA; border: 1px solid #E0E0E0; border-radius: 10px; }");
        auto* row = new QHBoxLayout(card);
        // Item numbers are 1-based for display, so the first item shows "1".
        auto* number = new QLabel(QString::number(i + 1), card);
        number->setFixedSize(28, 28);
        number->setAlignment(Qt::AlignCenter);
        number->setStyleSheet("background: #1E88E5; color: white; border-radius: 14px; font-weight: bold;");
        row->addWidget(number, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout();
        // The item's name as typed (never markup), on one line cut with an ellipsis.
        auto* name = new ui::ElidedLabel(q(item.itemName), 1, card);
        name->setObjectName("goodsLineName");
        ui::setTextStyle(name, 15, QFont::Bold);
        const double taxable = eway::itemTaxableValue(item), gst = eway::itemGstAmount(item);
        auto* line = new QLabel("Qty: " + q(item.qty) + "  |  Taxable: " + money(taxable) + "  |  GST: " + money(gst) +
                                    " (" + q(item.gstPercent) + "%)\nTotal: " + money(taxable + gst),
                                card);
        // Plain text keeps typed quantities, GST rates and names from being read as rich-text
        // markup.
        line->setTextFormat(Qt::PlainText);
        ui::setTextStyle(line, 13, QFont::Normal, ui::colors::grey);
        texts->addWidget(name);
        texts->addWidget(line);
        row->addLayout(texts, 1);
        auto* remove = new QToolButton(card);
        remove->setIcon(ui::icon("delete", ui::colors::error));
        remove->setToolTip("Remove Item");
        remove->setAutoRaise(true);
        // The captured index stays valid because every add or remove rebuilds all cards with fresh
        // indexes.
        connect(remove, &QToolButton::clicked, this, [this, i] { removeItem(i); });
        row->addWidget(remove, 0, Qt::AlignTop);
        _itemList->addWidget(card);
    }

    // The summary.
    auto* layout = static_cast<QVBoxLayout*>(_summary->layout());
    // Summary rows are nested `QHBoxLayout`s, so each inner layout's labels are taken out and
    // deleted before the row layout item itself is deleted.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        if (item->layout()) {
            while (QLayoutItem* inner = item->layout()->takeAt(0)) {
                if (inner->widget()) inner->widget()->deleteLater();
                delete inner;
            }
        }
        delete item;
    }
    const auto rows = summaryRows();
    _summary->setVisible(!rows.empty());
    if (rows.empty()) return;
    auto* heading = new QLabel("Automatic Calculation");
    ui::setTextStyle(heading, 15, QFont::Bold);
    layout->addWidget(heading);
    for (size_t i = 0; i < rows.size(); ++i) {
        // For example, with 6 rows only `i == 5` is the total, so Total Invoice Value gets the
        // larger bold style.
        const bool total = i + 1 == rows.size();
        auto* row = new QHBoxLayout();
        auto* label = new QLabel(rows[i].first);
        auto* amount = new QLabel(rows[i].second);
        ui::setTextStyle(label, total ? 16 : 14, total ? QFont::Bold : QFont::Normal);
        ui::setTextStyle(amount, total ? 16 : 14, total ? QFont::Bold : QFont::Medium);
        row->addWidget(label, 1);
        row->addWidget(amount);
        layout->addLayout(row);
    }
}

// ----- date -----

QCoro::Task<void> EwayBillScreen::selectDocumentDate() {
    QPointer<EwayBillScreen> self(this);
    // The picker opens on the current document date and is bounded by the eway service's first and
    // last allowed dates.
    const auto picked =
        co_await ui::pickDate(this, _form.documentDate.date(), eway::firstDocumentDate(), eway::lastDocumentDate());
    // A cancelled picker gives no date, so nothing changes. The screen may also have closed
    // meanwhile.
    if (!ui::alive(self) || !picked) co_return;
    _form.documentDate = picked->startOfDay();
    // Picking a date settles an unread invoice date, which unblocks generation and clears the red
    // warning in the date box.
    _unreadInvoiceDate.reset();
    refreshDate();
}

// ----- generation -----

bool EwayBillScreen::validateForGeneration() {
    bool valid = true;
    // `validate()` is called before `&&`, so every field runs its check and shows its own message
    // even after an earlier field has failed.
    for (auto* field : _fields) valid = field->validate() && valid;
    if (!valid) return false;
    if (_unreadInvoiceDate) {
        // The document date is one the invoice did not give: it goes out only once the user chose it.
        ui::SnackBar::error(this, "Invoice ki date \"" + q(*_unreadInvoiceDate) +
                                      "\" sahi date nahi hai. E-Way Bill generate karne se pehle Document Date chunein.");
        return false;
    }
    const eway::EwayBillForm current = form();
    if (current.items.empty()) {
        ui::SnackBar::error(this, "E-Way Bill generate karne ke liye kam se kam 1 item required hai.");
        return false;
    }
    // `vehicleNumber` is given the trimmed, upper-cased vehicle number, so "mh12ab1234 " is
    // checked as "MH12AB1234". A returned value stops generation with the generic message.
    if (eway::vehicleNumber(q(current.trimmed(Field::vehicleNo)).toUpper().toStdString())) {
        ui::SnackBar::error(this, "E-Way Bill generate karne ke liye valid Vehicle No. required hai.");
        return false;
    }
    // A problem text from the distance check is shown as it is.
    if (auto problem = eway::distance(current[Field::distance])) {
        ui::SnackBar::error(this, q(*problem));
        return false;
    }
    // The form-wide checks run last, only after every field, the date, the goods, the vehicle and
    // the distance have passed.
    if (auto problem = eway::problemForGeneration(current)) {
        ui::SnackBar::error(this, q(*problem));
        return false;
    }
    return true;
}

QCoro::Task<void> EwayBillScreen::generateEwayBill() {
    // Repeated clicks while a generation is running return at once.
    if (_generating) co_return;
    if (!validateForGeneration()) co_return;
    if (!uid()) {
        ui::SnackBar::warning(this, "Please login karke E-Way Bill generate karein.");
        co_return;
    }
    _generating = true;
    refreshGenerating();
    QPointer<EwayBillScreen> self(this);
    try {
        // Any exception resets the busy state, if the screen still exists, and is then rethrown so
        // that `runInBackground` can log it.
        co_await generate();
    } catch (...) {
        // Passed on to the caller's log; the button becomes usable again.
        if (ui::alive(self)) {
            _generating = false;
            refreshGenerating();
        }
        throw;
    }
    if (!ui::alive(self)) co_return;
    _generating = false;
    refreshGenerating();
}

QCoro::Task<void> EwayBillScreen::generate() {
    QPointer<EwayBillScreen> self(this);
    const std::optional<QString> token = co_await _services.idToken();
    // A missing or blank token stops generation with a login warning before any payload is built.
    if (!token || token->trimmed().isEmpty()) {
        if (ui::alive(self)) ui::SnackBar::warning(this, "Authentication token nahi mila. Please login again.");
        co_return;
    }
    if (!ui::alive(self)) co_return;
    // The form is read after the token wait, so edits made during that wait are included in the
    // payload.
    const eway::EwayBillForm current = form();
    nestra::Value::Map payload = eway::buildPayload(current);
    logLine("E-Way Bill payload prepared for secure backend. Items: " + QString::number(current.items.size()));
    const eway::EwayBillApiResult result = co_await _services.api.generateEwayBill(*token, std::move(payload));
    if (!ui::alive(self)) co_return;
    // A success opens the result sheet and waits for it. A failure shows the service's message, or
    // a default text when there is none.
    if (result.isSuccess) {
        co_await showEwayBillResult(this, result);
    } else {
        ui::SnackBar::warning(this, q(result.message.value_or("E-Way Bill generation failed.")));
    }
}

// ----- fill-in -----

void EwayBillScreen::loadCompanies() {
    const auto user = uid();
    if (!user) return;
    _companies = _services.sources.companies(*user);
    // The first company is chosen by default, which also fills the supplier fields below.
    if (!_selectedCompany && !_companies.empty()) _selectedCompany = 0;
    refreshDropdowns();
    if (_selectedCompany) fillSupplierFromCompany(_companies[static_cast<size_t>(*_selectedCompany)]);
}

// Only the name, GSTIN, address and state are filled. The supplier PIN keeps whatever was typed.
void EwayBillScreen::fillSupplierFromCompany(const CompanyModel& company) {
    field(Field::supplierName)->setText(q(company.name));
    field(Field::supplierGstin)->setText(q(company.gstin));
    field(Field::supplierAddress)->setText(q(company.address));
    field(Field::supplierState)->setText(q(company.state));
}

void EwayBillScreen::selectCompany(int index) {
    // Indexes outside the list, including -1, are ignored.
    if (index < 0 || index >= static_cast<int>(_companies.size())) return;
    _selectedCompany = index;
    refreshDropdowns();
    fillSupplierFromCompany(_companies[static_cast<size_t>(index)]);
}

void EwayBillScreen::loadParties() {
    const auto user = uid();
    if (!user) return;
    _parties = _services.sources.parties(*user);
    // A previously selected party that is no longer among the loaded parties is forgotten, so the
    // dropdown shows no selection.
    if (_selectedParty && std::find(_parties.begin(), _parties.end(), _selectedParty->toStdString()) == _parties.end())
        _selectedParty.reset();
    refreshDropdowns();
}

void EwayBillScreen::selectExistingParty(const std::optional<QString>& name) {
    // A dropdown with no current text gives `nullopt`, which changes nothing.
    if (!name) return;
    _selectedParty = *name;
    field(Field::partyName)->setText(*name);
    refreshDropdowns();
}

void EwayBillScreen::loadSavedInvoices() {
    const auto user = uid();
    if (!user) return;
    _savedInvoices = _services.sources.savedInvoices(*user);
    refreshDropdowns();
}

// Saved invoices are matched by their position number written as text, the same key the dropdown
// handler passes in.
void EwayBillScreen::selectSavedInvoice(const std::optional<QString>& position) {
    if (!position) return;
    const auto found = std::find_if(_savedInvoices.begin(), _savedInvoices.end(), [&](const eway::SavedInvoice& s) {
        return QString::number(s.position) == *position;
    });
    if (found == _savedInvoices.end()) return;
    _selectedSavedInvoice = *position;
    // An invoice with an empty customer name clears the party selection.
    _selectedParty = found->customerName.empty() ? std::nullopt : std::optional<QString>(q(found->customerName));

    // `applySavedInvoice` fills a full snapshot. Only its goods and date are copied back into
    // `_form`, while its text values reach the widgets through `setFieldTexts` below.
    eway::EwayBillForm current = form();
    const eway::InvoiceDate date = eway::applySavedInvoice(*found, current);
    _form.items = current.items;
    _form.documentDate = current.documentDate;
    // An invoice date that does not read (or lies outside the picker's range) leaves the document
    // date as it was; the date box says so until the user picks one (validateForGeneration).
    if (date == eway::InvoiceDate::invalid) _unreadInvoiceDate = found->date;
    else _unreadInvoiceDate.reset();
    // Writes every field from the snapshot, so fields the invoice did not set keep the values they
    // had when the snapshot was taken.
    setFieldTexts(current);
    refreshItems();
    refreshDropdowns();
    refreshDate();
    ui::SnackBar::success(this, "Saved invoice details E-Way Bill me auto-fill ho gaye.");
}

// ----- drafts -----

QCoro::Task<void> EwayBillScreen::saveDraft() {
    const auto user = uid();
    if (!user) co_return;
    QPointer<EwayBillScreen> self(this);
    // The draft is built from the current form, the user id and the current time in microseconds.
    co_await _services.drafts.save(*user, eway::draftFromForm(form(), *user, clock::nowMicros()));
    if (ui::alive(self)) ui::SnackBar::success(this, "E-Way Bill draft successfully save ho gaya.");
}

QCoro::Task<void> EwayBillScreen::openSavedDrafts() {
    QPointer<EwayBillScreen> self(this);
    // Each deletion reopens the list, read afresh.
    for (;;) {
        const auto user = uid();
        if (!user) co_return;
        std::vector<eway::StoredDraft> drafts = co_await _services.drafts.list(*user);
        if (!ui::alive(self)) co_return;
        const std::optional<DraftChoice> chosen = co_await chooseEwayBillDraft(this, std::move(drafts));
        if (!ui::alive(self) || !chosen) co_return;
        if (chosen->action == DraftChoice::Action::open) {
            loadDraft(chosen->draft.draft);
            co_return;
        }
        // Deleted by the key it is stored under, so a list that changed meanwhile or a second tap
        // can never take another draft with it.
        co_await _services.drafts.remove(*user, chosen->draft.key);
        if (!ui::alive(self)) co_return;
    }
}

void EwayBillScreen::loadDraft(const nestra::Value::Map& draft) {
    // Like a saved invoice, a draft is applied onto the current snapshot, so values it lacks keep
    // what was on screen.
    eway::EwayBillForm current = form();
    // `applyDraft` returning true clears the unread invoice date, and the red warning goes with
    // it.
    if (eway::applyDraft(draft, current)) _unreadInvoiceDate.reset();
    // `_form` takes the whole snapshot, so the draft's choices and goods replace those on screen.
    _form = current;
    setFieldTexts(current);
    const QString party = field(Field::partyName)->text();
    _selectedParty.reset();
    // The party and company dropdowns are re-selected by matching names from the draft's text
    // fields. Names with no match leave the dropdowns unselected.
    for (const auto& p : _parties)
        if (q(p) == party) _selectedParty = party;
    _selectedCompany.reset();
    for (size_t i = 0; i < _companies.size(); ++i) {
        // The first company whose name equals the supplier name is chosen.
        if (q(_companies[i].name) == field(Field::supplierName)->text()) {
            _selectedCompany = static_cast<int>(i);
            break;
        }
    }
    refreshItems();
    refreshDropdowns();
    refreshDate();
    ui::SnackBar::success(this, "Saved E-Way Bill draft load ho gaya.");
}

}  // namespace quorvane::screens
