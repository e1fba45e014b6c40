/*
 * Builds one company's product screen and ties it to a ProductListState. Without a signed-in user
 * or company id the constructor shows only a notice and leaves every widget member null. Otherwise
 * search text flows into the state, each change signal of the state reruns showList(), and
 * showList() copies the products into the model and picks the list or the empty page. Clicks on a
 * row's menu area are caught by an event filter on the viewport; edits and removals run as
 * coroutines that recheck the screen after each await.
 */
#include "screens/product_screen.h"

#include "app_context.h"
#include "screens/card_list_view.h"
#include "screens/product_dialog.h"
#include "screens/product_list_model.h"
#include "screens/screen_support.h"
#include "screens/stock_adjustment_screen.h"
#include "screens/stock_ledger_screen.h"
#include "services/stock/product_list_state.h"
#include "services/stock/product_service.h"
#include "ui/app_bar.h"
#include "ui/icons.h"
#include "ui/modal.h"
#include "ui/navigator.h"
#include "ui/snack_bar.h"
#include "ui/theme.h"

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace quorvane::screens {

// The caller's parent takes ownership of the label.
QWidget* noUserOrCompanyText(QWidget* parent) {
    auto* label = new QLabel("User या Company उपलब्ध नहीं है।", parent);
    label->setObjectName("noUserOrCompany");
    label->setAlignment(Qt::AlignCenter);
    ui::setTextStyle(label, 15);
    return label;
}

ProductScreen::ProductScreen(AppContext& context, CompanyModel company)
    : _context(context), _company(std::move(company)) {
    setObjectName("ProductScreen");
    // No signed-in user becomes an empty uid, handled like a missing company id below.
    _uid = _context.signedInUid().value_or(QString()).toStdString();
    if (_uid.empty() || _company.id.empty()) {
        // Returning here leaves _state, _model, _view, _search, _empty and _pages null; the
        // accessors then return null and the event filter's _view check skips its work.
        setBody(noUserOrCompanyText(this));
        return;
    }

    auto* bar = new ui::AppBar("Product Management");
    bar->addAction(ui::icon("tune", Qt::white), "Stock Adjustment",
                   [this] { openStockAdjustment(); });
    bar->addAction(ui::icon("history", Qt::white), "Stock Ledger",
                   [this] { openStockLedger(); });
    setAppBar(bar);

    auto* body = new QWidget(this);
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(12, 12, 12, 0);
    col->setSpacing(6);
    _search = new QLineEdit(body);
    _search->setObjectName("productSearch");
    _search->setPlaceholderText("Search Product...");
    _search->setClearButtonEnabled(true);
    _search->setMinimumHeight(44);
    col->addWidget(_search);

    _pages = new QStackedWidget(body);
    auto* view = new CardListView(_pages);
    view->setObjectName("productList");
    view->setMouseTracking(true);
    view->setViewportMargins(0, 0, 0, 72);  // room under the floating button
    _view = view;
    _model = new ProductListModel(this);
    _view->setModel(_model);
    _view->setItemDelegate(new ProductRowDelegate(_view));
    // The delegate only paints the menu button; the screen itself detects clicks on it through the
    // viewport's mouse releases.
    _view->viewport()->installEventFilter(this);
    _empty = new QLabel("No Product Found\nAdd your first product", _pages);
    _empty->setObjectName("noProducts");
    _empty->setAlignment(Qt::AlignCenter);
    ui::setTextStyle(_empty, 15, QFont::Normal, ui::colors::grey);
    _pages->addWidget(_view);
    _pages->addWidget(_empty);
    col->addWidget(_pages, 1);
    setBody(body);

    auto* fab = new QPushButton(ui::icon("add", Qt::white), " Add Product");
    fab->setObjectName("addProductFab");
    fab->setProperty("kind", "primary");
    fab->setStyleSheet("border-radius: 22px; padding: 12px 20px;");
    fab->setCursor(Qt::PointingHandCursor);
    connect(fab, &QPushButton::clicked, this, [this] { showProductDialog(); });
    setFloatingButton(fab);

    // Created after the model and pages, since its changed signal runs showList(), which uses
    // them.
    _state = new ProductListState(_context.products(), _context.store(), _company.id, _uid, this);
    connect(_state, &ProductListState::changed, this, &ProductScreen::showList);
    // Every text change, including the clear button, is passed to the state.
    connect(_search, &QLineEdit::textChanged, _state, &ProductListState::setSearchText);
    // Fills the list once at construction, before any change signal.
    showList();
}

ProductScreen::~ProductScreen() = default;

void ProductScreen::showList() {
    _model->setProducts(_state->products());
    // The cast gives the conditional a common pointer type.
    _pages->setCurrentWidget(_state->products().empty() ? static_cast<QWidget*>(_empty) : _view);
}

bool ProductScreen::eventFilter(QObject* watched, QEvent* e) {
    if (_view && watched == _view->viewport() && e->type() == QEvent::MouseButtonRelease) {
        auto* me = static_cast<QMouseEvent*>(e);
        // Viewport coordinates, the same space as visualRect(), so menuRect() can be tested
        // directly.
        const QModelIndex index = _view->indexAt(me->position().toPoint());
        if (index.isValid() &&
            ProductRowDelegate::menuRect(_view->visualRect(index)).contains(me->position().toPoint())) {
            openRowMenu(index.row(), me->globalPosition().toPoint());
            // Consuming the release keeps the view from also handling it as a click.
            return true;
        }
    }
    return ui::Screen::eventFilter(watched, e);
}

void ProductScreen::openRowMenu(int row, const QPoint& globalPos) {
    // Each action captures its own copy of the product, so it still works if the model is reset
    // while the menu is open.
    const ProductModel product = _model->productAt(row);
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction("Edit Product", this, [this, product] { showProductDialog(product); });
    menu->addAction("Remove Product", this, [this, product] { deactivateProduct(product); });
    menu->popup(globalPos);
}

void ProductScreen::requestSync() {
    // The sync callback may be empty; then nothing is requested.
    if (_context.requestLocalSync) _context.requestLocalSync();
}

void ProductScreen::openStockAdjustment() {
    if (navigator()) navigator()->push(new StockAdjustmentScreen(_context, _company));
}

void ProductScreen::openStockLedger() {
    if (navigator()) navigator()->push(new StockLedgerScreen(_context, _company));
}

QCoro::Task<void> ProductScreen::showProductDialog(std::optional<ProductModel> product) {
    QPointer<ProductScreen> self(this);
    const bool adding = !product;
    auto* dialog = new ProductFormDialog(_context, std::move(product), _uid, _company.id);
    const QVariant result = co_await dialog->open(this);
    // Only a result of true, meaning saved, goes on; Cancel or an invalid result ends silently.
    if (!ui::alive(self) || !result.isValid() || !result.toBool()) co_return;
    requestSync();
    ui::SnackBar::success(this, adding ? "Product Added Successfully" : "Product Updated Successfully");
}

QCoro::Task<void> ProductScreen::deactivateProduct(ProductModel product) {
    QPointer<ProductScreen> self(this);
    const QString name = QString::fromStdString(product.name);
    const bool yes = co_await ui::confirm(this, "Delete Product?",
                                          "क्या आप \"" + name + "\" को Product List से हटाना चाहते हैं?", "Cancel",
                                          "Delete", true);
    // Checked after the question: a closed screen or a removal already running for this id ends
    // here.
    if (!yes || !ui::alive(self) || _removing.contains(product.id)) co_return;
    const std::string id = product.id;
    AppContext& context = _context;  // the screen may be gone when the write completes
    _removing.insert(id);
    try {
        co_await _context.products().deactivateProduct(std::move(product));
    } catch (const std::exception& e) {
        // The store has undone the change in memory; the product stays in the list.
        logLine("Product remove error: " + errorText(e));
        // _removing belongs to the screen, so it is only touched while the screen exists.
        if (self) _removing.erase(id);
        co_return;
    }
    // Sync is still requested through the saved reference when the screen is gone, since the write
    // succeeded.
    if (context.requestLocalSync) context.requestLocalSync();
    if (!self) co_return;
    _removing.erase(id);
    if (ui::alive(self)) ui::SnackBar::show(this, "Product Removed from List", ui::SnackKind::success, 4000);
}

}  // namespace quorvane::screens
