/*
 * Builds the add/edit product form inside a modal dialog and saves it through the stock services.
 * The constructor fills the fields from the product when editing, or with opening defaults when
 * adding, and wires Save to saveProduct(). saveProduct() validates, turns the texts into numbers,
 * locks the form while saveProductForm() writes, then closes with true or unlocks and shows the
 * error. _product links the two: a stock-change failure rewrites its stock for the next attempt.
 */
#include "screens/product_dialog.h"

#include "app_context.h"
#include "screens/screen_support.h"
#include "services/stock/product_form.h"
#include "services/stock/stock_service.h"
#include "ui/snack_bar.h"
#include "ui/theme.h"
#include "ui/widgets.h"
#include "util/number_text.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <variant>

namespace quorvane::screens {

namespace {

QString numberText(double v) { return QString::fromStdString(formatNumber(v)); }

// Asks the input method for a numeric keyboard only; the text stays free and is parsed by
// checkProductForm() in saveProduct().
ui::TextField* numberField(const QString& label, QWidget* parent) {
    auto* f = new ui::TextField({.label = label}, parent);
    f->lineEdit()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    return f;
}

}  // namespace

const QStringList& ProductFormDialog::units() {
    static const QStringList list{"Piece", "नग", "Packet"};
    return list;
}

// Not dismissible, so only Cancel or a successful save closes it; isEditing() depends solely on
// whether a product was passed.
ProductFormDialog::ProductFormDialog(AppContext& context, std::optional<ProductModel> product, std::string uid,
                                     std::string companyId)
    : ui::Dialog(product ? "Edit Product" : "Add Product", /*dismissible=*/false),
      _context(context),
      _product(std::move(product)),
      _uid(std::move(uid)),
      _companyId(std::move(companyId)) {
    setObjectName("ProductFormDialog");
    const bool editing = _product.has_value();
    QWidget* p = panel();

    _name = new ui::TextField({.label = "Product Name *"}, p);
    // Only the name has a per-field validator, and it trims first, so a name of spaces is
    // rejected; the numbers are checked together when saving.
    _name->setValidator([](const QString& t) -> std::optional<QString> {
        if (t.trimmed().isEmpty()) return QString("Product Name जरूरी है");
        return std::nullopt;
    });
    _hsn = new ui::TextField({.label = "HSN Code"}, p);
    _unit = new ui::DropdownField("Unit", units(), p);
    _price = numberField("Sale Price", p);
    _stock = numberField(editing ? "Current Stock" : "Opening Stock", p);
    _lowStock = numberField("Low Stock Alert Limit", p);

    QString unit = "Piece";
    if (editing) {
        _name->setText(QString::fromStdString(_product->name));
        _hsn->setText(QString::fromStdString(_product->hsnCode));
        _price->setText(numberText(_product->salePrice));
        _stock->setText(numberText(_product->currentStock));
        _lowStock->setText(numberText(_product->lowStockLimit));
        unit = QString::fromStdString(_product->unit);
    } else {
        // A new product starts with stock 0 and an alert limit of 5, both editable.
        _stock->setText("0");
        _lowStock->setText("5");
    }
    // A unit stored elsewhere that the list does not offer is shown (and kept) as a fourth choice.
    if (!units().contains(unit)) _unit->comboBox()->addItem(unit);
    // The unit is either offered or was just added as an item, so findText locates it.
    _unit->setCurrentIndex(_unit->comboBox()->findText(unit));

    for (QWidget* w : std::initializer_list<QWidget*>{_name, _hsn, _unit, _price, _stock, _lowStock}) {
        contentLayout()->addWidget(w);
    }
    // Only an edit changes an existing stock figure, so the ledger note appears only then.
    if (editing) {
        auto* note = new QLabel("Stock बदलने पर Stock Ledger में भी entry बनेगी।", p);
        note->setObjectName("stockNote");
        note->setWordWrap(true);
        ui::setTextStyle(note, 12, QFont::Normal, QColor(0xEF, 0x6C, 0x00));
        contentLayout()->addWidget(note);
    }

    _cancel = addAction("Cancel");
    connect(_cancel, &QPushButton::clicked, this, [this] { close(false); });
    // Save is created directly rather than through addAction, then placed in every horizontal
    // layout under the panel that holds Cancel; if none does, it stays parented to the panel but
    // in no layout.
    _save = new ui::BusyButton(editing ? "Update" : "Save Product", "primary", p);
    _save->setMinimumWidth(120);
    // Beside "Cancel", in the dialog's row of actions.
    for (QHBoxLayout* row : p->findChildren<QHBoxLayout*>()) {
        if (row->indexOf(_cancel) >= 0) row->addWidget(_save);
    }
    // The returned task is not awaited; _isSaving makes a second click during a save return at
    // once.
    connect(_save, &QPushButton::clicked, this, [this] { saveProduct(); });
}

// Example: a 500-pixel window gives min(420, max(280, 468)) = 420; a 300-pixel window gives 280,
// even though that exceeds the window minus margins. Height is the preferred height capped at
// window height minus 48, and the panel is centred.
void ProductFormDialog::placePanel() {
    // 420 logical pixels wide, narrower only when the window is.
    const int w = std::min(420, std::max(280, width() - 32));
    _panel->setFixedWidth(w);
    _panel->adjustSize();
    const int h = std::min(_panel->sizeHint().height(), height() - 48);
    _panel->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
}

// Name, HSN and price stay editable during a save; only unit, stock, alert limit and Cancel are
// locked.
void ProductFormDialog::setSaving(bool saving) {
    _isSaving = saving;
    _unit->setEnabled(!saving);
    _stock->setEnabled(!saving);
    _lowStock->setEnabled(!saving);
    _cancel->setEnabled(!saving);
    _save->setBusy(saving);
}

QCoro::Task<void> ProductFormDialog::saveProduct() {
    if (_isSaving) co_return;
    if (!_name->validate()) co_return;
    // An empty dropdown selection falls back to "Piece".
    const ProductFormInput input{_name->text(),  _hsn->text(),   _unit->currentText().value_or("Piece"),
                                 _price->text(), _stock->text(), _lowStock->text()};
    // Yields either an error message, shown for 4000 ms with the form left open, or the parsed
    // numbers.
    const auto checked = checkProductForm(input, isEditing());
    if (const QString* message = std::get_if<QString>(&checked)) {
        ui::SnackBar::error(this, *message, 4000);
        co_return;
    }
    const ProductFormNumbers numbers = std::get<ProductFormNumbers>(checked);

    setSaving(true);
    // The dialog may be closed or destroyed during the await, so every step after it checks self
    // and isClosed() before touching members.
    QPointer<ProductFormDialog> self(this);
    try {
        co_await saveProductForm(_context.products(), _context.stock(), _product, _uid, _companyId, input, numbers);
    } catch (const StockChangedError& e) {
        logLine("Product save: " + errorText(e));
        if (!self || isClosed()) co_return;
        // The master data is saved; the stock is not. The stored stock is now the figure a
        // further stock edit starts from, so that saving again sets the stock the user typed.
        _product->currentStock = e.currentStock();
        // Unlocked so the user can retry; the save then starts from the updated stock.
        setSaving(false);
        ui::SnackBar::error(this, errorText(e));
        co_return;
    } catch (const std::exception& e) {
        logLine("Product save error: " + errorText(e));
        if (!self || isClosed()) co_return;
        setSaving(false);
        ui::SnackBar::error(this, errorText(e));
        co_return;
    }
    if (self && !isClosed()) close(true);
}

}  // namespace quorvane::screens
