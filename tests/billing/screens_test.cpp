/*
 * Drives HomeScreen and EstimateFormScreen inside a Navigator on a shown window, using the invoice
 * store from the BillingTest fixture. Buttons are clicked and text typed through QTest. Saves and
 * arriving records finish asynchronously, so tests wait on model resets, Navigator route changes
 * or state messages with QSignalSpy. Snack bar messages are recorded, and log lines are captured
 * by swapping the log sink. This lets each test read back what the user was shown.
 * RecordingPrinting stands in for the printing service so shared PDF bytes can be inspected.
 */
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
#include "platform/printing.h"
#include "screens/estimate_form_screen.h"
#include "screens/home_screen.h"
#include "ui/elided_label.h"
#include "ui/modal.h"
#include "ui/navigator.h"
#include "ui/snack_bar.h"
#include "util/log.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QToolButton>

namespace quorvane {
namespace {

using nestra::Value;
using testing::await;

// Each test gets a 1000×700 window laid out around a Navigator. The window is shown so that
// isVisible checks and focus work.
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
        // Recorded snack messages are cleared so each test sees only its own.
        ui::SnackBar::clearRecorded();
    }
    void TearDown() override {
        // The window owns the navigator and every screen pushed on it, so they are destroyed
        // before the base fixture tears down the store they use.
        window.reset();
        BillingTest::TearDown();
    }
    // Points the screens at the fixture's invoice service and fixes the current user to "u1", the
    // userUid of the records the tests add.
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
    // Processes events while polling, for up to 10 seconds; returns false on timeout.
    static bool waitUntil(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 10000); }
    std::unique_ptr<QWidget> window;
    ui::Navigator* nav = nullptr;
};

TEST_F(BillingScreenTest, HomeScreenListsSwitchesViewsAndSavesANewEstimateThroughTheForm) {
    // Invoice number 7 already exists, so the new form proposes 8.
    addRecord(R"({"userUid":"u1","companyName":"Acme","customerName":"Alpha","invoiceNo":"7","grandTotal":"5.00"})");
    auto* home = new screens::HomeScreen(env(), acme(), {});
    nav->setInitialScreen(home);
    EXPECT_EQ(home->transactionView()->model()->rowCount(), 1);
    EXPECT_TRUE(home->transactionView()->isVisible());

    home->tabButton(1)->click();
    EXPECT_EQ(home->searchField()->placeholderText(), "Search for a party");
    EXPECT_TRUE(home->partyView()->isVisible());
    EXPECT_EQ(home->partyView()->model()->rowCount(), 1);
    // "zz" matches no party, so the list hides and a no-results text shows instead.
    QTest::keyClicks(home->searchField(), "zz");
    EXPECT_FALSE(home->partyView()->isVisible());  // "No party details found." instead
    home->tabButton(0)->click();
    EXPECT_EQ(home->searchField()->text(), "");

    home->createButton()->click();
    auto* form = nav->topAs<screens::EstimateFormScreen>();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->state().invoiceNo, "8");
    // The discount of 36 exactly cancels the 18 % GST on 2 × 100, leaving a grand total of 200.
    form->state().addItem({"Soap", "", 2, 100, 18});
    form->discountField()->clear();
    QTest::keyClicks(form->discountField(), "36");
    EXPECT_EQ(form->state().totals().grandTotal, 200);
    EXPECT_EQ(form->table()->rowCount(), 1);

    // The spy is created before the click so a reset emitted during the save is not missed.
    QSignalSpy resets(home->transactionView()->model(), &QAbstractItemModel::modelReset);
    form->saveButton()->click();
    EXPECT_FALSE(form->saveButton()->isEnabled());  // while the save runs
    ASSERT_TRUE(resets.wait(10000));
    QSignalSpy routes(nav, &ui::Navigator::routesChanged);
    // The navigator may already have popped back to home by the time the list resets; only wait
    // for a route change if it has not.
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
    // Adds a record and waits for the list to reset, unless the reset was already delivered while
    // the record was added.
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
    // Beta now sits in the row the menu was opened on. Alpha must still be the one deleted.
    ASSERT_EQ(list->index(0, 0).data(InvoiceListModel::CustomerRole).toString(), "Beta");
    QAction* del = nullptr;
    // The action is found by its data tag rather than its label text.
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
    // Only Alpha's stored record is marked deleted. The list keeps two rows: Beta and Gamma.
    for (size_t i = 0; i < invoices->length(); ++i) {
        SCOPED_TRACE(recordAt(i)["customerName"].asString());
        EXPECT_EQ(recordAt(i)["isDeleted"] == Value(true), invoices->keyAt(i) == alpha.key);
    }
    EXPECT_EQ(list->rowCount(), 2);
}

TEST_F(BillingScreenTest, FormShowsARefusedSaveInRedAndStaysOpen) {
    // A cancelled record's save is refused with kCancelledEditMessage. The form must stay on top,
    // show the refusal as an error and re-enable its save button.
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

// Names as users type them ("&", "<b>") show as typed, never read as a keyboard mnemonic or as
// markup: in the app bar, the company switcher and the form's labels.
TEST_F(BillingScreenTest, UserTextsShowAsTyped) {
    // The name holds "&" and HTML tags. Each must appear literally wherever the name is shown.
    CompanyModel sanitary = acme();
    sanitary.name = "Sanitary & <b>General</b>";
    CompanyModel other;
    other.id = "c2";
    other.name = "R&D Traders";
    screens::HomeScreen::Links links;
    links.companies = [&](std::string_view) { return std::vector<CompanyModel>{sanitary, other}; };
    auto* home = new screens::HomeScreen(env(), sanitary, links);
    nav->setInitialScreen(home);
    auto* name = home->findChild<ui::ElidedLabel*>("companyName");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->visibleLines(), QStringList{"Sanitary & <b>General</b>"});

    home->showCompanySelector();
    ASSERT_EQ(nav->layers().size(), 1u);
    QStringList shown;
    // Each company row is read as its visible text plus whether it holds a child named "check".
    // Only the current company should be checked.
    for (auto* row : nav->layers()[0]->findChildren<QWidget*>("companyRow")) {
        auto* rowName = row->findChild<ui::ElidedLabel*>();
        ASSERT_NE(rowName, nullptr);
        const bool checked = std::any_of(row->children().begin(), row->children().end(), [](QObject* o) {
            auto* w = qobject_cast<QWidget*>(o);
            return w && w->accessibleName() == "check";
        });
        shown << rowName->visibleLines().join("|") + (checked ? " (checked)" : "");
    }
    EXPECT_EQ(shown, (QStringList{"Sanitary & <b>General</b> (checked)", "R&D Traders"}));
    nav->layers()[0]->close();

    home->createButton()->click();
    auto* form = nav->topAs<screens::EstimateFormScreen>();
    ASSERT_NE(form, nullptr);
    int labelsWithTheName = 0;
    for (auto* label : form->findChildren<QLabel*>()) {
        if (!label->text().contains("Sanitary & <b>General</b>")) continue;
        ++labelsWithTheName;
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
    // Every label showing the name must use plain text, and exactly two labels show it.
    EXPECT_EQ(labelsWithTheName, 2) << "the header and \"For ...\"";
}

// "Bill To" shows its three lines (name, address, mobile) whole.
TEST_F(BillingScreenTest, BillToShowsItsThreeLines) {
    nav->setInitialScreen(new screens::EstimateFormScreen(env(), acme(), Value(), std::nullopt));
    auto* customer = nav->top()->findChild<QPlainTextEdit*>("customerField");
    ASSERT_NE(customer, nullptr);
    // Three lines, one in Devanagari. A vertical scroll range of 0 means all of them fit.
    customer->setPlainText("Ramesh Kumar\nशॉप 4, MG Road, Pune\n9876543210");
    QApplication::processEvents();
    EXPECT_EQ(customer->verticalScrollBar()->maximum(), 0) << "a line of Bill To is cut";
}

// The product picker: its search field has the focus when it opens, a search icon in front and,
// while there is a query, a button that clears it; a long name is cut, never scrolled sideways.
TEST_F(BillingScreenTest, ProductPickerFocusesItsSearchAndCutsLongNames) {
    BillingEnvironment e = env();
    ProductModel longName;
    longName.id = "p1";
    // The name is lengthened with 60 more characters so it is far wider than the list.
    longName.name = "Havells Crabtree Athena 16A 1-Way Modular Switch With Indicator, White, Box Of Twenty " +
                    std::string(60, 'X');
    longName.hsnCode = "8536";
    e.products = [&](const std::string&, const std::string&) { return std::vector<ProductModel>{longName}; };
    auto* form = new screens::EstimateFormScreen(e, acme(), Value(), std::nullopt);
    nav->setInitialScreen(form);
    form->openItemDialog(std::nullopt);
    // The dialog and picker open asynchronously, so the test waits for their widgets to exist
    // before clicking.
    ASSERT_TRUE(waitUntil([&] { return window->findChild<QPushButton*>("selectProduct") != nullptr; }));
    window->findChild<QPushButton*>("selectProduct")->click();
    QLineEdit* search = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (search = window->findChild<QLineEdit*>("productSearch")) && search->isVisible(); }));
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), search);
    EXPECT_EQ(search->actions().size(), 2) << "the search icon and the clear button";

    // The clear action stays hidden while the query is empty and appears once text is typed.
    auto* clear = search->findChild<QAction*>("clearSearch");
    ASSERT_NE(clear, nullptr);
    EXPECT_FALSE(clear->isVisible());
    QTest::keyClicks(search, "havells");
    EXPECT_TRUE(clear->isVisible());
    EXPECT_EQ(clear->toolTip(), "Clear search");
    clear->trigger();
    EXPECT_EQ(search->text(), "");

    auto* list = window->findChild<QListView*>("productList");
    ASSERT_NE(list, nullptr);
    QApplication::processEvents();
    EXPECT_EQ(list->model()->rowCount(), 1);
    // A horizontal scroll range of 0, with the row inside the viewport, means the name is cut, not
    // scrolled.
    EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0) << "the list scrolls sideways";
    EXPECT_LE(list->visualRect(list->model()->index(0, 0)).right(), list->viewport()->width());
}

// Stored logo or signature bytes that are no image show a red broken image, and say so.
TEST_F(BillingScreenTest, LogoAndSignatureBytesThatAreNoImageShowARedBrokenImage) {
    std::vector<std::string> lines;
    // The sink is set before the screen is built because the image errors are logged during
    // construction.
    log::setSink([&](std::string_view line) { lines.emplace_back(line); });
    nestra::Value::Map record = json::parse(R"({"userUid":"u1","customerName":"Alpha","items":[]})").asMap();
    record.set("companyLogoBytes", Value(Value::Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}));
    record.set("companySignatureBytes", Value(Value::Bytes{1, 2, 3}));
    nav->setInitialScreen(new screens::EstimateFormScreen(env(), acme(), Value(std::move(record)), std::nullopt));
    // The sink captures lines by reference, so it is removed before lines goes out of scope.
    log::setSink({});
    for (const auto& [name, logged] : {std::pair{"companyLogo", "Logo Image.memory error: "},
                                       std::pair{"companySignature", "Signature Image.memory error: "}}) {
        SCOPED_TRACE(name);
        auto* area = nav->top()->findChild<QLabel*>(name);
        ASSERT_NE(area, nullptr);
        const QImage shown = area->pixmap().toImage();
        // Counts strongly red, mostly opaque pixels. More than 20 means the red broken image was
        // drawn.
        int red = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                if (shown.pixelColor(x, y).alpha() > 128 && shown.pixelColor(x, y).red() > 150 &&
                    shown.pixelColor(x, y).green() < 100)
                    ++red;
        EXPECT_GT(red, 20) << "no red broken image";
        // rfind(…, 0) == 0 checks that a line starts with the expected prefix.
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(logged, 0) == 0; }));
    }
}

// Printing and sharing look up the record's company among the user's; a list that cannot be read
// is logged and the home screen's company stands in.
class RecordingPrinting : public platform::PrintingService {
public:
    // Records the bytes for an A4 page instead of laying out a print job.
    QCoro::Task<void> layoutPdf(QWidget*, QString, QPageSize, std::function<QByteArray(const QPageSize&)> bytesFor) override {
        printed = bytesFor(QPageSize(QPageSize::A4));
        co_return;
    }
    // Keeps the shared PDF bytes for the test to inspect.
    QCoro::Task<void> sharePdf(QWidget*, QByteArray bytes, QString) override {
        shared = bytes;
        co_return;
    }
    QByteArray printed, shared;
};

TEST_F(BillingScreenTest, AnUnreadableCompanyListIsLoggedAsACompanyLookupError) {
    addRecord(R"({"userUid":"u1","companyName":"Acme","customerName":"Alpha","invoiceNo":"7","items":[]})");
    std::vector<std::string> lines;
    log::setSink([&](std::string_view line) { lines.emplace_back(line); });
    RecordingPrinting printing;
    screens::HomeScreen::Links links;
    links.printing = &printing;
    // Every company lookup throws, so the share must fall back to the home screen's company.
    links.companies = [](std::string_view) -> std::vector<CompanyModel> {
        throw std::runtime_error("NestraError: Box not found. Did you forget to call Nestra.openBox()?");
    };
    auto* home = new screens::HomeScreen(env(), acme(), links);
    nav->setInitialScreen(home);
    // await runs the share to completion before the captured output is checked.
    await(home->state().runAction(*home->state().rowRef(0), "share"));
    // Removes the sink before lines is read and destroyed, since the sink captures lines by
    // reference.
    log::setSink({});
    EXPECT_TRUE(printing.shared.startsWith("%PDF")) << "the PDF is made with the home screen's company";
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Company lookup error: NestraError: Box not found. Did you forget to call Nestra.openBox()?"),
              lines.end());
}

}  // namespace
}  // namespace quorvane
