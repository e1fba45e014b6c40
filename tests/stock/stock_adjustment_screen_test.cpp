// The stock adjustment screen: field checks, one adjustment per save with its ledger event, the
// form kept as it was when the stock service refuses, and the stored stock always on the card.
#include "products_fixture.h"

#include "screens/stock_adjustment_screen.h"
#include "ui/app_bar.h"

#include <QComboBox>
#include <QLabel>

namespace quorvane::testing {
namespace {

using screens::StockAdjustmentScreen;

// Adds helpers for opening the stock adjustment screen, choosing a product by its name, and
// saving.
class StockAdjustmentTest : public ProductScreensTest {
protected:
    StockAdjustmentScreen* open() { return show(new StockAdjustmentScreen(*context, company)); }

    // Scans the screen's own product list and selects each entry with that name, so if names
    // repeat the last one wins; an unknown name selects nothing.
    void select(StockAdjustmentScreen* s, const std::string& name) {
        for (size_t i = 0; i < s->products().size(); ++i)
            if (s->products()[i].name == name) s->selectProduct(static_cast<int>(i));
    }
    // Presses "Update Stock" and waits until the save ended.
    void save(StockAdjustmentScreen* s) {
        s->saveButton()->click();
        // The wait ends once the screen is no longer saving, which also covers saves that field
        // checks refuse at once.
        ASSERT_TRUE(waitUntil([&] { return !s->isSaving(); }));
    }
};

// Each case either fails a field check, shown under the product, quantity or reason field, or
// reaches the stock service, which answers with a snack. Only the success snack means an
// adjustment was stored.
TEST_F(StockAdjustmentTest, EachInputGivesItsMessageOrItsStoredAdjustment) {
    const struct {
        const char* name;
        const char* product;  // null: none chosen
        bool add;
        QString quantity, reason;
        QString fieldError;  // under a field
        QString snack;       // from the stock service
        double stockAfter;
    } cases[] = {
        {"adding a fraction", "Sugar", true, "2.5", "  Opening Correction ", "", "Stock Updated Successfully", 12.5},
        {"removing all", "Sugar", false, "10", "Damage", "", "Stock Updated Successfully", 0},
        {"removing more than there is", "Tea", false, "3", "Missing", "", "Stock उपलब्ध नहीं है। Current Stock: 2.0", 2},
        {"zero", "Sugar", true, "0", "x", "सही Quantity दर्ज करें", "", 10},
        {"negative", "Sugar", true, "-4", "x", "सही Quantity दर्ज करें", "", 10},
        {"not a number", "Sugar", true, "4kg", "x", "सही Quantity दर्ज करें", "", 10},
        {"NaN", "Sugar", true, "NaN", "x", "सही Quantity दर्ज करें", "", 10},
        {"overflowing", "Sugar", true, "1e400", "x", "सही Quantity दर्ज करें", "", 10},
        {"blank reason", "Sugar", true, "1", "   ", "कारण लिखना जरूरी है", "", 10},
        {"no product", nullptr, true, "1", "x", "Product चुनें", "", 10},
    };
    for (const auto& c : cases) {
        // Every case starts fresh: an empty ledger, Sugar at 10, Tea at 2, a new screen, and no
        // recorded snacks, so lastSnack belongs to this case alone.
        await(ledgerBox().clear());
        putProduct("1", "Sugar", 10);
        putProduct("2", "Tea", 2);
        auto* s = open();
        ui::SnackBar::clearRecorded();
        if (c.product) select(s, c.product);
        (c.add ? s->addButton() : s->removeButton())->click();
        s->quantityField()->setText(c.quantity);
        s->reasonField()->setText(c.reason);
        save(s);
        // Tea is product 2. Every other case checks product 1, including the case with no product
        // chosen, where Sugar must stay at 10.
        const std::string id = c.product && std::string(c.product) == "Tea" ? "2" : "1";
        EXPECT_EQ(stored(id).currentStock, c.stockAfter) << c.name;
        // The three error texts are joined, so a case passes only when its one expected error
        // appears and the other fields show none.
        const QString shownError = s->productField()->errorText() + s->quantityField()->errorText() +
                                   s->reasonField()->errorText();
        EXPECT_EQ(shownError, c.fieldError) << c.name;
        EXPECT_EQ(lastSnack(), c.snack) << c.name;
        const bool saved = c.snack == "Stock Updated Successfully";
        ASSERT_EQ(events().size(), saved ? 1u : 0u) << c.name;
        EXPECT_EQ(syncRequests, saved ? 1 : 0) << c.name;
        // The counter is reset for each case, because the fixture sets it to zero only once.
        syncRequests = 0;
        if (saved) {
            const nestra::Value e = events()[0];
            EXPECT_EQ(e["type"].asString(), "manual_adjustment");
            EXPECT_EQ(e["reason"].asString(), c.reason.trimmed().toStdString()) << c.name;
            // The change is the stock after minus 10: 12.5 - 10 = 2.5 for adding, and 0 - 10 = -10
            // for removing all.
            EXPECT_EQ(e["change"].asNumber(), c.stockAfter - 10) << c.name;
            ASSERT_FALSE(ui::SnackBar::recorded().empty()) << c.name;
            EXPECT_EQ(ui::SnackBar::recorded().back().kind, ui::SnackKind::success);
            // The form starts over.
            EXPECT_FALSE(s->selectedProduct()) << c.name;
            EXPECT_EQ(s->productField()->currentIndex(), -1) << c.name;
            EXPECT_TRUE(s->quantityField()->text().isEmpty()) << c.name;
            EXPECT_TRUE(s->reasonField()->text().isEmpty()) << c.name;
            EXPECT_TRUE(s->isAdding()) << c.name;
            EXPECT_TRUE(s->addButton()->isChecked()) << c.name;
        } else {
            // The form stays as it was.
            EXPECT_EQ(s->selectedProduct().has_value(), c.product != nullptr) << c.name;
            EXPECT_EQ(s->quantityField()->text(), c.quantity) << c.name;
            EXPECT_EQ(s->reasonField()->text(), c.reason) << c.name;
            EXPECT_EQ(s->isAdding(), c.add) << c.name;
            if (!c.snack.isEmpty()) {
                ASSERT_FALSE(ui::SnackBar::recorded().empty()) << c.name;
                EXPECT_EQ(ui::SnackBar::recorded().back().kind, ui::SnackKind::error);
            }
        }
        // Whatever the outcome, Save is enabled again afterwards.
        EXPECT_TRUE(s->saveButton()->isEnabled()) << c.name;
    }
}

TEST_F(StockAdjustmentTest, ACompanyWithoutProductsCannotSave) {
    // The only product belongs to c2, so company c1 has nothing to adjust: the combo is empty,
    // Save is disabled, the hint shows and the stock card is hidden.
    putProduct("9", "Elsewhere", 1, 5, "", "c2");
    auto* s = open();
    EXPECT_EQ(s->appBar()->title(), "Stock Adjustment");
    EXPECT_EQ(s->productField()->comboBox()->count(), 0);
    EXPECT_FALSE(s->saveButton()->isEnabled());
    ASSERT_TRUE(s->noProductsHint()->isVisibleTo(s));
    EXPECT_EQ(s->noProductsHint()->text(), "पहले Product Management में Product जोड़ें।");
    EXPECT_FALSE(s->currentStockCard()->isVisibleTo(s));

    // A product added meanwhile makes the form usable.
    putProduct("1", "Sugar", 3);
    // A product stored while the screen is open enables Save and hides the hint, with no need to
    // reopen the screen.
    ASSERT_TRUE(waitUntil([&] { return s->saveButton()->isEnabled(); }));
    EXPECT_FALSE(s->noProductsHint()->isVisibleTo(s));
}

TEST_F(StockAdjustmentTest, TheCardShowsTheStoredStockAsItChanges) {
    const ProductModel sugar = putProduct("1", "Sugar", 10);
    auto* s = open();
    select(s, "Sugar");
    ASSERT_TRUE(s->currentStockCard()->isVisibleTo(s));
    EXPECT_EQ(s->currentStockText()->text(), "10.0 Piece");

    // A change merged from a paired device shows at once, and the arithmetic starts from it.
    await(context->stock().adjustStock(sugar, "merged", -4));
    ASSERT_TRUE(waitUntil([&] { return s->currentStockText()->text() == "6.0 Piece"; }));
    EXPECT_EQ(s->productField()->currentText(), "Sugar");
    s->removeButton()->click();
    s->quantityField()->setText("1");
    s->reasonField()->setText("Damage");
    save(s);
    // Removing 1 gives 5, which shows the arithmetic started from the refreshed 6 and not the 10
    // first shown.
    EXPECT_EQ(stored("1").currentStock, 5);
    EXPECT_EQ(lastSnack(), "Stock Updated Successfully");
}

TEST_F(StockAdjustmentTest, PressingUpdateTwiceAdjustsOnce) {
    putProduct("1", "Sugar", 10);
    auto* s = open();
    select(s, "Sugar");
    s->quantityField()->setText("1");
    s->reasonField()->setText("Found");
    s->saveButton()->click();
    // While saving, the button is disabled and one of its visible child labels reads "Saving...".
    EXPECT_TRUE(s->isSaving());
    EXPECT_FALSE(s->saveButton()->isEnabled());
    QStringList labels;
    for (auto* l : s->saveButton()->findChildren<QLabel*>())
        if (l->isVisibleTo(s->saveButton())) labels << l->text();
    EXPECT_TRUE(labels.contains("Saving...")) << labels.join('|').toStdString();
    // A second click and a direct call during the save are both ignored, leaving a single
    // adjustment from 10 to 11 and one event.
    s->saveButton()->click();
    s->saveAdjustment();
    ASSERT_TRUE(waitUntil([&] { return !s->isSaving() && !context->stock().writeQueue().busy(); }));
    EXPECT_EQ(stored("1").currentStock, 11);
    EXPECT_EQ(events().size(), 1u);
}

}  // namespace
}  // namespace quorvane::testing
