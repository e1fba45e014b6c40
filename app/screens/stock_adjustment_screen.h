// Adds stock to or removes stock from one product of a company, with a written reason, outside
// of any invoice: each save is one manual adjustment with its ledger event.
#pragma once

#include "models/company_model.h"
#include "models/product_model.h"
#include "ui/screen.h"

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;

namespace quorvane {
class AppContext;
class ProductListState;
}  // namespace quorvane

namespace quorvane::ui {
class DropdownField;
class ProgressButton;
class TextField;
}  // namespace quorvane::ui

namespace quorvane::screens {

class StockAdjustmentScreen : public ui::Screen {
    Q_OBJECT
public:
    // The signed-in user's products of `company`. The context must outlive the screen.
    StockAdjustmentScreen(AppContext& context, CompanyModel company);
    ~StockAdjustmentScreen() override;

    // Checks the form and saves one adjustment.
    QCoro::Task<void> saveAdjustment();

    // Selects the product at this position of the drop-down (-1: none).
    void selectProduct(int index);
    void setAdding(bool add);
    bool isAdding() const { return _add; }
    bool isSaving() const { return _isSaving; }
    const std::optional<ProductModel>& selectedProduct() const { return _selected; }
    const std::vector<ProductModel>& products() const { return _products; }

    // Null when nobody is signed in or the company has no id.
    ui::DropdownField* productField() const { return _productField; }
    ui::TextField* quantityField() const { return _quantity; }
    ui::TextField* reasonField() const { return _reason; }
    QPushButton* addButton() const { return _addButton; }
    QPushButton* removeButton() const { return _removeButton; }
    QPushButton* saveButton() const;
    // The "Current Stock" card's figure ("12.5 Piece"); hidden while no product is selected.
    QLabel* currentStockText() const { return _stockText; }
    QWidget* currentStockCard() const { return _stockCard; }
    QLabel* noProductsHint() const { return _noProducts; }

private:
    void refresh();
    void showSelection();
    void showSaveButton();

    AppContext& _context;
    CompanyModel _company;
    std::string _uid;
    ProductListState* _state = nullptr;
    std::vector<ProductModel> _products;
    std::optional<ProductModel> _selected;
    bool _add = true;
    bool _isSaving = false;

    ui::DropdownField* _productField = nullptr;
    QWidget* _stockCard = nullptr;
    QLabel* _stockText = nullptr;
    QPushButton* _addButton = nullptr;
    QPushButton* _removeButton = nullptr;
    ui::TextField* _quantity = nullptr;
    ui::TextField* _reason = nullptr;
    ui::ProgressButton* _save = nullptr;
    QLabel* _noProducts = nullptr;
};

}  // namespace quorvane::screens
