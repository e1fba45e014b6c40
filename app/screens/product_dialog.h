// The dialog in which a product is added or edited. Editing the stock turns into a manual stock
// adjustment with its ledger event, applied only if the stock did not change since the dialog
// opened. Opened as a modal layer that a click outside does not close; its result is true when
// a product was saved.
#pragma once

#include "models/product_model.h"
#include "ui/modal.h"

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>

class QLabel;
class QPushButton;

namespace quorvane {
class AppContext;
}

namespace quorvane::ui {
class BusyButton;
class DropdownField;
class TextField;
}  // namespace quorvane::ui

namespace quorvane::screens {

class ProductFormDialog : public ui::Dialog {
    Q_OBJECT
public:
    // The units offered, in order.
    static const QStringList& units();

    ProductFormDialog(AppContext& context, std::optional<ProductModel> product, std::string uid,
                      std::string companyId);

    bool isEditing() const { return _product.has_value(); }
    bool isSaving() const { return _isSaving; }
    // Checks the form and saves; closes with true once saved, stays open with a message otherwise.
    QCoro::Task<void> saveProduct();

    ui::TextField* nameField() const { return _name; }
    ui::TextField* hsnField() const { return _hsn; }
    ui::DropdownField* unitField() const { return _unit; }
    ui::TextField* priceField() const { return _price; }
    ui::TextField* stockField() const { return _stock; }
    ui::TextField* lowStockField() const { return _lowStock; }
    QPushButton* cancelButton() const { return _cancel; }
    ui::BusyButton* saveButton() const { return _save; }

protected:
    void placePanel() override;

private:
    void setSaving(bool saving);

    AppContext& _context;
    // The product as the dialog opened it; its stock is the figure a stock edit starts from.
    std::optional<ProductModel> _product;
    std::string _uid;
    std::string _companyId;
    ui::TextField* _name;
    ui::TextField* _hsn;
    ui::DropdownField* _unit;
    ui::TextField* _price;
    ui::TextField* _stock;
    ui::TextField* _lowStock;
    QPushButton* _cancel;
    ui::BusyButton* _save;
    bool _isSaving = false;
};

}  // namespace quorvane::screens
