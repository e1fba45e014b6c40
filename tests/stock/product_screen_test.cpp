// The product screen and its dialog: the list as the box holds it, search, the low-stock mark,
// and what reaches the store (products and ledger events) for what the user types.
#include "products_fixture.h"

#include "screens/product_dialog.h"
#include "screens/product_list_model.h"
#include "screens/product_screen.h"
#include "screens/stock_adjustment_screen.h"
#include "screens/stock_ledger_screen.h"
#include "ui/app_bar.h"

#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QToolButton>

namespace quorvane::testing {
namespace {

using screens::ProductFormDialog;
using screens::ProductListModel;
using screens::ProductScreen;

// Adds helpers on top of the shared fixture for opening the product screen, reading what its list
// shows, and opening, filling and saving the product dialog.
class ProductScreenTest : public ProductScreensTest {
protected:
    // Pushes a new screen for the fixture's context and company as the navigator's first screen
    // and returns it once shown.
    ProductScreen* open() { return show(new ProductScreen(*context, company)); }

    // Reads names from the list model row by row, so the result follows the model's current search
    // filter and order rather than the box.
    static std::vector<std::string> listed(ProductScreen* s) {
        std::vector<std::string> out;
        for (int r = 0; r < s->listModel()->rowCount(); ++r) out.push_back(s->listModel()->productAt(r).name);
        return out;
    }

    // Opens the dialog from the screen (for `product`, or a new one) and returns it.
    ProductFormDialog* openDialog(ProductScreen* s, std::optional<ProductModel> product = std::nullopt) {
        // With no product the dialog opens for adding; with one it opens for editing. If no dialog
        // appears the expectation fails and null comes back, which is why callers assert on it.
        s->showProductDialog(std::move(product));
        EXPECT_TRUE(waitUntil([&] { return topLayer<ProductFormDialog>() != nullptr; }));
        return topLayer<ProductFormDialog>();
    }

    // The five texts in the order `type` writes them: name, HSN code, sale price, stock, low-stock
    // limit.
    struct Typed {
        QString name, hsn, price, stock, limit;
    };
    // Every field is overwritten, including the add dialog's defaults of "0" stock and "5" limit.
    static void type(ProductFormDialog* d, const Typed& t) {
        d->nameField()->setText(t.name);
        d->hsnField()->setText(t.hsn);
        d->priceField()->setText(t.price);
        d->stockField()->setText(t.stock);
        d->lowStockField()->setText(t.limit);
    }
    // Presses save and waits for its message: the screen's confirmation once the dialog closed,
    // the dialog's refusal, or the error under the name field.
    void save(ProductFormDialog* d) {
        // Counting before the click lets the wait react only to a snack this save produced.
        const size_t before = snackCount();
        // A save that succeeds closes the dialog, so the wait goes through a guarded pointer that
        // turns null rather than touching a deleted widget.
        QPointer<ProductFormDialog> dialog(d);
        d->saveButton()->click();
        ASSERT_TRUE(waitUntil([&] {
            // A save that neither shows a snack nor sets a name error fails here; the assertion
            // only leaves this helper, so the calling test carries on.
            return snackCount() > before || (dialog && !dialog->nameField()->errorText().isEmpty());
        }));
    }
};

// Product 3 belongs to company c2 and product 4 is inactive, so only products 1 and 2 are listed.
TEST_F(ProductScreenTest, ListsTheCompanysActiveProductsByNameAndFollowsTheBox) {
    putProduct("1", "sugar", 10);
    putProduct("2", "Atta", 10);
    putProduct("3", "Other company's", 10, 5, "", "c2");
    ProductModel gone = putProduct("4", "Dal", 10);
    // Deactivated through the product service, so the record stays in the box but is marked
    // inactive.
    await(context->products().deactivateProduct(gone));
    auto* s = open();
    EXPECT_EQ(listed(s), (std::vector<std::string>{"Atta", "sugar"}));

    // A product written elsewhere (a merge, another screen) shows without reopening.
    putProduct("5", "Besan", 3);
    // The product goes straight into the box while the screen is open, so the test waits for the
    // model to pick it up.
    ASSERT_TRUE(waitUntil([&] { return s->listModel()->rowCount() == 3; }));
    EXPECT_EQ(listed(s), (std::vector<std::string>{"Atta", "Besan", "sugar"}));
    EXPECT_TRUE(s->listView()->isVisibleTo(s));
}

// HSN codes are chosen so that some cases match only through the code: "15" hits 1515 and "85"
// hits 8501, while neither string appears in any name.
TEST_F(ProductScreenTest, SearchMatchesNameOrHsnWithoutRegardToCase) {
    putProduct("1", "Basmati Rice", 10, 5, "1006");
    putProduct("2", "Sugar", 10, 5, "1701");
    putProduct("3", "Rice Bran Oil", 10, 5, "1515");
    putProduct("4", "Mustard Oil", 10, 5, "8501");
    auto* s = open();
    const struct {
        QString typed;
        std::vector<std::string> expected;
    } cases[] = {
        {"", {"Basmati Rice", "Mustard Oil", "Rice Bran Oil", "Sugar"}},
        {"RICE", {"Basmati Rice", "Rice Bran Oil"}},
        {"  oil ", {"Mustard Oil", "Rice Bran Oil"}},
        {"15", {"Rice Bran Oil"}},
        {"85", {"Mustard Oil"}},  // the HSN code alone matches
        {"tea", {}},
    };
    // Each setText replaces the previous search. The "  oil " case shows that surrounding spaces
    // are ignored, and "RICE" shows that case is ignored. Matches keep the list's name order.
    for (const auto& c : cases) {
        s->searchField()->setText(c.typed);
        EXPECT_EQ(listed(s), c.expected) << c.typed.toStdString();
        // The empty notice shows exactly when nothing matches; the blank search lists all four
        // products, so the notice stays hidden for it.
        EXPECT_EQ(s->emptyText()->isVisibleTo(s), c.expected.empty()) << c.typed.toStdString();
    }
    // Checked after the last case ("tea"), so this is the text shown when a search finds nothing.
    EXPECT_EQ(s->emptyText()->text(), "No Product Found\nAdd your first product");
}

// A row counts as low when its stock is at or below the limit: 5 against 5 is low and 5.5 against
// 5 is not. A stock of 0 against a limit of 0, or a negative stock, is also low. Stock is printed
// with one decimal.
TEST_F(ProductScreenTest, RowsShowPriceStockAndTheLowStockMark) {
    const struct {
        double stock, limit;
        bool low;
        const char* stockLine;
    } cases[] = {
        {5, 5, true, "Stock: 5.0 Piece"},  // at the limit is low
        {5.5, 5, false, "Stock: 5.5 Piece"},
        {0, 0, true, "Stock: 0.0 Piece"},
        {-1, 0, true, "Stock: -1.0 Piece"},
        {12, 3, false, "Stock: 12.0 Piece"},
    };
    // Ids and names p1 to p5 follow the order of the cases, and those names sort the same way, so
    // row r belongs to cases[r].
    int id = 0;
    for (const auto& c : cases) {
        ++id;
        putProduct(std::to_string(id), "p" + std::to_string(id), c.stock, c.limit, "0401");
    }
    auto* s = open();
    ProductListModel* m = s->listModel();
    ASSERT_EQ(m->rowCount(), static_cast<int>(std::size(cases)));
    for (int r = 0; r < m->rowCount(); ++r) {
        const auto& c = cases[r];
        const QModelIndex i = m->index(r);
        EXPECT_EQ(i.data(ProductListModel::lowStockRole).toBool(), c.low) << r;
        EXPECT_EQ(i.data(ProductListModel::stockLineRole).toString(), c.stockLine) << r;
        // The price line comes from the fixed sale price of 10 that putProduct gives every
        // product.
        EXPECT_EQ(i.data(ProductListModel::priceLineRole).toString(), "Price: ₹10.00") << r;
        EXPECT_EQ(i.data(ProductListModel::hsnLineRole).toString(), "HSN: 0401") << r;
    }
}

TEST_F(ProductScreenTest, ARowsMenuButtonOffersEditAndRemoveForThatRow) {
    putProduct("1", "Atta", 10);
    putProduct("2", "Sugar", 2);
    auto* s = open();
    QListView* view = s->listView();
    // Row 1 is "Sugar", because the list sorts "Atta" first.
    const QRect row = view->visualRect(s->listModel()->index(1));
    ASSERT_TRUE(row.isValid());
    // A click elsewhere on the row opens nothing.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, row.center() - QPoint(row.width() / 4, 0));
    EXPECT_EQ(s->findChild<QMenu*>(), nullptr);

    // The delegate's menuRect gives the part of the row that opens the menu; clicking its centre
    // must create a QMenu under the screen.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, screens::ProductRowDelegate::menuRect(row).center());
    auto* menu = s->findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    QStringList labels;
    for (QAction* a : menu->actions()) labels << a->text();
    EXPECT_EQ(labels, (QStringList{"Edit Product", "Remove Product"}));
    // The first action is "Edit Product", so the dialog opens for row 1 with Sugar's values, and
    // its stock of 2 is shown as "2.0".
    menu->actions().front()->trigger();
    ASSERT_TRUE(waitUntil([&] { return topLayer<ProductFormDialog>() != nullptr; }));
    auto* d = topLayer<ProductFormDialog>();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->nameField()->text(), "Sugar");
    EXPECT_EQ(d->stockField()->text(), "2.0");
}

// Two cases: nobody signed in, and a signed-in user whose company has an empty id.
TEST_F(ProductScreenTest, WithoutUserOrCompanyEachScreenShowsOnlyTheNotice) {
    const struct {
        const char* name;
        bool signedIn;
        std::string companyId;
    } cases[] = {{"nobody signed in", false, "c1"}, {"company without id", true, ""}};
    for (const auto& c : cases) {
        // The user is cleared before every case and signed in again only where the case asks for
        // it.
        identity.user.reset();
        if (c.signedIn) signIn("u1");
        company.id = c.companyId;
        // The product, stock adjustment and ledger screens are each held to the same rule: no app
        // bar, and a body that is a single QLabel carrying the notice.
        for (ui::Screen* s : std::initializer_list<ui::Screen*>{
                 new ProductScreen(*context, company), new screens::StockAdjustmentScreen(*context, company),
                 new screens::StockLedgerScreen(*context, company)}) {
            show(s);
            EXPECT_EQ(s->appBar(), nullptr) << c.name;
            auto* notice = qobject_cast<QLabel*>(s->body());
            ASSERT_NE(notice, nullptr) << c.name;
            EXPECT_EQ(notice->text(), "User या Company उपलब्ध नहीं है।") << c.name;
        }
    }
}

// Each title-bar button is found by its tooltip, must push a screen whose object name is the
// case's class name, and that screen's title must match the tooltip.
TEST_F(ProductScreenTest, TitleBarButtonsOpenTheStockScreensForTheCompany) {
    auto* s = open();
    ASSERT_NE(s->appBar(), nullptr);
    EXPECT_EQ(s->appBar()->title(), "Product Management");
    const struct {
        QString tooltip;
        const char* screen;
    } cases[] = {{"Stock Adjustment", "StockAdjustmentScreen"}, {"Stock Ledger", "StockLedgerScreen"}};
    for (const auto& c : cases) {
        QToolButton* button = nullptr;
        // If several buttons share a tooltip, the last one found is used.
        for (auto* b : s->appBar()->findChildren<QToolButton*>())
            if (b->toolTip() == c.tooltip) button = b;
        ASSERT_NE(button, nullptr) << c.tooltip.toStdString();
        button->click();
        ASSERT_TRUE(waitUntil([&] { return nav->top()->objectName() == c.screen; }));
        EXPECT_EQ(nav->top()->appBar()->title(), c.tooltip);
        // Popping back to the product screen before the next case means each button is pressed
        // from the same starting point.
        nav->pop();
        ASSERT_TRUE(waitUntil([&] { return nav->top() == s; }));
    }
}

// What the dialog stores, or says, for what was typed.
TEST_F(ProductScreenTest, AddDialogStoresWhatWasTypedOrSaysWhy) {
    // Sugar is stored first so that the duplicate-name case has a product to collide with.
    putProduct("1", "Sugar", 10);
    const struct {
        const char* name;
        Typed typed;
        QString message;  // empty: saved
        // The expected stored values; only the cases that save read them.
        double price = 0, stock = 0, limit = 0;
    } cases[] = {
        {"all given", {"  Tea  ", " 0902 ", "120.5", "12", "3"}, "", 120.5, 12, 3},
        {"empty price saves 0", {"Coffee", "", "", "4", "5"}, "", 0, 4, 5},
        {"mistyped price saves 0", {"Salt", "", "abc", "4", "5"}, "", 0, 4, 5},
        {"negative price", {"Rice", "", "-1", "4", "5"}, "कृपया सही संख्या दर्ज करें।"},
        {"negative limit", {"Rice", "", "1", "4", "-5"}, "कृपया सही संख्या दर्ज करें।"},
        {"NaN price", {"Rice", "", "NaN", "4", "5"}, "कृपया सही संख्या दर्ज करें।"},
        {"infinite price", {"Rice", "", "-Infinity", "4", "5"}, "कृपया सही संख्या दर्ज करें।"},
        {"overflowing limit", {"Rice", "", "1", "4", "1e999"}, "कृपया सही संख्या दर्ज करें।"},
        {"empty stock", {"Rice", "", "1", "", "5"}, "Opening Stock गलत है।"},
        {"negative stock", {"Rice", "", "1", "-2", "5"}, "Opening Stock गलत है।"},
        {"infinite stock", {"Rice", "", "1", "inf", "5"}, "Opening Stock गलत है।"},
        {"duplicate name", {" sugar ", "", "1", "1", "5"}, "यह Product पहले से मौजूद है।"},
    };
    auto* s = open();
    for (const auto& c : cases) {
        // The baselines are taken again for every case, because the cases that save add products
        // and sync requests as the loop goes on.
        const size_t productsBefore = productsBox().length();
        const int syncsBefore = syncRequests;
        auto* d = openDialog(s);
        ASSERT_NE(d, nullptr) << c.name;
        // The defaults are checked on every freshly opened dialog, which also shows that nothing
        // typed in an earlier case carries over.
        EXPECT_EQ(d->stockField()->text(), "0");
        EXPECT_EQ(d->lowStockField()->text(), "5");
        type(d, c.typed);
        save(d);
        if (c.message.isEmpty()) {
            // A good save adds exactly one product, closes the dialog, shows the success snack and
            // asks for one sync run, counted by the fixture's replacement request.
            ASSERT_EQ(productsBox().length(), productsBefore + 1) << c.name;
            EXPECT_EQ(topLayer(), nullptr) << c.name;
            EXPECT_EQ(lastSnack(), "Product Added Successfully") << c.name;
            EXPECT_EQ(syncRequests, syncsBefore + 1) << c.name;
            // The stored name is the trimmed one, as are the HSN code (" 0902 " becomes "0902")
            // and the name compared for duplicates (" sugar " collides with "Sugar").
            const std::string name = c.typed.name.trimmed().toStdString();
            bool found = false;
            for (const ProductModel& p : storedProducts()) {
                if (p.name != name) continue;
                found = true;
                EXPECT_EQ(p.hsnCode, c.typed.hsn.trimmed().toStdString()) << c.name;
                EXPECT_EQ(p.salePrice, c.price) << c.name;
                EXPECT_EQ(p.currentStock, c.stock) << c.name;
                // Both the opening and the current stock take the typed stock; the unit is "Piece"
                // whatever was typed, since the dialog has no unit field.
                EXPECT_EQ(p.openingStock, c.stock) << c.name;
                EXPECT_EQ(p.lowStockLimit, c.limit) << c.name;
                EXPECT_EQ(p.unit, "Piece") << c.name;
            }
            EXPECT_TRUE(found) << c.name;
        } else {
            EXPECT_EQ(lastSnack(), c.message) << c.name;
            EXPECT_EQ(productsBox().length(), productsBefore) << c.name;
            // After a refusal the dialog stays open with the typed text intact, leaves its saving
            // state so Save can be pressed again, and asks for no sync run.
            ASSERT_EQ(topLayer<ProductFormDialog>(), d) << c.name << ": the dialog stays open";
            EXPECT_EQ(d->nameField()->text(), c.typed.name) << c.name << ": what was typed stays";
            EXPECT_FALSE(d->isSaving()) << c.name;
            EXPECT_TRUE(d->saveButton()->isEnabled()) << c.name;
            EXPECT_EQ(syncRequests, syncsBefore) << c.name;
            // Cancel closes the refused dialog so the next case opens a fresh one.
            press("Cancel");
            ASSERT_TRUE(waitUntil([&] { return topLayer() == nullptr; }));
        }
    }
    // Across every case, saved or refused, the ledger stays empty: adding a product with an
    // opening stock writes no event.
    EXPECT_TRUE(events().empty()) << "an opening stock writes no ledger event";
}

// A name of only spaces counts as empty. It is refused with an error under the field rather than a
// snack, and nothing is stored.
TEST_F(ProductScreenTest, AnEmptyNameIsRefusedUnderTheField) {
    auto* s = open();
    auto* d = openDialog(s);
    type(d, {"   ", "", "1", "1", "1"});
    save(d);
    EXPECT_EQ(d->nameField()->errorText(), "Product Name जरूरी है");
    EXPECT_EQ(productsBox().length(), 0u);
    EXPECT_EQ(topLayer<ProductFormDialog>(), d);
}

TEST_F(ProductScreenTest, EditingTheStockWritesOneManualAdjustment) {
    const struct {
        const char* name;
        QString stock;
        double expectedStock;
        int events;
    } cases[] = {
        {"lowered", "7", 7, 1},
        {"raised by a fraction", "10.25", 10.25, 1},
        {"unchanged", "10.0", 10, 0},
    };
    for (const auto& c : cases) {
        // Each case clears the ledger and stores Sugar again at 10, so every edit starts from
        // stock 10 with no events.
        await(ledgerBox().clear());
        const ProductModel p = putProduct("1", "Sugar", 10);
        auto* s = open();
        auto* d = openDialog(s, p);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->titleLabel()->text(), "Edit Product");
        // A stored 10 shows as "10.0". Typing "10.0" back in the unchanged case therefore parses
        // to 10 and writes no event.
        EXPECT_EQ(d->stockField()->text(), "10.0") << "numbers show in their shortest form";
        EXPECT_EQ(d->priceField()->text(), "10.0");
        d->nameField()->setText("Sugar Fine");
        d->priceField()->setText("42");
        d->stockField()->setText(c.stock);
        save(d);
        EXPECT_EQ(topLayer(), nullptr) << c.name;
        EXPECT_EQ(lastSnack(), "Product Updated Successfully") << c.name;
        const ProductModel after = stored("1");
        EXPECT_EQ(after.name, "Sugar Fine") << c.name;
        EXPECT_EQ(after.salePrice, 42) << c.name;
        EXPECT_EQ(after.currentStock, c.expectedStock) << c.name;
        const auto written = events();
        ASSERT_EQ(written.size(), static_cast<size_t>(c.events)) << c.name;
        if (c.events) {
            EXPECT_EQ(written[0]["type"].asString(), "manual_adjustment");
            EXPECT_EQ(written[0]["reason"].asString(), "Product Edit - Current Stock updated");
            // The change is the new stock minus the old: 7 - 10 = -3, and 10.25 - 10 = 0.25.
            EXPECT_EQ(written[0]["change"].asNumber(), c.expectedStock - 10) << c.name;
            EXPECT_EQ(written[0]["oldStock"].asNumber(), 10);
        }
    }
}

// The dialog opened at stock 10. A bill then writes to the store behind it, and the dialog must
// not apply a difference worked out from the 10 it saw.
TEST_F(ProductScreenTest, AStockChangedByABillWhileTheDialogWasOpenIsNotOverwritten) {
    const ProductModel p = putProduct("1", "Sugar", 10);
    auto* s = open();
    auto* d = openDialog(s, p);
    ASSERT_NE(d, nullptr);
    // A bill is confirmed on the home screen: 2 are sold, the stock goes to 8.
    nestra::Value::Map line;
    line.set("productId", nestra::Value("1"));
    line.set("qty", nestra::Value(2.0));
    // The bill is for company c1 and user u1, with an empty second list and one line selling 2 of
    // product 1. It takes the stock from 10 to 8 and writes the first ledger event.
    await(context->stock().syncInvoiceStock("c1", "u1", "inv_1", {}, {nestra::Value(line)}));
    ASSERT_EQ(stored("1").currentStock, 8);

    // The user, still seeing 10, sets 7 and changes the price.
    d->priceField()->setText("11");
    d->stockField()->setText("7");
    save(d);
    // The save keeps the edited master data, such as the price of 11, but skips the stock change
    // and reports the current stock of 8 in an error snack.
    EXPECT_EQ(lastSnack(), "Stock इस बीच बदल गया है, इसलिए Stock नहीं बदला गया। Current Stock: 8.0");
    ASSERT_FALSE(ui::SnackBar::recorded().empty());
    EXPECT_EQ(ui::SnackBar::recorded().back().kind, ui::SnackKind::error);
    EXPECT_EQ(stored("1").salePrice, 11) << "the master data is kept";
    EXPECT_EQ(stored("1").currentStock, 8) << "no stale difference applied";
    EXPECT_EQ(events().size(), 1u) << "only the bill's event";
    ASSERT_EQ(topLayer<ProductFormDialog>(), d) << "the dialog stays open";
    // The typed 7 stays in the field, so the user can simply save again.
    EXPECT_EQ(d->stockField()->text(), "7");

    // Told the current stock, the user saves again: now the stock is what they typed.
    save(d);
    EXPECT_EQ(topLayer(), nullptr);
    EXPECT_EQ(stored("1").currentStock, 7);
    const auto written = events();
    ASSERT_EQ(written.size(), 2u);
    int manual = 0;
    // The bill's own event is skipped; exactly one manual adjustment must be present among the
    // events.
    for (const auto& e : written) {
        if (e["type"].asString() != "manual_adjustment") continue;
        ++manual;
        EXPECT_EQ(e["oldStock"].asNumber(), 8);
        EXPECT_EQ(e["change"].asNumber(), -1);
    }
    EXPECT_EQ(manual, 1);
}

TEST_F(ProductScreenTest, TheStockCheckSeesEveryStockWriteQueuedBeforeIt) {
    const ProductModel p = putProduct("1", "Sugar", 10);
    nestra::Value::Map line;
    line.set("productId", nestra::Value("1"));
    line.set("qty", nestra::Value(3.0));
    // The bill is queued first and has not written yet when the edit asks.
    auto bill = context->stock().syncInvoiceStock("c1", "u1", "inv_1", {}, {nestra::Value(line)});
    std::optional<double> refusedAt;
    bool editEnded = false;
    // The lambda captures the locals by reference; they stay alive because the test waits on
    // editEnded before it returns.
    const auto edit = [&]() -> QCoro::Task<void> {
        try {
            co_await context->stock().adjustStockFrom(p, "Product Edit - Current Stock updated", 10, -4);
        } catch (const StockChangedError& e) {
            refusedAt = e.currentStock();
        }
        editEnded = true;
    };
    auto editing = edit();
    await(std::move(bill));
    ASSERT_TRUE(waitUntil([&] { return editEnded; }));
    // The refusal reports 7. The stock stays at the bill's 7 and not 3, and only the bill's event
    // exists.
    EXPECT_EQ(refusedAt, 7) << "a difference worked out from a stale stock must not be applied";
    EXPECT_EQ(stored("1").currentStock, 7);
    EXPECT_EQ(events().size(), 1u);
}

TEST_F(ProductScreenTest, PressingSaveTwiceSavesOnce) {
    const ProductModel p = putProduct("1", "Sugar", 10);
    auto* s = open();
    auto* d = openDialog(s, p);
    d->stockField()->setText("4");
    d->saveButton()->click();
    // While saving, the save and cancel buttons and the stock field are disabled, but the name
    // field stays editable.
    EXPECT_TRUE(d->isSaving());
    EXPECT_FALSE(d->saveButton()->isEnabled());
    EXPECT_FALSE(d->cancelButton()->isEnabled());
    EXPECT_FALSE(d->stockField()->isEnabled());
    EXPECT_TRUE(d->nameField()->isEnabled());
    d->saveButton()->click();
    // A direct call skips the disabled button and must still be ignored while the first save runs.
    d->saveProduct();  // a call that gets past the disabled button
    // The test waits for the write queue to go idle as well as for the snack, so any extra write
    // would already be visible.
    ASSERT_TRUE(waitUntil([&] { return snackCount() == 1 && !context->stock().writeQueue().busy(); }));
    EXPECT_EQ(stored("1").currentStock, 4);
    // One event for the single change from 10 to 4.
    EXPECT_EQ(events().size(), 1u);

    // The same for a new product.
    auto* add = openDialog(s);
    type(add, {"Tea", "", "1", "1", "1"});
    add->saveButton()->click();
    add->saveButton()->click();
    add->saveProduct();
    ASSERT_TRUE(waitUntil([&] { return snackCount() == 2 && !context->stock().writeQueue().busy(); }));
    // Two products, Sugar and Tea, show that the triple save of Tea stored it only once.
    EXPECT_EQ(productsBox().length(), 2u);
    // Exactly two snacks in order, one for each dialog, and no extra snack from the repeated
    // presses.
    EXPECT_EQ(snackTexts(), (std::vector<QString>{"Product Updated Successfully", "Product Added Successfully"}));
}

TEST_F(ProductScreenTest, RemovalAsksFirstAndAppliesOnce) {
    const ProductModel p = putProduct("1", "Sugar", 10);
    putProduct("2", "Tea", 10);
    // The adjustment gives Sugar a ledger event before it is removed; the last check confirms that
    // event survives removal.
    await(context->stock().adjustStock(p, "count", -1));
    auto* s = open();

    // Removal first opens a "Delete Product?" question; cancelling leaves the product active and
    // still listed.
    s->deactivateProduct(p);
    ASSERT_TRUE(waitUntil([&] { return topLayer() != nullptr; }));
    auto* question = topLayer<ui::Dialog>();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->titleLabel()->text(), "Delete Product?");
    press("Cancel");
    ASSERT_TRUE(waitUntil([&] { return topLayer() == nullptr; }));
    EXPECT_TRUE(stored("1").isActive);
    EXPECT_EQ(s->listModel()->rowCount(), 2);

    // Two confirmations of the same removal (a double click through the menu) write once.
    s->deactivateProduct(p);
    s->deactivateProduct(p);
    // Each call opens its own question, so two layers are stacked before any confirmation.
    ASSERT_TRUE(waitUntil([&] { return nav->layers().size() == 2; }));
    ASSERT_EQ(nav->layers().size(), 2u);
    // Delete is pressed on both questions, so the removal is confirmed twice.
    for (auto* layer : nav->layers())
        for (auto* b : layer->findChildren<QPushButton*>())
            if (b->text() == "Delete") b->click();
    // Until every write asked for has run and the list shows the box.
    ASSERT_TRUE(waitUntil([&] {
        return !snackTexts().empty() && !context->stock().writeQueue().busy() && s->listModel()->rowCount() == 1;
    }));
    // A single snack and a single sync request over the whole test show that the second
    // confirmation wrote and asked for nothing. The removal snack lasts 4000 ms.
    EXPECT_EQ(snackTexts(), std::vector<QString>{"Product Removed from List"});
    ASSERT_FALSE(ui::SnackBar::recorded().empty());
    EXPECT_EQ(ui::SnackBar::recorded().back().durationMs, 4000);
    EXPECT_EQ(syncRequests, 1);
    // Removal only marks the product inactive; its record stays in the box, and only Tea remains
    // listed.
    EXPECT_FALSE(stored("1").isActive) << "kept in the box, inactive";
    EXPECT_EQ(listed(s), std::vector<std::string>{"Tea"});
    EXPECT_EQ(events().size(), 1u) << "its ledger history stays";
}

}  // namespace
}  // namespace quorvane::testing
