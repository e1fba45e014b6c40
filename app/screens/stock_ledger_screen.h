// The stock history of one company: every ledger event of the signed-in user and the company,
// newest first, rebuilt whenever "stockLedgerBox" changes. It only reads.
#pragma once

#include "models/company_model.h"
#include "ui/screen.h"

#include <string>

class QListView;
class QStackedWidget;

namespace quorvane {
class AppContext;
class StockLedgerState;
}  // namespace quorvane

namespace quorvane::screens {

class StockLedgerModel;

class StockLedgerScreen : public ui::Screen {
    Q_OBJECT
public:
    // The context must outlive the screen.
    StockLedgerScreen(AppContext& context, CompanyModel company);
    ~StockLedgerScreen() override;

    // Null when nobody is signed in or the company has no id.
    StockLedgerModel* listModel() const { return _model; }
    QListView* listView() const { return _view; }
    // The "No Stock History Found" page, shown instead of the list when there are no events.
    QWidget* emptyPage() const { return _empty; }

private:
    void showEvents();

    AppContext& _context;
    CompanyModel _company;
    StockLedgerState* _state = nullptr;
    StockLedgerModel* _model = nullptr;
    QListView* _view = nullptr;
    QWidget* _empty = nullptr;
    QStackedWidget* _pages = nullptr;
};

}  // namespace quorvane::screens
