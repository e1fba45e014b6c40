// The billing workspace of one company: the transaction list and the party summary with a
// search, the record actions, "Create New Estimate", the company switcher and the way to the
// menu. The work is HomeState's; this screen shows it.
#pragma once

#include <functional>
#include <string_view>
#include <memory>
#include <vector>

#include <QPointer>

#include <qcoro/qcorotask.h>

#include "models/company_model.h"
#include "services/billing/home_state.h"
#include "ui/screen.h"

class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;
class QLabel;

namespace quorvane {
class PdfImageLoader;
namespace platform {
class PrintingService;
}
}  // namespace quorvane

namespace quorvane::screens {

class PartyListModel;
class RemoteImageCache;

class HomeScreen : public ui::Screen {
    Q_OBJECT
public:
    // Entries into other screens and data; empty ones leave their control off the screen.
    struct Links {
        // The user's companies, for the switcher and for the PDF's company lookup; an entry that
        // cannot be read is logged after `logPrefix` and left out. Raises when the list cannot be
        // read at all.
        std::function<std::vector<CompanyModel>(std::string_view logPrefix)> companies;
        // A home screen for another company (the switcher replaces this one with it).
        std::function<ui::Screen*(const CompanyModel&)> homeScreen;
        std::function<ui::Screen*()> menuScreen;
        // The product master of a company (none: no "Product Management" action).
        std::function<ui::Screen*(const CompanyModel&)> productScreen;
        // Printing and sharing the records' PDFs (none: no print or share action).
        platform::PrintingService* printing = nullptr;
    };

    HomeScreen(BillingEnvironment env, CompanyModel company, Links links);
    ~HomeScreen() override;

    HomeState& state() { return *_state; }
    QListView* transactionView() const { return _transactions; }
    QListView* partyView() const { return _parties; }
    QLineEdit* searchField() const { return _search; }
    QPushButton* tabButton(int tab) const { return _tabs[tab]; }
    QPushButton* createButton() const { return _create; }
    // Where a transaction row's print and share icons lie in the list's viewport.
    QRect printIconRect(int row) const;
    QRect shareIconRect(int row) const;

    // The record menu of a transaction row, opened at a point of the screen; its entries act on
    // the record the row shows when it opens, whatever the row shows later.
    void openRecordMenu(int row, QPoint globalPos);
    // A tap on a transaction row at a point of its viewport: the print or share icon, or the menu.
    void tapRow(const QModelIndex& index, QPoint viewportPos);
    QCoro::Task<void> showCompanySelector();

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void refresh();
    QCoro::Task<void> openForm(nestra::Value invoice, std::optional<InvoiceRef> target);
    // The record's PDF; the task goes on when the screen closes.
    QCoro::Task<QByteArray> pdfOf(const nestra::Value& record) const;
    // The company's avatar, kept up to date as its logo loads.
    QLabel* avatarLabel(const CompanyModel& company, int radius, QWidget* parent);
    // The print and share actions of a row. They end silently when the screen has closed meanwhile.
    static QCoro::Task<void> printRecord(QPointer<HomeScreen> self, nestra::Value record);
    static QCoro::Task<void> shareRecord(QPointer<HomeScreen> self, nestra::Value record);

    BillingEnvironment _env;
    Links _links;
    std::unique_ptr<HomeState> _state;
    std::unique_ptr<PartyListModel> _partyModel;
    std::shared_ptr<PdfImageLoader> _pdfImages;
    RemoteImageCache* _logos;  // company logos given as http(s) addresses
    QPushButton* _tabs[2] = {nullptr, nullptr};
    QLineEdit* _search = nullptr;
    QStackedWidget* _views = nullptr;
    QListView* _transactions = nullptr;
    QListView* _parties = nullptr;
    QLabel* _emptyTransactions = nullptr;
    QLabel* _emptyParties = nullptr;
    QPushButton* _create = nullptr;
};

// The company's circular avatar, `radius` * 2 pixels across: on white, the logo that its logo text
// gives (Base64 image data, an http(s) address loaded through `logos`, a file path); else its
// first letter on blue ("S" for an empty name). An address shows white while it loads, and the
// letter when it cannot be loaded or no `logos` is given. Failures are logged.
QPixmap companyAvatar(const CompanyModel& company, int radius, RemoteImageCache* logos = nullptr);

}  // namespace quorvane::screens
