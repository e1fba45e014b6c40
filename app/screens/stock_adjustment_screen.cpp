/*
 * Builds a form that applies one manual stock change to a selected product of a company. A
 * ProductListState supplies the products, and its changed signal calls refresh, which rebuilds the
 * drop-down and keeps the selection in step with stored records. selectProduct and setAdding
 * change the choice, while showSelection and showSaveButton bring the card and button up to date.
 * saveAdjustment validates, awaits the stock service, then clears the form. Without a signed-in
 * uid or a company id, the constructor shows a notice and builds none of the widgets.
 */
#include "screens/stock_adjustment_screen.h"

#include "app_context.h"
#include "screens/product_screen.h"
#include "screens/screen_support.h"
#include "ui/icons.h"
#include "services/stock/product_list_state.h"
#include "services/stock/stock_adjustment_form.h"
#include "services/stock/stock_service.h"
#include "ui/app_bar.h"
#include "ui/snack_bar.h"
#include "ui/theme.h"
#include "ui/widgets.h"
#include "util/number_text.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quorvane::screens {

namespace {

QLabel* heading(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    ui::setTextStyle(l, 15, QFont::Bold);
    return l;
}

QPushButton* segment(const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setCheckable(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setMinimumHeight(40);
    return b;
}

}  // namespace

StockAdjustmentScreen::StockAdjustmentScreen(AppContext& context, CompanyModel company)
    : _context(context), _company(std::move(company)) {
    setObjectName("StockAdjustmentScreen");
    _uid = _context.signedInUid().value_or(QString()).toStdString();
    // The early return leaves every widget pointer and _state null, which the field getters then
    // report.
    if (_uid.empty() || _company.id.empty()) {
        setBody(noUserOrCompanyText(this));
        return;
    }
    setAppBar(new ui::AppBar("Stock Adjustment"));

    const ui::ScrollPage page = ui::scrollPage(this, QMargins(16, 16, 16, 16), 10, 640);
    QWidget* form = page.column;
    QVBoxLayout* col = page.layout;

    col->addWidget(heading("Select Product", form));
    _productField = new ui::DropdownField(QString(), {}, form);
    _productField->setObjectName("productChoice");
    _productField->setHint("Choose Product");
    // The validator ignores the drop-down text and checks _selected, so it fails until a product
    // has been picked through selectProduct.
    _productField->setValidator([this](const QString&) -> std::optional<QString> {
        if (!_selected) return QString("Product चुनें");
        return std::nullopt;
    });
    connect(_productField, &ui::DropdownField::activated, this, &StockAdjustmentScreen::selectProduct);
    col->addWidget(_productField);

    _stockCard = ui::card(form);
    _stockCard->setStyleSheet("QWidget#card { background: #E3F2FD; border-radius: 12px; border: 1px solid #BBDEFB; }");
    auto* cardTitle = new QLabel("Current Stock", _stockCard);
    ui::setTextStyle(cardTitle, 13, QFont::Medium, ui::colors::grey);
    _stockText = new QLabel(_stockCard);
    _stockText->setObjectName("currentStock");
    _stockText->setTextFormat(Qt::PlainText);
    ui::setTextStyle(_stockText, 24, QFont::Bold, ui::colors::primaryDark);
    _stockCard->layout()->addWidget(cardTitle);
    _stockCard->layout()->addWidget(_stockText);
    col->addWidget(_stockCard);

    col->addSpacing(6);
    col->addWidget(heading("Adjustment Type", form));
    auto* segments = new QWidget(form);
    auto* segRow = new QHBoxLayout(segments);
    segRow->setContentsMargins(0, 0, 0, 0);
    segRow->setSpacing(0);
    _addButton = segment("Add Stock", segments);
    _removeButton = segment("Remove Stock", segments);
    // These rules match the object names set just below to round the outer ends of the two joined
    // buttons; the exclusive group keeps exactly one of them checked.
    segments->setStyleSheet(
        "QPushButton { border: 1px solid #90A4AE; background: white; color: #37474F; padding: 8px; }"
        "QPushButton:checked { background: #BBDEFB; color: #0D47A1; font-weight: bold; }"
        "QPushButton#addSegment { border-top-left-radius: 20px; border-bottom-left-radius: 20px; }"
        "QPushButton#removeSegment { border-top-right-radius: 20px; border-bottom-right-radius: 20px; "
        "border-left: none; }");
    _addButton->setObjectName("addSegment");
    _removeButton->setObjectName("removeSegment");
    auto* group = new QButtonGroup(segments);
    group->setExclusive(true);
    group->addButton(_addButton);
    group->addButton(_removeButton);
    segRow->addWidget(_addButton);
    segRow->addWidget(_removeButton);
    connect(_addButton, &QPushButton::clicked, this, [this] { setAdding(true); });
    connect(_removeButton, &QPushButton::clicked, this, [this] { setAdding(false); });
    col->addWidget(segments);

    col->addSpacing(6);
    _quantity = new ui::TextField({.label = "Quantity"}, form);
    _quantity->lineEdit()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    _quantity->setValidator(adjustmentQuantityError);
    col->addWidget(_quantity);
    _reason = new ui::TextField(
        {.label = "Reason for Adjustment", .hint = "जैसे: Opening Correction, Damage, Missing...", .lines = 3}, form);
    _reason->setValidator(adjustmentReasonError);
    col->addWidget(_reason);

    col->addSpacing(8);
    _save = new ui::ProgressButton("save", "Update Stock", Qt::white, "primary", form);
    _save->setObjectName("updateStock");
    _save->setMinimumHeight(48);
    connect(_save, &QPushButton::clicked, this, [this] { saveAdjustment(); });
    col->addWidget(_save);

    _noProducts = new QLabel("पहले Product Management में Product जोड़ें।", form);
    _noProducts->setObjectName("noProductsHint");
    _noProducts->setAlignment(Qt::AlignCenter);
    ui::setTextStyle(_noProducts, 14, QFont::Normal, ui::colors::grey);
    col->addWidget(_noProducts);
    col->addStretch(1);

    setBody(page.scroll);

    // Created after every widget, because refresh, called at once and on each change, writes to
    // the drop-down, card, hint and button.
    _state = new ProductListState(_context.products(), _context.store(), _company.id, _uid, this);
    connect(_state, &ProductListState::changed, this, &StockAdjustmentScreen::refresh);
    setAdding(true);
    refresh();
}

StockAdjustmentScreen::~StockAdjustmentScreen() = default;

QPushButton* StockAdjustmentScreen::saveButton() const { return _save; }

void StockAdjustmentScreen::refresh() {
    _products = _state->products();
    // The stored record replaces the selection, so that the card shows the stored stock; a
    // product that left the list stays selected as it was.
    int selectedIndex = -1;
    // Matching is by id; with no match selectedIndex stays -1, so the drop-down shows no choice
    // while _selected still holds the old record and the card keeps showing it.
    if (_selected) {
        for (size_t i = 0; i < _products.size(); ++i) {
            if (_products[i].id == _selected->id) {
                _selected = _products[i];
                selectedIndex = static_cast<int>(i);
            }
        }
    }
    QStringList names;
    for (const ProductModel& p : _products) names << QString::fromStdString(p.name);
    _productField->setItems(names);
    _productField->setCurrentIndex(selectedIndex);
    // The hint shows only when the list is empty; showSaveButton disables saving in that case as
    // well.
    _noProducts->setVisible(_products.empty());
    showSelection();
    showSaveButton();
}

void StockAdjustmentScreen::selectProduct(int index) {
    // Any index outside the list, including the -1 of no choice, clears the selection and the
    // drop-down.
    if (index >= 0 && index < static_cast<int>(_products.size()))
        _selected = _products[static_cast<size_t>(index)];
    else
        _selected.reset();
    _productField->setCurrentIndex(_selected ? index : -1);
    showSelection();
}

void StockAdjustmentScreen::setAdding(bool add) {
    _add = add;
    _addButton->setChecked(add);
    _removeButton->setChecked(!add);
}

void StockAdjustmentScreen::showSelection() {
    _stockCard->setVisible(_selected.has_value());
    // A stock of 12.5 with unit Piece reads "12.5 Piece"; while hidden, the text is left as it
    // was.
    if (_selected) {
        _stockText->setText(QString::fromStdString(formatNumber(_selected->currentStock)) + " " +
                            QString::fromStdString(_selected->unit));
    }
}

void StockAdjustmentScreen::showSaveButton() {
    _save->setBusy(_isSaving, "Saving...");
    // Disabled while a save runs and whenever there are no products to adjust.
    _save->setEnabled(!_isSaving && !_products.empty());
}

QCoro::Task<void> StockAdjustmentScreen::saveAdjustment() {
    // Drops a second click while one save is still in flight.
    if (_isSaving) co_return;
    // Every check shows its message; any failure stops the save.
    bool ok = _productField->validate();
    ok = _quantity->validate() && ok;
    ok = _reason->validate() && ok;
    // The _selected check repeats what the product validator tests and guards the dereference
    // below.
    if (!ok || !_selected) co_return;
    // The typed quantity and the add/remove choice become one signed change passed to the stock
    // service.
    const double change = signedAdjustment(_quantity->text(), _add);
    const std::string reason = _reason->text().trimmed().toStdString();

    // Set before the first co_await so the button shows "Saving..." and stays disabled during the
    // write.
    _isSaving = true;
    showSaveButton();
    QPointer<StockAdjustmentScreen> self(this);
    AppContext& context = _context;  // the screen may be gone when the write completes
    try {
        co_await context.stock().adjustStock(*_selected, reason, change);
        // The local sync hook is optional; it runs after a successful write even if the screen has
        // gone.
        if (context.requestLocalSync) context.requestLocalSync();
        if (ui::alive(self)) {
            // After success the form returns to its start: no product, empty fields, Add Stock
            // chosen.
            _selected.reset();
            _productField->setCurrentIndex(-1);
            showSelection();
            _quantity->clear();
            _reason->clear();
            setAdding(true);
            ui::SnackBar::success(this, "Stock Updated Successfully", 4000);
        }
    } catch (const std::exception& e) {
        logLine("Stock adjustment error: " + errorText(e));
        if (ui::alive(self)) ui::SnackBar::error(this, errorText(e));
    }
    // A destroyed screen's members must not be touched, so _isSaving is cleared only on a living
    // screen.
    if (!ui::alive(self)) co_return;
    _isSaving = false;
    showSaveButton();
}

}  // namespace quorvane::screens
