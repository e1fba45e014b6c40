// The product master of one company: a searchable list of its active products with price and
// stock, marked when low on stock, from which products are added, edited and removed, and the
// stock adjustment and stock ledger screens are opened.
#pragma once

#include "models/company_model.h"
#include "models/product_model.h"
#include "ui/screen.h"

#include <qcoro/qcorotask.h>

#include <optional>
#include <set>
#include <string>

class QLabel;
class QLineEdit;
class QListView;
class QStackedWidget;

namespace quorvane {
class AppContext;
class ProductListState;
}  // namespace quorvane

namespace quorvane::screens {

class ProductListModel;

class ProductScreen : public ui::Screen {
    Q_OBJECT
public:
    // The signed-in user's products of `company`. The context must outlive the screen.
    ProductScreen(AppContext& context, CompanyModel company);
    ~ProductScreen() override;

    // Opens the product dialog (for `product`, or for a new one) and, once it saved, asks for a
    // sync and confirms.
    QCoro::Task<void> showProductDialog(std::optional<ProductModel> product = std::nullopt);
    // Asks, then removes the product from the list (it stays stored, inactive).
    QCoro::Task<void> deactivateProduct(ProductModel product);
    void openStockAdjustment();
    void openStockLedger();

    // For tests and the benchmark: null when nobody is signed in or the company has no id.
    QLineEdit* searchField() const { return _search; }
    ProductListModel* listModel() const { return _model; }
    QListView* listView() const { return _view; }
    // The grey text shown instead of the list when no product is left.
    QLabel* emptyText() const { return _empty; }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void showList();
    void openRowMenu(int row, const QPoint& globalPos);
    void requestSync();

    AppContext& _context;
    CompanyModel _company;
    std::string _uid;
    ProductListState* _state = nullptr;
    ProductListModel* _model = nullptr;
    QListView* _view = nullptr;
    QLineEdit* _search = nullptr;
    QLabel* _empty = nullptr;
    QStackedWidget* _pages = nullptr;
    // Products whose removal is running: a second confirmation for one of them does nothing.
    std::set<std::string> _removing;
};

// The centred text of a screen that has no user or no company.
QWidget* noUserOrCompanyText(QWidget* parent);

}  // namespace quorvane::screens
