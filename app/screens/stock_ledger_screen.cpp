/*
 * Shows the signed-in user's stock ledger events for one company in a card list, or an
 * empty-history page when there are none. The constructor first needs a non-empty uid and company
 * id. Without them it shows a placeholder body and leaves the state, model, view and pages null.
 * Otherwise it builds the two pages in a stack, creates the ledger state, and reruns showEvents on
 * every changed() of that state.
 */
#include "screens/stock_ledger_screen.h"

#include "app_context.h"
#include "screens/card_list_view.h"
#include "screens/product_screen.h"
#include "screens/stock_ledger_model.h"
#include "services/stock/stock_ledger_state.h"
#include "ui/app_bar.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QLabel>
#include <QListView>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace quorvane::screens {

StockLedgerScreen::StockLedgerScreen(AppContext& context, CompanyModel company)
    : _context(context), _company(std::move(company)) {
    setObjectName("StockLedgerScreen");
    const std::string uid = _context.signedInUid().value_or(QString()).toStdString();
    // In this branch nothing is connected to showEvents, so the null pointers it would dereference
    // are never reached.
    if (uid.empty() || _company.id.empty()) {
        setBody(noUserOrCompanyText(this));
        return;
    }
    setAppBar(new ui::AppBar("Stock Ledger"));

    _pages = new QStackedWidget(this);
    auto* view = new CardListView(_pages);
    view->setObjectName("ledgerList");
    view->setUniformItemSizes(true);
    view->setViewportMargins(6, 6, 6, 6);
    _view = view;
    _model = new StockLedgerModel(this);
    _view->setModel(_model);
    _view->setItemDelegate(new LedgerRowDelegate(_view));

    _empty = new QWidget(_pages);
    _empty->setObjectName("noStockHistory");
    auto* col = new QVBoxLayout(_empty);
    col->addStretch(1);
    auto* picture = new QLabel(_empty);
    picture->setPixmap(ui::iconPixmap("receipt_long", ui::colors::grey, 80));
    picture->setAlignment(Qt::AlignCenter);
    auto* text = new QLabel("No Stock History Found", _empty);
    text->setAlignment(Qt::AlignCenter);
    ui::setTextStyle(text, 16, QFont::Normal, ui::colors::grey);
    col->addWidget(picture);
    col->addWidget(text);
    col->addStretch(1);

    _pages->addWidget(_view);
    _pages->addWidget(_empty);
    setBody(_pages);

    // The state is made only after _model and _pages exist, because showEvents, connected and
    // called right after, dereferences both.
    _state = new StockLedgerState(_context.stock(), _context.store(), _company.id, uid, this);
    connect(_state, &StockLedgerState::changed, this, &StockLedgerScreen::showEvents);
    showEvents();
}

StockLedgerScreen::~StockLedgerScreen() = default;

void StockLedgerScreen::showEvents() {
    _model->setRows(_state->rows());
    // The page follows the model after setRows, so zero rows shows the empty page.
    _pages->setCurrentWidget(_model->rowCount() == 0 ? _empty : static_cast<QWidget*>(_view));
}

}  // namespace quorvane::screens
