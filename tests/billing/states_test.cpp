/*
 * Tests the billing screen states against an invoice box that the BillingTest fixture fills: the
 * estimate form, the item dialog with its product picker, and the home list with its row actions.
 * Each state gets a BillingEnvironment whose callbacks read this fixture's `uid`, product service
 * and `syncRequests` counter when they are called. A test can therefore change the user or count
 * sync requests around a state's calls. Messages records a state's message signal in order, and
 * HomeStateTest adds fake confirm, open-form, print and share callbacks that tests set up before
 * acting. Looping tests call TearDown and SetUp on each pass, so every case starts from a fresh
 * box.
 */
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QSignalSpy>
#include <gtest/gtest.h>

#include "billing/billing_fixture.h"
#include "support/gate.h"
#include "services/billing/estimate_form_state.h"
#include "services/billing/home_state.h"
#include "services/billing/item_dialog_state.h"
#include "services/billing/party_summary.h"
#include "services/stock/product_service.h"
#include "util/clock.h"
#include "util/errors.h"
#include "util/json.h"
#include "util/number_text.h"

namespace quorvane {
namespace {

using nestra::Value;
using testing::await;
using testing::productLine;

// Fixed instant that the form test hands to FakeClock; a new form's date and a stored record's
// missing date are both derived from it, so changing this value changes the expected date strings.
constexpr int64_t kNow = 1709627829000000;  // 2024-03-05T14:07:09 local

// Messages a state showed, in order ("!" in front of red ones).
struct Messages {
    // Texts in arrival order; tests compare the whole vector, or only back() when one Messages
    // follows several states.
    std::vector<std::string> shown;
    template <class State>
    void follow(State& state) {
        // The connection has no context object, so it lasts as long as the state; one Messages can
        // follow several states and gathers all their messages into one list, as FormSaveOutcomes
        // does.
        QObject::connect(&state, &State::message, [this](const QString& text, bool error) {
            // The error flag becomes a leading "!", so red and plain messages can be told apart in
            // one string list, e.g. "!Please add at least one item before saving!".
            shown.push_back((error ? "!" : "") + text.toStdString());
        });
    }
};

// Shared by the form tests and HomeStateTest; adds a configurable current user and a sync counter
// to the fixture's invoice and product services.
class BillingStateTest : public testing::BillingTest {
protected:
    // Each call builds a new environment; the lambdas capture this, so they read uid and bump
    // syncRequests at the moment a state calls them, not when the state is built.
    BillingEnvironment env() {
        BillingEnvironment e;
        // The state receives the fixture's service pointer; the fixture keeps ownership.
        e.invoices = service.get();
        // An empty uid reports no logged-in user: a save then fails with "Login user not found",
        // and the home list shows no rows.
        e.currentUid = [this]() -> std::optional<std::string> { return uid; };
        // Forwards the company id and user to the product service so the dialog can offer
        // products.
        e.products = [this](const std::string& companyId, const std::string& user) {
            return productService->getProducts(companyId, user);
        };
        // Counts how often a state asks for a sync; tests compare it with the number of writes
        // that should request one.
        e.requestSync = [this] { ++syncRequests; };
        return e;
    }
    // The current company: its name filters the home list and is the payee name in the UPI link,
    // and its upiId goes into the link's pa parameter.
    static CompanyModel acme() {
        CompanyModel c;
        c.id = "c1";
        c.name = "Acme";
        c.upiId = "shop@upi";
        return c;
    }
    // Matches the userUid of the records tests add; reset() simulates a logged-out user.
    std::optional<std::string> uid = "u1";
    int syncRequests = 0;
};

// --- Estimate form ----------------------------------------------------------------------------

TEST_F(BillingStateTest, FormOpensNewOrFromARecordWithTheReadersFallbacks) {
    // Pins "now" so that a fresh form's date is derived from kNow, formatted day/month/year.
    clock::FakeClock clock(kNow);
    // One stored record numbered "41", so the next free number a new form takes is "42".
    addRecord(R"({"userUid":"u1","invoiceNo":"41"})");
    // A null Value with no target means a brand-new estimate, not an opened record.
    EstimateFormState fresh(env(), acme(), Value(), std::nullopt);
    EXPECT_EQ(fresh.invoiceNo, "42");
    EXPECT_EQ(fresh.date, "05/03/2024");
    // Numeric fields start as money text with two decimals.
    EXPECT_EQ(fresh.discount, "0.00");
    EXPECT_EQ(fresh.documentTitle(), "ESTIMATE");
    EXPECT_EQ(fresh.snapshot().companyName, "Acme");

    // Exercises the reader's fallbacks: no invoiceNo, no date and no receivedAmt; a lower-case
    // type; a padded company name; a non-map "junk" item; qty given as 2.0; and the signature as a
    // list of bytes.
    const Value stored = json::parse(R"({"type":"tax Invoice","customerName":"Alpha","companyName":" Old Name ",
        "items":[{"itemName":"Soap","qty":2.0,"price":"10"},"junk"],"companySignatureBytes":[1,2]})");
    EstimateFormState opened(env(), acme(), stored, std::nullopt);
    // An opened record without a number gets "1001", not the box's next number "42".
    EXPECT_EQ(opened.invoiceNo, "1001");
    EXPECT_EQ(opened.date, "05/03/2024");
    EXPECT_EQ(opened.receivedAmt, "0.00");
    EXPECT_EQ(opened.customerName, "Alpha");
    // The stored type "tax Invoice" is upper-cased for the title.
    EXPECT_EQ(opened.documentTitle(), "TAX INVOICE");
    // The snapshot keeps the record's own company name, trimmed, rather than the current company's
    // "Acme".
    EXPECT_EQ(opened.snapshot().companyName, "Old Name");
    EXPECT_EQ(opened.snapshot().companySignatureBytes, (Value::Bytes{1, 2}));
    // The "junk" entry is dropped, leaving only the Soap line, whose qty 2.0 reads as the integer
    // 2.
    ASSERT_EQ(opened.items().size(), 1u);
    EXPECT_EQ(opened.items()[0].qty, 2);

    // NEW: next number, estimate, the company's current details, the date kept.
    opened.date = "01/01/2024";
    // newInvoice resets the form to what a fresh one shows: no items, the next number, an empty
    // customer, an estimate title, the current company's snapshot without the old signature. The
    // date typed just before is kept.
    opened.newInvoice();
    EXPECT_TRUE(opened.items().empty());
    EXPECT_EQ(opened.invoiceNo, "42");
    EXPECT_EQ(opened.customerName, "");
    EXPECT_EQ(opened.documentTitle(), "ESTIMATE");
    EXPECT_EQ(opened.snapshot().companyName, "Acme");
    EXPECT_EQ(opened.snapshot().companySignatureBytes, std::nullopt);
    EXPECT_EQ(opened.date, "01/01/2024");
}

TEST_F(BillingStateTest, FormTotalsFollowTheFieldsAndLines) {
    EstimateFormState form(env(), acme(), Value(), std::nullopt);
    // Counts changed emissions: the four edits below must emit exactly one each.
    QSignalSpy changes(&form, &EstimateFormState::changed);
    // Fields in order: name, HSN, qty, price, GST percent. A: 2 × 100 = 200 plus 18% GST = 236.
    form.addItem({"A", "", 2, 100, 18});
    // B: 1 × 50 = 50 plus 5% GST = 52.50, so the lines total 288.50 before the discount.
    form.addItem({"B", "", 1, 50, 5});
    form.setDiscount("10");
    form.setReceived("500");
    EXPECT_EQ(changes.count(), 4);
    // 288.50 minus the discount of 10 gives 278.50; the received amount of 500 does not change the
    // grand total.
    EXPECT_EQ(formatMoney(form.totals().grandTotal), "278.50");
    // The link carries the UPI id with "@" percent-encoded as %40, the company name, the grand
    // total and the INR currency.
    EXPECT_EQ(form.upiUrl(), "upi://pay?pa=shop%40upi&pn=Acme&am=278.50&cu=INR");
    // Replaces B with C (1 × 10 at 0%); removing A then leaves C alone at index 0 with a subtotal
    // of 10.00.
    form.updateItem(1, {"C", "", 1, 10, 0});
    form.removeItem(0);
    EXPECT_EQ(formatMoney(form.totals().subTotal), "10.00");
    // An index past the end throws ArgumentError rather than being ignored.
    EXPECT_THROW(form.removeItem(5), ArgumentError);
    // Only index 0 is left after the removal, so index 1 is also out of range.
    EXPECT_THROW(form.updateItem(1, {}), ArgumentError);
}

TEST_F(BillingStateTest, FormSaveOutcomes) {
    EstimateFormState empty(env(), acme(), Value(), std::nullopt);
    Messages m;
    m.follow(empty);
    // An empty form refuses before writing: one red message and no record.
    await(empty.save());
    EXPECT_EQ(m.shown, (std::vector<std::string>{"!Please add at least one item before saving!"}));
    EXPECT_EQ(invoices->length(), 0u);

    // Cleared before building the form; the save is what reads the missing user and fails.
    uid.reset();
    EstimateFormState noUser(env(), acme(), Value(), std::nullopt);
    // The same Messages now also follows this form, which is why only back() is compared below.
    m.follow(noUser);
    noUser.addItem({"A", "", 1, 10, 18});
    await(noUser.save());
    // A failed save shows "Save failed: " followed by the exception text, and writes nothing.
    EXPECT_EQ(m.shown.back(), "!Save failed: Exception: Login user not found. Please login again.");
    EXPECT_EQ(invoices->length(), 0u);

    uid = "u1";
    EstimateFormState form(env(), acme(), Value(), std::nullopt);
    m.follow(form);
    // Counts how often the form asks to be closed; one success should ask once.
    QSignalSpy closes(&form, &EstimateFormState::closeRequested);
    form.addItem({"A", "", 1, 10, 18});
    // A double click on SAVE: the second press does nothing while the first runs.
    auto first = form.save();
    // The flag is set as soon as save() returns its task, before any await, so a second press can
    // see it.
    EXPECT_TRUE(form.isSaving());
    auto second = form.save();
    await(std::move(first));
    await(std::move(second));
    // Only the first press wrote; the second press added no record.
    EXPECT_EQ(invoices->length(), 1u);
    EXPECT_EQ(m.shown.back(), "Invoice saved successfully.");
    // A successful save closes the form once and requests exactly one sync.
    EXPECT_EQ(closes.count(), 1);
    EXPECT_EQ(syncRequests, 1);
}

TEST_F(BillingStateTest, FormSaveLandsOnItsRecordOrNowhereWhileTheBoxChanges) {
    enum Change { OtherRemovedBefore, Removed, Replaced };  // made while the form is open
    const struct {
        Change change;
        const char* shown;  // the form's last message
    } cases[] = {
        {OtherRemovedBefore, "Invoice saved successfully."},
        {Removed, "!Save failed: Exception: यह Invoice हटाया जा चुका है। कुछ नहीं बदला गया।"},
        {Replaced, "!Save failed: Exception: इस Invoice की जगह अब दूसरा Invoice है। कुछ नहीं बदला गया।"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        // Rebuilds the fixture so each case starts from an empty box with the same three records.
        TearDown();
        SetUp();
        addRecord(R"({"userUid":"u1","syncId":"inv_a","invoiceNo":"1"})");
        // The form is bound to the middle record, inv_b, through its position and key.
        const InvoiceRef ref = addRecord(R"({"userUid":"u1","syncId":"inv_b","invoiceNo":"2"})");
        addRecord(R"({"userUid":"u1","syncId":"inv_c","invoiceNo":"3"})");
        // Opened from the stored value at the ref's position, with the ref as the save target.
        EstimateFormState form(env(), acme(), recordAt(ref.position), ref);
        Messages m;
        m.follow(form);
        form.addItem({"A", "", 1, 10, 18});
        switch (c.change) {
        // Removing inv_a moves inv_b to position 0; the save must still find it by its key, not by
        // its old position.
        case OtherRemovedBefore: await(testing::task(invoices->deleteAt(0))); break;
        // inv_b's key no longer exists, so the save must refuse and write nothing.
        case Removed: await(testing::task(invoices->deleteKey(ref.key))); break;
        // The key now holds a record with another syncId; the save refuses instead of overwriting
        // it.
        case Replaced: await(testing::task(invoices->put(ref.key, json::parse(R"({"userUid":"u1","syncId":"inv_x"})")))); break;
        }
        // Snapshot taken after the change and before the save, so only the save's own writes show
        // up as differences.
        const auto before = entries(invoices);
        await(form.save());
        ASSERT_FALSE(m.shown.empty());
        EXPECT_EQ(m.shown.back(), c.shown);
        // Whether it succeeded or refused, the save clears its busy flag.
        EXPECT_FALSE(form.isSaving());  // the button is enabled again
        const auto after = entries(invoices);
        // A save never adds or removes entries, not even when its record is gone.
        ASSERT_EQ(after.size(), before.size());
        for (size_t i = 0; i < after.size(); ++i) {
            SCOPED_TRACE(after[i].first);
            // Only in the first case is inv_b rewritten: its syncId is kept, and its items hold
            // the one line the form added.
            if (c.change == OtherRemovedBefore && after[i].first == ref.key.toString()) {
                EXPECT_EQ(after[i].second["syncId"], Value("inv_b"));
                EXPECT_EQ(after[i].second["items"].asList().size(), 1u);
            } else {
                EXPECT_EQ(after[i], before[i]);  // only the form's own record is written
            }
        }
    }
}

// --- Item dialog ------------------------------------------------------------------------------

ProductModel product(const char* id, const char* name, const char* hsn, double price, double stock) {
    // Fills the id, name, HSN code, sale price and stock; other fields stay default.
    ProductModel p;
    p.id = id;
    p.name = name;
    p.hsnCode = hsn;
    p.salePrice = price;
    p.currentStock = stock;
    return p;
}

TEST(ItemDialog, SubmissionsParseAndRefuseAsTyped) {
    // Each row types the four fields, says whether submit accepts them and whether it also returns
    // problem text, and gives the parsed values for accepted rows.
    const struct {
        const char* name;
        const char* qty;
        const char* price;
        const char* gst;
        bool accepted;
        bool problem;
        int64_t expectQty;
        double expectPrice, expectGst;
    } cases[] = {
        {"Soap", "1", "99.5", "18", true, false, 1, 99.5, 18},
        {" Soap ", "2.5", "10", "abc", true, false, 1, 10, 18},
        {"Soap", "-3", "letters", "5", true, false, -3, 0, 5},
        {"Soap", "0", "10", "", true, false, 0, 10, 18},
        {"   ", "1", "10", "18", false, false, 0, 0, 0},
        {"Soap", "1", "  ", "18", false, false, 0, 0, 0},
        {"Soap", "1", "NaN", "18", false, true, 0, 0, 0},
        {"Soap", "1", "10", "-Infinity", false, true, 0, 0, 0},
        {"Soap", "1", "1e400", "18", false, true, 0, 0, 0},
        {"Soap", "1000000", "10000000", "18", false, true, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.qty) + " × " + c.price + " @ " + c.gst);
        // A new line: no item, no index and an empty product list.
        ItemDialogState d(std::nullopt, std::nullopt, {});
        d.setName(c.name);
        d.quantity = c.qty;
        d.salePrice = c.price;
        d.gstPercent = c.gst;
        const auto s = d.submit();
        EXPECT_EQ(s.accepted, c.accepted);
        EXPECT_EQ(!s.problem.empty(), c.problem) << s.problem;
        // A refused submission carries no line worth checking.
        if (!c.accepted) continue;
        EXPECT_EQ(s.item.itemName, "Soap");
        // With no product chosen and no HSN typed, every accepted line gets "8539".
        EXPECT_EQ(s.item.hsnCode, "8539");
        EXPECT_EQ(s.item.qty, c.expectQty);
        EXPECT_EQ(s.item.price, c.expectPrice);
        EXPECT_EQ(s.item.gstPercent, c.expectGst);
        // Nothing was picked, so the line is not tied to a product.
        EXPECT_EQ(s.item.productId, std::nullopt);
    }
}

TEST(ItemDialog, ProductTiesAndUnties) {
    const std::vector<ProductModel> products{product("A", "Bulb", "853910", 120, 7), product("B", "Fan", "8414", 900, 0)};
    // Without an item or index the dialog is in add mode: it is titled "Add Item" and offers no
    // delete.
    ItemDialogState d(std::nullopt, std::nullopt, products);
    EXPECT_EQ(d.title(), std::string("Add Item"));
    EXPECT_FALSE(d.canDelete());
    // GST typed before choosing a product survives the choice; only the name and price are filled
    // from the product.
    d.gstPercent = "5";
    d.chooseProduct(products[0]);
    EXPECT_EQ(d.name, "Bulb");
    // The sale price 120 is written with one decimal place.
    EXPECT_EQ(d.salePrice, "120.0");
    EXPECT_EQ(d.gstPercent, "5");
    EXPECT_EQ(d.stockLine(), "Current Stock: 7.0 Piece");
    d.setName("Bulb ");  // trimmed, still the product's name
    EXPECT_EQ(d.submit().item.productId, std::optional<std::string>("A"));
    // A name that no longer equals the product's name unties it: the stock line goes blank and
    // submit drops the productId.
    d.setName("Bulbs");
    EXPECT_EQ(d.stockLine(), "");
    EXPECT_EQ(d.submit().item.productId, std::nullopt);

    // Editing a line whose product is no longer listed keeps its id but shows no stock.
    ItemDialogState edit(InvoiceItem{"Old", "1", 3, 2.5, 12, "Z"}, 0, products);
    EXPECT_EQ(edit.title(), std::string("Edit Item"));
    EXPECT_TRUE(edit.canDelete());
    EXPECT_EQ(edit.quantity, "3");
    // The price shows as "2.5" while the GST of 12 shows as "12.0".
    EXPECT_EQ(edit.salePrice, "2.5");
    EXPECT_EQ(edit.gstPercent, "12.0");
    // Product "Z" is not in the list, so there is no stock to show, yet submit keeps the line's
    // id.
    EXPECT_EQ(edit.stockLine(), "");
    EXPECT_EQ(edit.submit().item.productId, std::optional<std::string>("Z"));
    // The question quotes the line's name.
    EXPECT_EQ(edit.deleteQuestion(), "Are you sure you want to delete \"Old\"?");
}

TEST(ProductPicker, FiltersByNameOrHsnCode) {
    const std::vector<ProductModel> products{product("A", "Bulb", "853910", 120, 7), product("B", "Fan", "8414", 900, 0),
                                             product("C", "LED Strip", "9405", 50, 1)};
    // Joins the ids of the matching products in list order, so both membership and order are
    // checked.
    const auto ids = [&](const char* q) {
        std::string out;
        for (const auto& p : ItemDialogState::filterProducts(products, q)) out += p.id;
        return out;
    };
    // An empty query keeps every product in its original order.
    EXPECT_EQ(ids(""), "ABC");
    // The query is trimmed, and "85" matches A's HSN 853910 but neither 8414 nor 9405.
    EXPECT_EQ(ids(" 85 "), "A");
    // Name matching ignores case: "led" finds "LED Strip".
    EXPECT_EQ(ids("led"), "C");
    EXPECT_EQ(ids("xyz"), "");
    EXPECT_EQ(ItemDialogState::productDetail(products[0]), "HSN: 853910  |  Price: ₹120.0  |  Stock: 7.0 Piece");
}

// --- Home screen ------------------------------------------------------------------------------

class HomeStateTest : public BillingStateTest {
protected:
    // Each call builds a new HomeState over the current box, with fake UI callbacks that record
    // what they are asked.
    std::unique_ptr<HomeState> home(CompanyModel company = acme()) {
        HomeUi ui;
        // Records the question's title, waits on holdQuestion when one is set, then answers with
        // answer.
        ui.confirm = [this](Confirmation c) -> QCoro::Task<bool> {
            asked.push_back(c.title.toStdString());
            // Lets a test change the box while a question is still open.
            if (holdQuestion) co_await *holdQuestion;
            co_return answer;
        };
        // Records the invoice value and target the form would open with, without showing a form.
        ui.openForm = [this](Value invoice, std::optional<InvoiceRef> target) -> QCoro::Task<void> {
            opened.emplace_back(std::move(invoice), target);
            co_return;
        };
        // Without withPdf, print and share stay unset, so canPrint is false and the menu has no
        // print or share entries.
        if (withPdf) {
            ui.print = [this](Value record) -> QCoro::Task<void> {
                printed.push_back("print " + record["invoiceNo"].asString());
                // The call is recorded before it throws, so a failed print appears both in printed
                // and as a red message.
                if (pdfFails) throw AppError("printer refused");
                co_return;
            };
            ui.share = [this](Value record) -> QCoro::Task<void> {
                printed.push_back("share " + record["invoiceNo"].asString());
                co_return;
            };
        }
        auto h = std::make_unique<HomeState>(env(), std::move(company), std::move(ui));
        // Every HomeState made here reports into the same messages list.
        messages.follow(*h);
        return h;
    }
    // The record a row shows, bound as its menu binds it.
    static InvoiceRef row(HomeState& h, int r) { return h.rowRef(r).value(); }
    // Reads one role from each row as text, top row first.
    std::vector<std::string> column(HomeState& h, int role) {
        std::vector<std::string> out;
        auto* m = h.transactions();
        for (int r = 0; r < m->rowCount(); ++r) out.push_back(m->data(m->index(r), role).toString().toStdString());
        return out;
    }
    bool answer = true;
    std::optional<testing::Gate> holdQuestion;  // questions wait for it to open
    bool withPdf = false;
    bool pdfFails = false;
    std::vector<std::string> printed;
    std::vector<std::string> asked;
    std::vector<std::pair<Value, std::optional<InvoiceRef>>> opened;
    Messages messages;
};

TEST_F(HomeStateTest, ListShowsTheCompanysLiveRecordsNewestFirst) {
    // Of these records only three are listed: the third belongs to company Other, the fourth is
    // deleted, the sixth belongs to u2, and the seventh is not a map.
    addRecord(R"({"userUid":"u1","companyName":"Acme","customerName":"Alpha","invoiceNo":"1","type":"EST : OPEN","grandTotal":"10.00","date":"01/03/2024"})");
    addRecord(R"({"userUid":"u1","companyName":"","customerName":"","invoiceNo":"2","type":"TAX INVOICE"})");
    addRecord(R"({"userUid":"u1","companyName":"Other","customerName":"Gamma","invoiceNo":"3"})");
    addRecord(R"({"userUid":"u1","companyName":"Acme","customerName":"Deleted","isDeleted":true})");
    // isDeleted is the string "true", not a boolean, and this record is still listed; it has no
    // company name either.
    addRecord(R"({"userUid":"u1","customerName":"  ","isDeleted":"true"})");
    addRecord(R"({"userUid":"u2","companyName":"Acme","customerName":"Other user"})");
    addRecord(R"("not a map")");
    auto h = home();
    // Newest first, so the fifth record heads the list; a blank "  " name is shown as stored,
    // while an empty one becomes "Cash / Walk-in Customer".
    EXPECT_EQ(column(*h, InvoiceListModel::CustomerRole),
              (std::vector<std::string>{"  ", "Cash / Walk-in Customer", "Alpha"}));
    // A number shows as "#" plus invoiceNo, and as a bare "#" when invoiceNo is missing.
    EXPECT_EQ(column(*h, InvoiceListModel::NumberRole), (std::vector<std::string>{"#", "#2", "#1"}));
    // A missing type is shown as "EST : OPEN".
    EXPECT_EQ(column(*h, InvoiceListModel::TypeRole), (std::vector<std::string>{"EST : OPEN", "TAX INVOICE", "EST : OPEN"}));
    // A missing grand total shows as ₹0.00.
    EXPECT_EQ(column(*h, InvoiceListModel::TotalRole), (std::vector<std::string>{"₹0.00", "₹0.00", "₹10.00"}));
    EXPECT_EQ(column(*h, InvoiceListModel::IsTaxInvoiceRole), (std::vector<std::string>{"false", "true", "false"}));

    // The trimmed query matches only #1: the search reads the stored type, not the "EST : OPEN"
    // shown for a record that has none.
    h->setSearchQuery(" EST ");
    EXPECT_EQ(column(*h, InvoiceListModel::NumberRole), (std::vector<std::string>{"#1"}));
    // The search also looks at the stored date.
    h->setSearchQuery("01/03");
    EXPECT_EQ(column(*h, InvoiceListModel::NumberRole), (std::vector<std::string>{"#1"}));
    h->setDetailsTab(1);  // a tab change clears the search
    EXPECT_EQ(h->searchQuery(), "");
    EXPECT_EQ(h->searchHint(), "Search for a party");

    // A company without a name lists every record of the user.
    CompanyModel unnamed = acme();
    unnamed.name = "";
    // The four u1 maps that are not deleted, with no company filter.
    EXPECT_EQ(home(unnamed)->transactions()->rowCount(), 4);
    uid.reset();
    EXPECT_EQ(home()->transactions()->rowCount(), 0);
}

// "élan" and " ÉLAN " find only "ÉLAN Stores" and "elan" finds only "Elan": matching folds case
// beyond ASCII but not accents, and Devanagari matches as a substring.
TEST_F(HomeStateTest, SearchLowerCasesBeyondAscii) {
    addRecord(R"({"userUid":"u1","customerName":"ÉLAN Stores","invoiceNo":"1"})");
    addRecord(R"({"userUid":"u1","customerName":"गणेश","invoiceNo":"2"})");
    addRecord(R"({"userUid":"u1","customerName":"Elan","invoiceNo":"3"})");
    auto h = home();
    const struct {
        const char* query;
        std::vector<std::string> numbers;
    } cases[] = {{"élan", {"#1"}}, {" ÉLAN ", {"#1"}}, {"elan", {"#3"}}, {"गणे", {"#2"}}, {"", {"#3", "#2", "#1"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        h->setSearchQuery(QString::fromUtf8(c.query));
        EXPECT_EQ(column(*h, InvoiceListModel::NumberRole), c.numbers);
    }
}

// The list, its search and the party summary keep what they read of each stored value. After
// every kind of change they give what a fresh read of the box gives.
TEST_F(HomeStateTest, ListSearchAndPartiesAfterEachKindOfChangeAreAFreshRead) {
    addRecord(R"({"userUid":"u1","companyName":"Acme","syncId":"inv_1","customerName":"Alpha","invoiceNo":"1","grandTotal":"10.00","type":"EST : OPEN"})");
    addRecord(R"({"userUid":"u1","companyName":"Acme","syncId":"inv_2","customerName":"Beta","invoiceNo":"2","grandTotal":"5","date":"02/03/2024"})");
    addRecord(R"({"userUid":"u1","companyName":"","syncId":"inv_3","customerName":"alpha ","invoiceNo":"3","grandTotal":"1"})");
    addRecord(R"({"userUid":"u1","companyName":"Acme","syncId":"inv_4","customerName":"Delta","invoiceNo":"4","isDeleted":true})");
    auto h = home();
    // Rewrites one field of the record at a position in place through putAt.
    const auto edit = [&](size_t position, const char* key, Value value) {
        Value::Map m = recordAt(position).asMap();
        m.set(key, std::move(value));
        await(testing::task(invoices->putAt(position, Value(std::move(m)))));
    };
    // Renames the customers at two neighbouring positions with a single putAll, so the box reports
    // both changes in one write.
    const auto rewriteTwo = [&](size_t position, const char* first, const char* second) {
        std::vector<std::pair<nestra::StoreKey, Value>> entries;
        for (const auto& [at, name] : {std::pair{position, first}, std::pair{position + 1, second}}) {
            Value::Map m = recordAt(at).asMap();
            m.set("customerName", Value(name));
            entries.emplace_back(invoices->keyAt(at), Value(std::move(m)));
        }
        await(testing::task(invoices->putAll(std::move(entries))));
    };
    // Queries that hit customer names, a number, a type and a deleted name, plus one that hits
    // nothing.
    const char* queries[] = {"", "a", "gamma", "2", "est", "delta", "zeta"};
    const auto check = [&](const char* change) {
        SCOPED_TRACE(change);
        h->setDetailsTab(0);  // the rebuild the box's change schedules, made now
        for (const char* q : queries) {
            SCOPED_TRACE(q);
            h->setSearchQuery(q);
            // listedInvoices and partySummary read the box from scratch, which is what the kept
            // state must match.
            EXPECT_EQ(h->transactions()->rows(), listedInvoices(*service, "u1", "Acme", q));
            EXPECT_EQ(h->parties(), partySummary(*invoices, "u1", "Acme", q));
        }
    };
    const struct {
        const char* name;
        std::function<void()> change;
    } cases[] = {
        {"a customer renamed", [&] { edit(0, "customerName", Value("Gamma")); }},
        {"a grand total and a type changed", [&] { edit(1, "grandTotal", Value("99.5")); edit(1, "type", Value("TAX INVOICE")); }},
        {"a bill marked deleted", [&] { edit(1, "isDeleted", Value(true)); }},
        {"a deleted bill restored", [&] { edit(3, "isDeleted", Value(false)); }},
        {"a bill moved to another company", [&] { edit(2, "companyName", Value("Other")); }},
        {"a bill given to another user", [&] { edit(3, "userUid", Value("u2")); }},
        {"a bill given another sync id", [&] { edit(0, "syncId", Value("inv_9")); }},
        {"a record that is no longer a map", [&] { await(testing::task(invoices->putAt(2, Value("gone")))); }},
        {"a record removed, the later ones moving up", [&] { await(testing::task(invoices->deleteAt(0))); }},
        {"the same value under a second key", [&] { await(testing::task(invoices->put(nestra::StoreKey(50), recordAt(0)))); }},
        {"a new bill", [&] { addRecord(R"({"userUid":"u1","companyName":"Acme","syncId":"inv_5","customerName":"Alpha","invoiceNo":"5","grandTotal":"2"})"); }},
        {"two neighbouring bills rewritten in one write", [&] { rewriteTwo(2, "Epsilon", "Zeta"); }},
        {"two bills removed in one write",
         [&] { await(testing::task(invoices->deleteAll({invoices->keyAt(0), invoices->keyAt(1)}))); }},
    };
    // The changes build on each other, with no reset between them, so each check runs against the
    // box as all earlier cases left it.
    check("before any change");
    for (const auto& c : cases) {
        c.change();
        check(c.name);
    }
}

TEST_F(HomeStateTest, ListFollowsTheBoxOnceForABurstOfChanges) {
    auto h = home();
    // Counts list rebuilds.
    QSignalSpy resets(h->transactions(), &QAbstractItemModel::modelReset);
    std::vector<nestra::Future<uint32_t>> adds;
    // Three adds are started without awaiting them, so their change events arrive close together.
    for (int i = 0; i < 3; ++i) adds.push_back(invoices->add(json::parse(R"({"userUid":"u1","customerName":"New"})")));
    // Waits up to ten seconds for the first rebuild.
    ASSERT_TRUE(resets.wait(10000));
    // The three changes are folded into a single rebuild that already shows all three rows.
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(h->transactions()->rowCount(), 3);
}

TEST_F(HomeStateTest, MenuOffersConversionOnlyWhereItMeansSomething) {
    // Joins the menu's action values with spaces, ignoring the labels.
    const auto values = [](const char* json, bool pdf = false) {
        std::string out;
        for (const auto& [v, label] : HomeState::menuFor(json::parse(json), pdf)) out += v + " ";
        return out;
    };
    // With printing available, print and share follow edit.
    EXPECT_EQ(values(R"({})", true), "edit print share delete duplicate convert_tax final_confirm cancel_bill ");
    EXPECT_EQ(values(R"({})"), "edit delete duplicate convert_tax final_confirm cancel_bill ");
    // A tax invoice, and also a cancelled bill, are not offered convert_tax.
    EXPECT_EQ(values(R"({"type":"TAX INVOICE"})"), "edit delete duplicate final_confirm cancel_bill ");
    EXPECT_EQ(values(R"({"billingStatus":"cancelled"})"), "edit delete duplicate final_confirm cancel_bill ");
}

TEST_F(HomeStateTest, ActionsAskShowTheirMessagesAndRequestSync) {
    // Stock of A starts at 10; the bill uses 2 of it.
    putProduct("A", "Soap", 10);
    addRecord(R"({"userUid":"u1","companyName":"Acme","invoiceNo":"1","items":[{"productId":"A","qty":2}]})");
    auto h = home();

    // A refused question writes nothing and shows nothing.
    answer = false;
    const auto before = entries(invoices);
    // With answer false the question is asked and refused, and nothing follows it.
    await(h->runAction(row(*h, 0), "final_confirm"));
    EXPECT_EQ(asked, (std::vector<std::string>{"Confirm Final Bill?"}));
    EXPECT_EQ(entries(invoices), before);
    EXPECT_TRUE(messages.shown.empty());

    answer = true;
    await(h->runAction(row(*h, 0), "cancel_bill"));  // never confirmed: refused before asking
    // From here: cancel refused, convert done, final confirm deducts 2, the second confirm
    // refused, cancel returns 2, delete.
    await(h->runAction(row(*h, 0), "convert_tax"));
    await(h->runAction(row(*h, 0), "final_confirm"));
    await(h->runAction(row(*h, 0), "final_confirm"));
    await(h->runAction(row(*h, 0), "cancel_bill"));
    await(h->runAction(row(*h, 0), "delete"));
    EXPECT_EQ(messages.shown, (std::vector<std::string>{
                                  "!यह Bill पहले से Cancel है या Stock लागू नहीं हुआ है।",
                                  "Tax Invoice में Convert हो गया। Stock अभी नहीं कटा है।",
                                  "Final Bill Confirmed. Stock Updated Successfully.",
                                  "!यह Bill पहले से Confirm या Cancel है।",
                                  "Bill Cancelled. Stock Returned Successfully.",
                                  "Invoice deleted. LAN Sync पर दूसरे device से भी हट जाएगा। Stock में कोई बदलाव नहीं हुआ।",
                              }));
    EXPECT_EQ(syncRequests, 3);
    // The 2 deducted on confirm came back on cancel.
    EXPECT_EQ(stockOf("A"), 10);
    EXPECT_EQ(h->transactions()->rowCount(), 0);  // deleted records leave the list
    // The deleted record stays in the box and keeps the cancelled status set before the delete.
    EXPECT_EQ(recordAt(0)["billingStatus"], Value("cancelled"));
    EXPECT_EQ(h->rowRef(3), std::nullopt);  // a row that is not there binds nothing, never a crash
}

TEST_F(HomeStateTest, EditAndDuplicateOpenTheForm) {
    addRecord(R"({"userUid":"u1","syncId":"inv_1","invoiceNo":"4","stockAppliedAt":"x"})");
    auto h = home();
    // Edit opens the stored record bound to its ref; duplicate opens a copy numbered one past "4",
    // with no syncId and no target; createNew opens a null value.
    await(h->runAction(row(*h, 0), "edit"));
    await(h->runAction(row(*h, 0), "duplicate"));
    await(h->createNew());
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[0].first["syncId"], Value("inv_1"));
    EXPECT_EQ(opened[0].second, service->refAt(0));
    EXPECT_EQ(opened[1].first["invoiceNo"], Value("5"));
    EXPECT_TRUE(opened[1].first["syncId"].isNull());
    EXPECT_EQ(opened[1].second, std::nullopt);
    EXPECT_TRUE(opened[2].first.isNull());
    // None of the three writes to the box.
    EXPECT_EQ(invoices->length(), 1u);
}

TEST_F(HomeStateTest, AnActionOnARecordRemovedBeforeTheListRebuiltSaysSoAndReloads) {
    putProduct("A", "Soap", 10);
    addRecord(R"({"userUid":"u1","syncId":"inv_a","invoiceNo":"1","items":[{"productId":"A","qty":1}]})");
    addRecord(R"({"userUid":"u1","syncId":"inv_b","invoiceNo":"2","items":[{"productId":"A","qty":5}]})");
    auto h = home();
    ASSERT_EQ(column(*h, InvoiceListModel::NumberRole), (std::vector<std::string>{"#2", "#1"}));
    // Row 1 is #1, inv_a, the record at position 0 that is removed next.
    const InvoiceRef first = row(*h, 1);
    // Not awaited: the list's rebuild (after the change events) has not run when the action starts.
    auto removal = invoices->deleteAt(0);
    auto addition = invoices->add(json::parse(R"({"userUid":"u1","syncId":"inv_c","invoiceNo":"3"})"));
    // The action must notice inv_a is gone even though the list still shows it.
    await(h->runAction(first, "final_confirm"));
    EXPECT_EQ(messages.shown, (std::vector<std::string>{"!" + std::string(kInvoiceGoneMessage)}));
    // It refuses before asking, so no question is shown and no stock moves.
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(stockOf("A"), 10);
    // The refusal also reloads the list, which now shows the added #3 and drops #1.
    EXPECT_EQ(column(*h, InvoiceListModel::NumberRole), (std::vector<std::string>{"#3", "#2"}));
}

// An action stays on the record its menu was opened on while the list changes under it: while
// the menu is open and while the action's question is open. The list shows Beta, Alpha, Zeta
// (newest first); the menu is opened on Alpha, the second row.
TEST_F(HomeStateTest, RowActionsActOnTheirOwnRecordOrNoneWhileTheListChanges) {
    enum Change { Added, RemovedAbove, RemovedBelow, MarkedDeleted, Replaced, Removed, StateChanged };
    const struct {
        Change change;
        const char* name;
        const char* refusal;  // null: the action goes ahead on Alpha
    } changes[] = {
        {Added, "a record added (Beta's row is now the second)", nullptr},
        {RemovedAbove, "Beta removed (Zeta's row is now the second)", nullptr},
        {RemovedBelow, "Zeta removed (Alpha moves to another position)", nullptr},
        {MarkedDeleted, "Alpha deleted by a peer", kInvoiceGoneMessage},
        {Replaced, "another record under Alpha's key", kInvoiceReplacedMessage},
        {Removed, "Alpha removed", kInvoiceGoneMessage},
        {StateChanged, "Alpha's state changed by a peer", nullptr},  // the action's own refusal below
    };
    const struct {
        const char* action;
        bool asks;
        bool finalBills;         // the records are confirmed bills
        const char* peerState;   // StateChanged: what a peer made of Alpha (null: not tried)
        const char* stateRefusal;
        const char* acted;       // what going ahead on Alpha shows
        double stockAfter;       // of product A (Alpha has 1, Beta 5, Zeta 2)
    } actions[] = {
        {"delete", true, false, nullptr, nullptr, "wrote Alpha", 10},
        {"final_confirm", true, false, R"({"billingStatus":"final","stockApplied":true})", kAlreadyFinalMessage,
         "wrote Alpha", 9},
        {"cancel_bill", true, true, R"({"billingStatus":"cancelled","stockApplied":false})", kNotCancellableMessage,
         "wrote Alpha", 11},
        {"convert_tax", true, false, R"({"type":"TAX INVOICE"})", kAlreadyTaxInvoiceMessage, "wrote Alpha", 10},
        {"duplicate", false, false, nullptr, nullptr, "form Alpha new", 10},
        {"edit", false, false, nullptr, nullptr, "form Alpha bound", 10},
        {"print", false, false, nullptr, nullptr, "print 2", 10},
        {"share", false, false, nullptr, nullptr, "share 2", 10},
    };
    // Builds a JSON record using product A; with final set it is a confirmed bill whose applied
    // items repeat qty as a decimal.
    const auto record = [](const char* name, const char* no, int qty, bool final) {
        std::string json = R"({"userUid":"u1","companyName":"Acme","syncId":"inv_)" + std::string(name) +
                           R"(","customerName":")" + name + R"(","invoiceNo":")" + no +
                           R"(","items":[{"productId":"A","qty":)" + std::to_string(qty) + "}]";
        if (final)
            json += R"(,"billingStatus":"final","stockApplied":true,"stockAppliedItems":[{"productId":"A","qty":)" +
                    std::to_string(qty) + ".0}]";
        return json + "}";
    };
    // Tries every action against every change, first with the menu open and then with the question
    // open.
    for (const auto& a : actions) {
        for (const auto& c : changes) {
            // A peer's state change is tried only for actions whose refusal depends on the
            // record's state.
            if (c.change == StateChanged && !a.peerState) continue;
            for (const bool questionOpen : {false, true}) {
                // Actions that ask no question have no "question open" moment.
                if (questionOpen && !a.asks) continue;
                SCOPED_TRACE(std::string(a.action) + ", " + c.name +
                             (questionOpen ? ", while the question is open" : ", while the menu is open"));
                // A fresh fixture and cleared recorders for each combination; printing is enabled
                // so print and share can run.
                TearDown();
                SetUp();
                asked.clear();
                opened.clear();
                printed.clear();
                messages.shown.clear();
                holdQuestion.reset();
                withPdf = true;
                putProduct("A", "Soap", 10);
                // Added oldest first, so the list shows Beta, Alpha, Zeta.
                const InvoiceRef zeta = addRecord(record("Zeta", "1", 2, a.finalBills));
                const InvoiceRef alpha = addRecord(record("Alpha", "2", 1, a.finalBills));
                const InvoiceRef beta = addRecord(record("Beta", "3", 5, a.finalBills));
                auto h = home();
                ASSERT_EQ(column(*h, InvoiceListModel::CustomerRole), (std::vector<std::string>{"Beta", "Alpha", "Zeta"}));
                // The menu binds Alpha, the second row, before anything changes.
                const InvoiceRef bound = row(*h, 1);

                testing::Entries changed;
                const auto change = [&] {
                    // The spy is created before the change so that a rebuild the change sets off
                    // is not missed.
                    QSignalSpy resets(h->transactions(), &QAbstractItemModel::modelReset);
                    switch (c.change) {
                    case Added: addRecord(record("Gamma", "4", 3, a.finalBills)); break;
                    case RemovedAbove: await(testing::task(invoices->deleteKey(beta.key))); break;
                    case RemovedBelow: await(testing::task(invoices->deleteKey(zeta.key))); break;
                    case MarkedDeleted: {
                        Value::Map m = invoices->get(alpha.key).asMap();
                        m.set("isDeleted", Value(true));
                        await(testing::task(invoices->put(alpha.key, Value(std::move(m)))));
                        break;
                    }
                    case Replaced:
                        await(testing::task(invoices->put(alpha.key, json::parse(record("Other", "9", 4, a.finalBills)))));
                        break;
                    case Removed: await(testing::task(invoices->deleteKey(alpha.key))); break;
                    case StateChanged: {
                        Value::Map m = invoices->get(alpha.key).asMap();
                        const Value peer = json::parse(a.peerState);
                        for (const auto& [k, v] : peer.asMap()) m.set(k, v);
                        await(testing::task(invoices->put(alpha.key, Value(std::move(m)))));
                        break;
                    }
                    }
                    // Waits only when the rebuild has not already happened during the change.
                    if (resets.isEmpty()) {
                        EXPECT_TRUE(resets.wait(10000));  // the list was rebuilt
                    }
                    // The state right after the change is the baseline; the change's own writes
                    // are not counted as the action's.
                    changed = entries(invoices);
                };
                if (questionOpen) {
                    // The action stops at its question until the gate opens; asked having one
                    // entry shows it reached that point before the change.
                    holdQuestion.emplace();
                    auto running = h->runAction(bound, a.action);
                    ASSERT_EQ(asked.size(), 1u);
                    change();
                    holdQuestion->open();
                    await(std::move(running));
                } else {
                    change();
                    await(h->runAction(bound, a.action));
                }

                // What the action touched: records written since the change, forms opened, PDFs.
                std::string touched;
                // Every entry that is new or differs from the baseline counts as a write by the
                // action, named after its customer.
                for (const auto& [key, value] : entries(invoices)) {
                    const auto before = std::find_if(changed.begin(), changed.end(), [&](const auto& e) { return e.first == key; });
                    if (before == changed.end() || before->second != value)
                        touched += "wrote " + value["customerName"].asString();
                }
                // A form opened with no target counts as "new", one bound to Alpha's key as
                // "bound", any other as "other".
                for (const auto& [map, target] : opened)
                    touched += "form " + map["customerName"].asString() +
                               (!target ? " new" : target->key == alpha.key ? " bound" : " other");
                for (const auto& p : printed) touched += p;

                // For a peer's state change the refusal is the action's own; for other changes it
                // is the change's.
                const char* refusal = c.change == StateChanged ? a.stateRefusal : c.refusal;
                if (refusal) {
                    // A refusal touches nothing, shows only its red message, has asked a question
                    // only if it was already open, and leaves stock at 10.
                    EXPECT_EQ(touched, "");
                    EXPECT_EQ(messages.shown, (std::vector<std::string>{"!" + std::string(refusal)}));
                    EXPECT_EQ(asked.size(), questionOpen ? 1u : 0u);
                    EXPECT_EQ(stockOf("A"), 10);
                } else {
                    EXPECT_EQ(touched, a.acted);
                    for (const auto& m : messages.shown) EXPECT_NE(m.rfind('!', 0), 0u) << m;
                    // final_confirm deducts Alpha's 1, giving 9; cancel_bill on confirmed bills
                    // returns 1 to stock that setup never deducted, giving 11.
                    EXPECT_EQ(stockOf("A"), a.stockAfter);
                }
            }
        }
    }
}

TEST_F(HomeStateTest, ADoubleClickOnFinalConfirmDeductsOnce) {
    putProduct("A", "Soap", 10);
    addRecord(R"({"userUid":"u1","invoiceNo":"1","items":[{"productId":"A","qty":4}]})");
    auto h = home();
    auto first = h->runAction(row(*h, 0), "final_confirm");
    // The row is marked busy while its first action runs.
    EXPECT_TRUE(h->transactions()->data(h->transactions()->index(0), InvoiceListModel::BusyRole).toBool());
    // The second press is made while the first is still running.
    auto second = h->runAction(row(*h, 0), "final_confirm");
    await(std::move(first));
    await(std::move(second));
    // 10 − 4 = 6: the stock moves once, with one ledger entry and one question.
    EXPECT_EQ(stockOf("A"), 6);
    EXPECT_EQ(ledger->length(), 1u);
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_FALSE(h->transactions()->data(h->transactions()->index(0), InvoiceListModel::BusyRole).toBool());
}

TEST_F(HomeStateTest, PrintAndShareHandTheRecordOnAndReportFailures) {
    addRecord(R"({"userUid":"u1","invoiceNo":"9"})");
    // A temporary home with no print service offers neither print nor share.
    EXPECT_FALSE(home()->canPrint());  // no printing service: no print or share action
    withPdf = true;
    auto h = home();
    ASSERT_TRUE(h->canPrint());
    // The ref overload of menuFor lists print second, right after edit.
    EXPECT_EQ(h->menuFor(row(*h, 0)).at(1).first, "print");
    await(h->runAction(row(*h, 0), "print"));
    await(h->runAction(row(*h, 0), "share"));
    pdfFails = true;
    // A failing print shows "Print Error: " followed by the error text.
    await(h->runAction(row(*h, 0), "print"));
    EXPECT_EQ(printed, (std::vector<std::string>{"print 9", "share 9", "print 9"}));
    EXPECT_EQ(messages.shown, (std::vector<std::string>{"!Print Error: printer refused"}));
    // Printing and sharing write nothing to the box.
    EXPECT_EQ(invoices->length(), 1u);
}

TEST_F(HomeStateTest, PartiesFollowTheSearch) {
    addRecord(R"({"userUid":"u1","companyName":"Acme","customerName":"Alpha","grandTotal":"1.50"})");
    addRecord(R"({"userUid":"u1","companyName":"Acme","customerName":"Morpheus","grandTotal":"2"})");
    addRecord(R"({"userUid":"u1","companyName":"Acme","customerName":"Beta","grandTotal":"2"})");
    auto h = home();
    h->setDetailsTab(1);
    // "PH" matches "Alpha" and "Morpheus" regardless of case; each entry gives the party name, its
    // bill count and its total.
    h->setSearchQuery("PH");
    EXPECT_EQ(h->parties(), (std::vector<PartyEntry>{{"Alpha", 1, 1.5}, {"Morpheus", 1, 2}}));
}

}  // namespace
}  // namespace quorvane
