#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "billing/billing_fixture.h"
#include "screens/estimate_form_screen.h"
#include "screens/home_screen.h"
#include "ui/modal.h"
#include "ui/navigator.h"
#include "ui/snack_bar.h"

namespace quorvane {
namespace {

using nestra::Value;
using testing::await;

class BillingScreenTest : public testing::BillingTest {
protected:
    void SetUp() override {
        BillingTest::SetUp();
        window = std::make_unique<QWidget>();
        window->resize(1000, 700);
        auto* layout = new QVBoxLayout(window.get());
        nav = new ui::Navigator(window.get());
        layout->addWidget(nav);
        window->show();
        ui::SnackBar::clearRecorded();
    }
    void TearDown() override {
        window.reset();
        BillingTest::TearDown();
    }
    BillingEnvironment env() {
        BillingEnvironment e;
        e.invoices = service.get();
        e.currentUid = [] { return std::optional<std::string>("u1"); };
        return e;
    }
    static CompanyModel acme() {
        CompanyModel c;
        c.id = "c1";
        c.name = "Acme";
        return c;
    }
    std::unique_ptr<QWidget> window;
    ui::Navigator* nav = nullptr;
};

TEST_F(BillingScreenTest, HomeScreenListsSwitchesViewsAndSavesANewEstimateThroughTheForm) {
    addRecord(R"({"userUid":"u1","companyName":"Acme","customerName":"Alpha","invoiceNo":"7","grandTotal":"5.00"})");
    auto* home = new screens::HomeScreen(env(), acme(), {});
    nav->setInitialScreen(home);
    EXPECT_EQ(home->transactionView()->model()->rowCount(), 1);
    EXPECT_TRUE(home->transactionView()->isVisible());

    home->tabButton(1)->click();
    EXPECT_EQ(home->searchField()->placeholderText(), "Search for a party");
    EXPECT_TRUE(home->partyView()->isVisible());
    EXPECT_EQ(home->partyView()->model()->rowCount(), 1);
    QTest::keyClicks(home->searchField(), "zz");
    EXPECT_FALSE(home->partyView()->isVisible());  // "No party details found." instead
    home->tabButton(0)->click();
    EXPECT_EQ(home->searchField()->text(), "");

    home->createButton()->click();
    auto* form = nav->topAs<screens::EstimateFormScreen>();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->state().invoiceNo, "8");
    form->state().addItem({"Soap", "", 2, 100, 18});
    form->discountField()->clear();
    QTest::keyClicks(form->discountField(), "36");
    EXPECT_EQ(form->state().totals().grandTotal, 200);
    EXPECT_EQ(form->table()->rowCount(), 1);

    QSignalSpy resets(home->transactionView()->model(), &QAbstractItemModel::modelReset);
    form->saveButton()->click();
    EXPECT_FALSE(form->saveButton()->isEnabled());  // while the save runs
    ASSERT_TRUE(resets.wait(10000));
    QSignalSpy routes(nav, &ui::Navigator::routesChanged);
    if (nav->top() != home) {
        ASSERT_TRUE(routes.wait(10000));
    }
    EXPECT_EQ(nav->top(), home);
    EXPECT_EQ(home->transactionView()->model()->rowCount(), 2);
    EXPECT_EQ(recordAt(1)["grandTotal"], Value("200.00"));
    ASSERT_FALSE(ui::SnackBar::recorded().empty());
    EXPECT_EQ(ui::SnackBar::recorded().back().text, "Invoice saved successfully.");
}

// The record menu keeps the record it was opened on while records arrive above it: the row
// under the menu shows Beta by the time Delete is chosen, and another record arrives while the
// question is open.
TEST_F(BillingScreenTest, RecordMenuDeletesTheRecordItWasOpenedOnWhileRecordsArrive) {
    const InvoiceRef alpha = addRecord(R"({"userUid":"u1","companyName":"Acme","customerName":"Alpha","syncId":"inv_a","invoiceNo":"1"})");
    auto* home = new screens::HomeScreen(env(), acme(), {});
    nav->setInitialScreen(home);
    auto* list = home->transactionView()->model();
    const auto arrive = [&](const char* json) {
        QSignalSpy resets(list, &QAbstractItemModel::modelReset);
        addRecord(json);
        if (resets.isEmpty()) {
            EXPECT_TRUE(resets.wait(10000));
        }
    };

    home->openRecordMenu(0, home->mapToGlobal(QPoint(20, 20)));
    auto* menu = home->findChild<QMenu*>("recordMenu");
    ASSERT_NE(menu, nullptr);
    arrive(R"({"userUid":"u1","companyName":"Acme","customerName":"Beta","syncId":"inv_b","invoiceNo":"2"})");
    ASSERT_EQ(list->index(0, 0).data(InvoiceListModel::CustomerRole).toString(), "Beta");
    QAction* del = nullptr;
    for (QAction* a : menu->actions())
        if (a->data().toString() == "delete") del = a;
    ASSERT_NE(del, nullptr);
    del->trigger();
    ASSERT_EQ(nav->layers().size(), 1u);  // the question

    arrive(R"({"userUid":"u1","companyName":"Acme","customerName":"Gamma","syncId":"inv_c","invoiceNo":"3"})");
    QSignalSpy shown(&home->state(), &HomeState::message);
    for (auto* b : nav->layers()[0]->findChildren<QPushButton*>())
        if (b->text() == "Delete") b->click();
    ASSERT_TRUE(shown.wait(10000));
    for (size_t i = 0; i < invoices->length(); ++i) {
        SCOPED_TRACE(recordAt(i)["customerName"].asString());
        EXPECT_EQ(recordAt(i)["isDeleted"] == Value(true), invoices->keyAt(i) == alpha.key);
    }
    EXPECT_EQ(list->rowCount(), 2);
}

TEST_F(BillingScreenTest, FormShowsARefusedSaveInRedAndStaysOpen) {
    const InvoiceRef ref = addRecord(R"({"userUid":"u1","billingStatus":"cancelled","items":[{"itemName":"Soap","qty":1}]})");
    nav->setInitialScreen(new screens::HomeScreen(env(), acme(), {}));
    auto* form = new screens::EstimateFormScreen(env(), acme(), recordAt(0), ref);
    nav->push(form);
    await(form->save());
    EXPECT_EQ(nav->top(), form);
    ASSERT_FALSE(ui::SnackBar::recorded().empty());
    EXPECT_EQ(ui::SnackBar::recorded().back().text,
              QString::fromStdString(std::string("Save failed: Exception: ") + kCancelledEditMessage));
    EXPECT_EQ(ui::SnackBar::recorded().back().kind, ui::SnackKind::error);
    EXPECT_TRUE(form->saveButton()->isEnabled());
}

}  // namespace
}  // namespace quorvane
