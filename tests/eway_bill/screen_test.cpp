// The e-way bill screen driven as a user would: access, checks, goods, generation against a
// loopback backend, fill-in from invoices and companies, and drafts.
#include "screens/eway_bill_screen.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

#include <gtest/gtest.h>

#include "admin/eway_bill_access_service.h"
#include "eway_bill/eway_fixture.h"
#include "eway_bill/raw_server.h"
#include "shell/shell_fixture.h"
#include "ui/app_bar.h"
#include "ui/modal.h"
#include "ui/widgets.h"
#include "util/clock.h"
#include "util/date_time.h"
#include "util/json.h"

namespace quorvane {
namespace {

using eway::Field;
using nestra::Value;
using screens::EwayBillScreen;
using testing::RawServer;

constexpr const char* kComplete = "E-Way Bill complete";

// Fixture on top of ShellTest that connects an EwayBillScreen to a loopback RawServer, to the
// access service over the shell's documents, and to sources and drafts over the shell's store. The
// token callback reads the `token` member at call time, so a test can change or reset it after
// open() and before generating.
class EwayBillScreenTest : public testing::ShellTest {
protected:
    // Order matters: ShellTest::SetUp must run first because sources and drafts are built over
    // *store. The last three steps point the client at the loopback server, sign user1 in and turn
    // the switch on, so a plain open() lands on the screen with access.
    void SetUp() override {
        ShellTest::SetUp();
        sources = std::make_unique<eway::EwayBillSources>(*store);
        drafts = std::make_unique<eway::EwayBillDraftService>(*store);
        useEndpoint(server.url());
        signIn("user1");
        setSwitch(true);
    }

    // Replacing api destroys the previous client. Any screen that was opened with it must already
    // be off the navigator, which is why the failure cases reset the navigator before calling
    // this.
    void useEndpoint(const QString& endpoint) { api = std::make_unique<eway::EwayBillApiService>(endpoint, 5000); }
    // Writes the settings document read by the access service. open() waits for the screen's
    // access check, so the switch must be set before open() for it to count.
    void setSwitch(bool on) {
        Value::Map doc;
        doc.set("ewayBillEnabled", on);
        documents.documents[EwayBillAccessService::kSettingsPath] = doc;
    }

    // The screen above another, created on 5 March 2025 at 15:00.
    EwayBillScreen* open() {
        // Micros for 15:00 on that day: 15 × 3600 × 1,000,000 = 54,000,000,000. That exceeds a
        // 32-bit int, hence the int64_t operand. The fake clock is a local, so it only governs
        // what the screen reads while it is built and while open() waits. This is how the date box
        // starts at 5 March 2025.
        clock::FakeClock clock(localDateMicros(2025, 3, 5) + int64_t{15} * 3600 * 1'000'000);
        // A plain screen goes underneath so the e-way screen sits above something. That lets the
        // no-access Back button pop to a different top.
        nav->setInitialScreen(new ui::Screen());
        // The callback counts each fetch in tokenFetches, which the check tests expect to stay 0.
        // It captures `this`, so it returns whatever `token` holds when generation asks for it.
        auto* screen = new EwayBillScreen({identity, access, *sources, *drafts, *api, [this]() -> QCoro::Task<std::optional<QString>> {
                                               ++tokenFetches;
                                               // A copy named as such: g++ 12 moves from a member named in co_return.
                                               const std::optional<QString> copy = token;
                                               co_return copy;
                                           }});
        nav->push(screen);
        // EXPECT rather than ASSERT, because gtest's fatal assertions only compile in functions
        // returning void and this one returns the screen.
        EXPECT_TRUE(waitUntil([&] { return !screen->isCheckingAccess(); }));
        return screen;
    }

    // Types the golden intra-state form and adds its two goods lines through the entry fields.
    void fillIntraState(EwayBillScreen* screen) {
        const eway::EwayBillForm golden = testing::intraStateForm();
        // Sets every form field in Field enum order from the golden form's parallel fields array,
        // index i standing for Field i.
        for (size_t i = 0; i < eway::kFieldCount; ++i) screen->field(static_cast<Field>(i))->setText(QString::fromStdString(golden.fields[i]));
        // Each goods line goes through the same entry fields and is then appended with
        // addCurrentItem. The golden form's two lines give items().size() == 2, as the generation
        // test checks.
        for (const auto& item : golden.items) {
            screen->field(Field::itemName)->setText(QString::fromStdString(item.itemName));
            screen->field(Field::hsn)->setText(QString::fromStdString(item.hsn));
            screen->field(Field::quantity)->setText(QString::fromStdString(item.qty));
            screen->field(Field::unit)->setText(QString::fromStdString(item.unit));
            screen->field(Field::taxableValue)->setText(QString::fromStdString(item.price));
            screen->field(Field::gstRate)->setText(QString::fromStdString(item.gstPercent));
            screen->addCurrentItem();
        }
    }

    // Generation on success stays running until the result dialog is closed, so waiting only for
    // !isGenerating() would time out. The wait also ends as soon as any layer (the dialog)
    // appears.
    void generate(EwayBillScreen* screen) {
        QPushButton* button = screen->button("Generate E-Way Bill");
        ASSERT_NE(button, nullptr) << "no \"Generate E-Way Bill\" button";
        button->click();
        ASSERT_TRUE(waitUntil([&] { return !screen->isGenerating() || !nav->layers().empty(); }));
    }

    // Whether the screen shows an enabled button of that label, saying which it lacks otherwise.
    static ::testing::AssertionResult enabledButton(EwayBillScreen* screen, const QString& label) {
        const QPushButton* button = screen->button(label);
        if (button == nullptr) return ::testing::AssertionFailure() << "no \"" << label.toStdString() << "\" button";
        if (!button->isEnabled()) return ::testing::AssertionFailure() << "\"" << label.toStdString() << "\" is disabled";
        return ::testing::AssertionSuccess();
    }

    // Collects the non-empty inline errors in Field enum order, which is the order the empty-form
    // test's expected list follows.
    std::vector<QString> fieldErrors(EwayBillScreen* screen) {
        std::vector<QString> out;
        for (size_t i = 0; i < eway::kFieldCount; ++i)
            if (auto e = screen->field(static_cast<Field>(i))->errorText(); !e.isEmpty()) out.push_back(e);
        return out;
    }

    // Awaits the store write so the invoice is in invoicesBox before the screen is opened. Box
    // position is what selectSavedInvoice's "0" and "1" refer to in the tests below.
    void addInvoice(const char* json) { await(store->box("invoicesBox").add(json::parse(json))); }

    RawServer server;
    // Built from the shell's identity and documents, so signIn and setSwitch change what its next
    // access check sees.
    EwayBillAccessService access{identity, documents};
    std::unique_ptr<eway::EwayBillSources> sources;
    std::unique_ptr<eway::EwayBillDraftService> drafts;
    std::unique_ptr<eway::EwayBillApiService> api;
    // Reset by the "no token" case, and restored to this value at the start of each failure case.
    std::optional<QString> token = QStringLiteral("id-token-1");
    int tokenFetches = 0;
};

// With the switch off the screen still shows its title, but hasAccess() is false. Its Back button
// takes the screen off the top.
TEST_F(EwayBillScreenTest, SwitchedOffShowsTheNoAccessPage) {
    setSwitch(false);
    auto* screen = open();
    EXPECT_FALSE(screen->hasAccess());
    EXPECT_EQ(screen->appBar()->title(), "E-Way Bill Generation");
    QPushButton* back = screen->button("Back");
    ASSERT_NE(back, nullptr);
    back->click();
    EXPECT_TRUE(waitUntil([&] { return nav->top() != screen; }));
}

// Generating an empty form marks each required field inline, 16 in all, with no snack bar and no
// request. HSN is missing from the list, so an empty HSN is not flagged.
TEST_F(EwayBillScreenTest, EmptyFormShowsTheFieldMessagesAndNoSnackBar) {
    auto* screen = open();
    ASSERT_TRUE(screen->hasAccess());
    generate(screen);
    EXPECT_EQ(fieldErrors(screen),
              (std::vector<QString>{"Document No. required hai", "Company Name required hai", "Supplier Address required hai",
                                    "Supplier State required hai", "Supplier PIN Code required hai", "Party Name required hai",
                                    "Party Address required hai", "Party State required hai", "Party PIN Code required hai",
                                    "Item Name required hai", "Quantity required hai", "Unit required hai",
                                    "Taxable Value required hai", "GST Rate % required hai", "Vehicle No. required hai",
                                    "Approx. Distance (KM) required hai"}));
    EXPECT_TRUE(snackTexts().empty());
    EXPECT_TRUE(server.requests.isEmpty());
}

TEST_F(EwayBillScreenTest, GenerationSendsTheGoldenRequestAndShowsTheResult) {
    // The reply nests the bill number and validity under "data". The dialog shows both, and its
    // "Valid Upto" label is built from validUpto.
    server.response = RawServer::reply(200, "application/json",
                                       R"({"success":true,"data":{"ewayBillNo":"331000123456","validUpto":"06/03/2025"}})");
    auto* screen = open();
    fillIntraState(screen);
    EXPECT_EQ(screen->items().size(), 2u);
    // Each addCurrentItem shows this snack, so after the second item it is still the last one.
    EXPECT_EQ(lastSnack(), "Item E-Way Bill list me add ho gaya.");

    QPushButton* generateButton = screen->button("Generate E-Way Bill");
    ASSERT_NE(generateButton, nullptr);
    generateButton->click();
    // While a run is in flight the same button is relabelled "Generating...". Both the extra click
    // and the direct generateEwayBill() call must start nothing, which the single recorded request
    // proves.
    QPushButton* running = screen->button("Generating...");
    ASSERT_NE(running, nullptr);
    running->click();  // a second press while it runs starts nothing
    screen->generateEwayBill();
    ASSERT_TRUE(waitUntil([&] { return !nav->layers().empty(); }));
    ASSERT_EQ(server.requests.size(), 1);
    // The body must equal the golden file byte for byte, so any change in field order or number
    // formatting in the payload fails here.
    EXPECT_EQ(server.requests[0].body.toStdString(), testing::golden("intra_state.json"));
    EXPECT_EQ(server.requests[0].header("Authorization"), "Bearer id-token-1");
    EXPECT_NE(logIndex("E-Way Bill payload prepared for secure backend. Items: 2"), -1);
    // No log line may contain the bearer token, although it is sent in the Authorization header.
    for (const auto& line : logLines) EXPECT_EQ(line.find("id-token-1"), std::string::npos) << line;

    auto* dialog = nav->layers().back();
    const QLabel* number = dialog->findChild<QLabel*>("ewayBillNumber");
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(number->text(), "331000123456");
    std::vector<QString> texts;
    for (auto* label : dialog->findChildren<QLabel*>()) texts.push_back(label->text());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "E-Way Bill generated successfully."), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Valid Upto: 06/03/2025"), texts.end());
    // This reply carries no date field, and no "Date: " label is shown.
    EXPECT_TRUE(std::none_of(texts.begin(), texts.end(), [](const QString& t) { return t.startsWith("Date: "); }));
    // The generate button stays unavailable while the result dialog is open; closing it ends the
    // run and brings the enabled button back.
    EXPECT_TRUE(screen->isGenerating());  // until the dialog is closed
    for (auto* b : dialog->findChildren<QPushButton*>())
        if (b->text() == "Close") b->click();
    EXPECT_TRUE(waitUntil([&] { return !screen->isGenerating(); }));
    EXPECT_TRUE(enabledButton(screen, "Generate E-Way Bill"));
}

TEST_F(EwayBillScreenTest, FailuresEndInOrangeSnackBarsAndTheButtonComesBack) {
    struct Case {
        const char* what;
        QString endpoint;
        std::function<void()> arrange;  // once the form is filled
        QString message;
    };
    // Each case ends in a warning snack and an enabled button. An empty endpoint gives
    // kNotConnectedMessage, a missing token gives the login text, and a 200 reply with status 0
    // surfaces the backend's own message. Clearing the user after the form is filled gives the
    // sign-in text.
    const Case cases[] = {
        {"shipped configuration", "", [] {}, eway::kNotConnectedMessage},
        {"no token", server.url(), [&] { token.reset(); }, "Authentication token nahi mila. Please login again."},
        {"backend refuses", server.url(),
         [&] { server.response = RawServer::reply(200, "application/json", R"({"status":0,"message":"Invalid GSTIN"})"); },
         "Invalid GSTIN"},
        {"signed out", server.url(), [&] { identity.user.reset(); }, "Please login karke E-Way Bill generate karein."},
    };
    for (const auto& c : cases) {
        nav->setInitialScreen(new ui::Screen());  // the screen of the last case goes before its client
        useEndpoint(c.endpoint);
        // Earlier cases reset the token or sign the user out, so both are restored before each
        // open().
        token = QStringLiteral("id-token-1");
        signIn("user1");
        auto* screen = open();
        fillIntraState(screen);
        // Cleared after filling so the item-added snacks do not count as the case's last snack.
        ui::SnackBar::clearRecorded();
        c.arrange();
        generate(screen);
        EXPECT_EQ(lastSnack(), c.message) << c.what;
        EXPECT_EQ(lastSnackKind(), ui::SnackKind::warning) << c.what;
        EXPECT_TRUE(enabledButton(screen, "Generate E-Way Bill")) << c.what;
    }
}

// Checks that fail before any network step. tokenFetches is never reset between cases, so 0 after
// both shows that neither case asked for a token, and the server saw no request at all.
TEST_F(EwayBillScreenTest, GenerationChecksShowSnackBarsAndSendNothing) {
    struct Case {
        const char* what;
        std::function<void(EwayBillScreen*)> change;
        QString message;
    };
    const Case cases[] = {
        {"no goods", [](auto* s) { while (!s->items().empty()) s->removeItem(0); },
         "E-Way Bill generate karne ke liye kam se kam 1 item required hai."},
        {"state in another script", [](auto* s) { s->field(Field::partyState)->setText("तमिलनाडु"); },
         "Party State \"तमिलनाडु\" kisi GST state code se match nahi hua. State ka poora naam (jaise Maharashtra) ya "
         "2-digit state code (jaise 27) likhein."},
    };
    for (const auto& c : cases) {
        auto* screen = open();
        fillIntraState(screen);
        c.change(screen);
        ui::SnackBar::clearRecorded();
        generate(screen);
        EXPECT_EQ(lastSnack(), c.message) << c.what;
        EXPECT_EQ(tokenFetches, 0) << c.what;
    }
    EXPECT_TRUE(server.requests.isEmpty());
}

TEST_F(EwayBillScreenTest, DocumentDateComesFromThePickerWithinItsRange) {
    auto* screen = open();
    // The default document date is the fake clock's day from open().
    EXPECT_EQ(screen->documentDate().date(), QDate(2025, 3, 5));
    auto* dateBox = screen->findChild<QPushButton*>("documentDate");
    ASSERT_NE(dateBox, nullptr);
    auto pick = [&](QDate date, const QString& button) {
        dateBox->click();
        ASSERT_TRUE(waitUntil([&] { return !nav->layers().empty(); }));
        auto* calendar = nav->layers().back()->findChild<QCalendarWidget*>("calendar");
        ASSERT_NE(calendar, nullptr);
        // The picker allows 1 January 2000 to 1 January 2100. The invoice test relies on the lower
        // bound to reject 31/12/1999.
        EXPECT_EQ(calendar->minimumDate(), QDate(2000, 1, 1));
        EXPECT_EQ(calendar->maximumDate(), QDate(2100, 1, 1));
        calendar->setSelectedDate(date);
        for (auto* b : nav->layers().back()->findChildren<QPushButton*>())
            if (b->text() == button) b->click();
        ASSERT_TRUE(waitUntil([&] { return nav->layers().empty(); }));
    };
    // Cancelling the sheet leaves the date as it was, even though the calendar selection had
    // changed.
    ASSERT_NO_FATAL_FAILURE(pick(QDate(2026, 1, 7), "CANCEL"));
    EXPECT_EQ(screen->documentDate().date(), QDate(2025, 3, 5));
    ASSERT_NO_FATAL_FAILURE(pick(QDate(2026, 1, 7), "OK"));
    // Waited for rather than checked at once, since the new date may be applied after the sheet
    // closes.
    EXPECT_TRUE(waitUntil([&] { return screen->documentDate().date() == QDate(2026, 1, 7); }));
    // The box shows day-month-year with dashes, while the payload's docDate uses slashes: 7
    // January 2026 becomes 07-01-2026 on screen and 07/01/2026 in the request. Filling the fields
    // afterwards does not change the date.
    EXPECT_EQ(dateBox->text(), "Document Date\n07-01-2026");
    fillIntraState(screen);
    EXPECT_EQ(eway::buildPayload(screen->form()).get("docDate").asString(), "07/01/2026");
}

TEST_F(EwayBillScreenTest, SummaryFollowsTheStateCodes) {
    auto* screen = open();
    fillIntraState(screen);
    // The invoice value is the taxable value plus GST, so ₹200.15 + ₹36.01 = ₹236.16. An
    // intra-state form splits the GST into CGST and SGST rows, six rows in all.
    EXPECT_EQ(screen->summaryRows(), (std::vector<std::pair<QString, QString>>{{"Total Taxable Value", "₹200.15"},
                                                                                {"Total GST", "₹36.01"},
                                                                                {"CGST", "₹18.00"},
                                                                                {"SGST", "₹18.00"},
                                                                                {"GST Type", "Intra-State"},
                                                                                {"Total Invoice Value", "₹236.16"}}));
    // A party state different from the supplier's turns the form inter-state: a single IGST row
    // carries the whole ₹36.01 and there are five rows.
    screen->field(Field::partyState)->setText("Karnataka");
    const auto rows = screen->summaryRows();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[2], (std::pair<QString, QString>{"IGST", "₹36.01"}));
    EXPECT_EQ(rows[3], (std::pair<QString, QString>{"GST Type", "Inter-State"}));
    // With no goods lines left the summary has no rows at all.
    screen->removeItem(0);
    screen->removeItem(0);
    EXPECT_TRUE(screen->summaryRows().empty());
}

TEST_F(EwayBillScreenTest, FillsFromCompaniesPartiesAndASavedInvoice) {
    storeCompanies("user1", {[] {
                                  CompanyModel c = company("c1", "Shree Traders");
                                  c.gstin = "33AAAAA0000A1Z5";
                                  c.address = "12 Mount Road";
                                  c.state = "Tamil Nadu";
                                  return c;
                              }(),
                              company("c2", "Second Co")});
    addInvoice(R"({"userUid":"user1","invoiceNo":"42","date":"05/13/2025","customerName":"Mehta Agencies",
        "items":[{"itemName":"Rice","hsnCode":"1006","qty":"abc","price":150.0,"gstPercent":5.0}]})");
    addInvoice(R"({"userUid":"user1","invoiceNo":"43","date":"2024-12-01","customerName":"mehta agencies ",
        "items":[{"itemName":"Oil","qty":3,"price":99.5}]})");
    auto* screen = open();
    // The first stored company is selected on open and fills the supplier name and state.
    EXPECT_EQ(screen->field(Field::supplierName)->text(), "Shree Traders");
    EXPECT_EQ(screen->field(Field::supplierState)->text(), "Tamil Nadu");
    EXPECT_EQ(screen->selectedCompany(), 0);
    // "Mehta Agencies" and "mehta agencies " collapse into the one entry "mehta agencies", so
    // party names are listed trimmed and lower-cased without duplicates.
    EXPECT_EQ(screen->parties(), (std::vector<std::string>{"mehta agencies"}));
    ASSERT_EQ(screen->savedInvoices().size(), 2u);

    screen->selectCompany(1);
    EXPECT_EQ(screen->field(Field::supplierName)->text(), "Second Co");
    // The second company has no state, so selecting it empties the supplier state rather than
    // keeping the first company's.
    EXPECT_EQ(screen->field(Field::supplierState)->text(), "");

    ui::SnackBar::clearRecorded();
    // Index "1" is the second invoice added. Its ISO date is read as is. Its missing HSN and unit
    // come through empty, the numeric qty 3 becomes "3", and the missing gstPercent becomes "0".
    screen->selectSavedInvoice(QStringLiteral("1"));  // 43, ISO date
    EXPECT_EQ(screen->documentDate().date(), QDate(2024, 12, 1));
    EXPECT_EQ(screen->items(), (std::vector{testing::item("Oil", "", "3", "", "99.5", "0")}));
    EXPECT_EQ(snackTexts(), (std::vector<QString>{"Saved invoice details E-Way Bill me auto-fill ho gaye."}));

    // "05/13/2025" is read day first, so month 13 of 2025 rolls over into month 1 of 2026, giving
    // 5 January 2026.
    screen->selectSavedInvoice(QStringLiteral("0"));  // 42: month 13 is January of the next year
    EXPECT_EQ(screen->documentDate().date(), QDate(2026, 1, 5));
    const QPushButton* dateBox = screen->findChild<QPushButton*>("documentDate");
    ASSERT_NE(dateBox, nullptr);
    EXPECT_EQ(dateBox->text(), "Document Date\n05-01-2026");
    EXPECT_EQ(screen->field(Field::documentNo)->text(), "42");
    EXPECT_EQ(screen->field(Field::partyName)->text(), "Mehta Agencies");
    // A quantity that is not a number is kept as typed, not turned into 0.
    EXPECT_EQ(screen->field(Field::quantity)->text(), "abc");
    EXPECT_EQ(lastSnack(), "Saved invoice details E-Way Bill me auto-fill ho gaye.");

    screen->selectExistingParty(QStringLiteral("mehta agencies"));
    EXPECT_EQ(screen->field(Field::partyName)->text(), "mehta agencies");

    // The invoice's quantity "abc" is not sent as 0: generation names the line.
    for (const auto& [f, text] : std::vector<std::pair<Field, QString>>{
             {Field::supplierAddress, "x"}, {Field::supplierState, "33"}, {Field::supplierPin, "600001"},
             {Field::partyAddress, "y"}, {Field::partyState, "Tamil Nadu"}, {Field::partyPin, "600002"},
             {Field::quantity, "1"}, {Field::unit, "KG"}, {Field::vehicleNo, "TN01AB1234"}, {Field::distance, "5"}})
        screen->field(f)->setText(text);
    generate(screen);
    EXPECT_EQ(lastSnack(), "Item 1 (Rice): Quantity valid hona chahiye");
    EXPECT_TRUE(server.requests.isEmpty());
}

// The date that goes out is the one the date box shows: a rolled-over invoice date, or, when the
// invoice's date does not read, only one that the user picked.
TEST_F(EwayBillScreenTest, TheDocumentDateSentIsAlwaysOneTheUserSaw) {
    // This reply has the bill number at the top level, not under "data", and still counts as a
    // success that opens the dialog.
    server.response = RawServer::reply(200, "application/json", R"({"success":true,"ewayBillNo":"1"})");
    // 31 February 2025 rolls over like month 13 above: February 2025 has 28 days, so day 31 is 3
    // March 2025.
    addInvoice(R"({"userUid":"user1","invoiceNo":"7","date":"31/02/2025","customerName":"Mehta Agencies",
        "items":[{"itemName":"Rice","hsnCode":"1006","qty":2,"unit":"KG","price":150.0,"gstPercent":5.0}]})");
    // 31 December 1999 falls before the picker's minimum of 1 January 2000, so this date is not
    // taken.
    addInvoice(R"({"userUid":"user1","invoiceNo":"8","date":"31/12/1999","customerName":"Mehta Agencies",
        "items":[{"itemName":"Rice","hsnCode":"1006","qty":2,"unit":"KG","price":150.0,"gstPercent":5.0}]})");
    auto* screen = open();
    fillIntraState(screen);
    auto* dateBox = screen->findChild<QPushButton*>("documentDate");
    ASSERT_NE(dateBox, nullptr);
    // Returns the docDate of the newest request. When nothing new was sent it returns the last
    // snack instead, so a failed comparison shows why. It closes the dialog and waits for the run
    // to end so the next generate can start.
    auto sentDate = [&]() -> std::string {
        const qsizetype before = server.requests.size();
        generate(screen);
        if (!waitUntil([&] { return server.requests.size() > before && !nav->layers().empty(); }))
            return "nothing sent: " + lastSnack().toStdString();
        for (auto* b : nav->layers().back()->findChildren<QPushButton*>())
            if (b->text() == "Close") b->click();
        EXPECT_TRUE(waitUntil([&] { return !screen->isGenerating(); }));
        return json::parse(server.requests.back().body.toStdString())["docDate"].asString();
    };

    ui::SnackBar::clearRecorded();
    screen->selectSavedInvoice(QStringLiteral("0"));  // 31/02/2025, first in the box
    EXPECT_EQ(dateBox->text(), "Document Date\n03-03-2025");
    EXPECT_EQ(snackTexts(), (std::vector<QString>{"Saved invoice details E-Way Bill me auto-fill ho gaye."}));
    EXPECT_EQ(sentDate(), "03/03/2025");

    ui::SnackBar::clearRecorded();
    screen->selectSavedInvoice(QStringLiteral("1"));  // 31/12/1999: before the range
    // The out-of-range invoice leaves the previous date (3 March 2025) in place. The box adds a
    // line quoting the rejected date and asking for a pick.
    EXPECT_EQ(screen->documentDate().date(), QDate(2025, 3, 3));
    EXPECT_EQ(snackTexts(), (std::vector<QString>{"Saved invoice details E-Way Bill me auto-fill ho gaye."}));
    EXPECT_EQ(dateBox->text(),
              "Document Date\n03-03-2025\nInvoice date \"31/12/1999\" nahi li gayi. Date chunein.");
    const qsizetype sent = server.requests.size();
    // While that warning stands, generation refuses with a snack and sends nothing, even though a
    // valid date is displayed.
    generate(screen);
    EXPECT_EQ(lastSnack(), "Invoice ki date \"31/12/1999\" sahi date nahi hai. E-Way Bill generate karne se pehle "
                           "Document Date chunein.");
    EXPECT_EQ(server.requests.size(), sent);

    dateBox->click();
    ASSERT_TRUE(waitUntil([&] { return !nav->layers().empty(); }));
    auto* calendar = nav->layers().back()->findChild<QCalendarWidget*>("calendar");
    ASSERT_NE(calendar, nullptr);
    // Picking any date through the sheet clears the refusal, and that picked date is the one sent.
    calendar->setSelectedDate(QDate(2025, 3, 4));
    for (auto* b : nav->layers().back()->findChildren<QPushButton*>())
        if (b->text() == "OK") b->click();
    ASSERT_TRUE(waitUntil([&] { return dateBox->text() == "Document Date\n04-03-2025"; }));
    EXPECT_EQ(sentDate(), "04/03/2025");
}

// A field can hold an unpaired surrogate half (a QString can): the request carries it escaped,
// and a draft, which the store keeps as UTF-8, keeps U+FFFD in its place.
TEST_F(EwayBillScreenTest, AnUnpairedSurrogateInAFieldIsSentEscaped) {
    server.response = RawServer::reply(200, "application/json", R"({"success":true,"ewayBillNo":"1"})");
    auto* screen = open();
    fillIntraState(screen);
    // QChar(0xD800) on its own is a high surrogate with no low half, which a QString can hold.
    screen->field(Field::partyName)->setText("Ravi " + QString(QChar(0xD800)) + " Stores");
    generate(screen);
    ASSERT_TRUE(waitUntil([&] { return server.requests.size() == 1; }));
    EXPECT_NE(server.requests[0].body.indexOf(R"("toTrdName":"Ravi \ud800 Stores")"), -1) << server.requests[0].body.toStdString();

    testing::runTask(screen->saveDraft());
    const Value draft = store->box("ewayBillDrafts_user1").getAt(0);
    // EF BF BD is the UTF-8 encoding of U+FFFD, which stands in for the lone half once the draft
    // is stored as UTF-8.
    EXPECT_EQ(draft["partyName"].asString(), "Ravi \xEF\xBF\xBD Stores");
}

TEST_F(EwayBillScreenTest, DraftsSaveListLoadAndDeleteInTheUsersBox) {
    auto* screen = open();
    fillIntraState(screen);
    // Two drafts: the first with an empty document number, the second with "INV-2".
    for (int i = 0; i < 2; ++i) {
        screen->field(Field::documentNo)->setText(i == 0 ? "" : "INV-2");
        testing::runTask(screen->saveDraft());
    }
    EXPECT_EQ(lastSnack(), "E-Way Bill draft successfully save ho gaya.");
    // Drafts go to a box named after the signed-in user's id.
    EXPECT_EQ(store->box("ewayBillDrafts_user1").length(), 2u);

    auto sheetList = [&]() -> QListView* {
        if (!waitUntil([&] { return !nav->layers().empty(); })) return nullptr;
        return nav->layers().back()->findChild<QListView*>("draftList");
    };
    screen->openSavedDrafts();
    QListView* list = sheetList();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->model()->rowCount(), 2);
    // A draft with no document number is listed under the generic title "E-Way Bill Draft".
    EXPECT_EQ(list->model()->index(0, 0).data().toString(), "INV-2");  // the newest first
    EXPECT_EQ(list->model()->index(1, 0).data().toString(), "E-Way Bill Draft");

    // The trash button of the newest draft: the sheet comes back with the other one only.
    const QRect card = list->visualRect(list->model()->index(0, 0)).adjusted(2, 4, -2, -4);
    // The point is 28 pixels in from the right edge of the inset card, at its vertical centre,
    // which is where the trash button is hit.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(card.right() - 28, card.center().y()));
    // Deleting rebuilds the sheet, so the wait is for a different list view with one row. The old
    // pointer must not be used again.
    ASSERT_TRUE(waitUntil([&] {
        auto* again = nav->layers().empty() ? nullptr : nav->layers().back()->findChild<QListView*>("draftList");
        return again && again != list && again->model()->rowCount() == 1;
    }));
    list = sheetList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(store->box("ewayBillDrafts_user1").length(), 1u);

    // A tap on the card loads it into a cleared form.
    for (size_t i = 0; i < eway::kFieldCount; ++i) screen->field(static_cast<Field>(i))->setText("");
    // 80 pixels left of the card's centre, away from the trash button, so the tap loads rather
    // than deletes.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 0)).center() - QPoint(80, 0));
    ASSERT_TRUE(waitUntil([&] { return lastSnack() == "Saved E-Way Bill draft load ho gaya."; }));
    // The remaining draft is the first one saved, whose document number was empty.
    EXPECT_EQ(screen->field(Field::documentNo)->text(), "");
    EXPECT_EQ(screen->field(Field::partyName)->text(), "Ravi \"Kumar\" Stores");
    EXPECT_EQ(screen->items().size(), 2u);
    EXPECT_EQ(screen->form()[Field::vehicleNo], "tn 01 ab 1234");

    // Another user sees their own (empty) box.
    signIn("user2");
    screen->openSavedDrafts();
    ASSERT_TRUE(waitUntil([&] { return !nav->layers().empty(); }));
    std::vector<QString> texts;
    for (auto* label : nav->layers().back()->findChildren<QLabel*>()) texts.push_back(label->text());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Koi saved E-Way Bill draft nahi hai."), texts.end());
    EXPECT_EQ(store->box("ewayBillDrafts_user2").length(), 0u);
}

// The drop-down under a label of the form.
ui::DropdownField* dropdownLabelled(QWidget* screen, const QString& label) {
    for (auto* dropdown : screen->findChildren<ui::DropdownField*>())
        for (auto* l : dropdown->findChildren<QLabel*>())
            if (l->text() == label) return dropdown;
    return nullptr;
}

// One notch of the mouse wheel over the middle of a widget, as the window system delivers it:
// spontaneous (a wheel event a program sends itself goes to the widget alone, never on to its
// parents).
void turnWheelOver(QWidget* w, int notches) {
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    // 120 is Qt's angle delta for one wheel notch. Positive notches turn away from the user, which
    // scrolls up, and the pixel delta is left empty.
    QWheelEvent wheel(at, w->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    QApplication::sendEvent(w, &wheel);
}

// Scrolling the form with the wheel over a drop-down scrolls the page and leaves the choice; a
// drop-down that has the focus takes the wheel.
TEST_F(EwayBillScreenTest, TheWheelOverAnUnfocusedDropDownScrollsThePageAndKeepsTheChoice) {
    auto* screen = open();
    ASSERT_TRUE(screen->hasAccess());
    auto* scroll = screen->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // Both drop-downs are checked with the same steps, and SCOPED_TRACE names the one that fails.
    for (const char* label : {"Transaction Type", "Vehicle Type"}) {
        SCOPED_TRACE(label);
        ui::DropdownField* dropdown = dropdownLabelled(screen, label);
        ASSERT_NE(dropdown, nullptr);
        QComboBox* combo = dropdown->comboBox();
        // Brings the combo into the viewport and processes events so the wheel lands on it at its
        // laid-out position.
        scroll->ensureWidgetVisible(combo);
        QApplication::processEvents();
        const eway::EwayBillForm before = screen->form();
        const int index = combo->currentIndex();
        // Focus goes to the screen so the combo does not have it when the wheel turns.
        screen->setFocus();
        QScrollBar* bar = scroll->verticalScrollBar();
        const int scrolled = bar->value();
        // Turns up when the page is already at the bottom and down otherwise, so the scroll bar
        // always has room to move.
        turnWheelOver(combo, scrolled == bar->maximum() ? 1 : -1);
        EXPECT_EQ(combo->currentIndex(), index);
        EXPECT_EQ(screen->form().transactionType, before.transactionType);
        EXPECT_EQ(screen->form().vehicleType, before.vehicleType);
        EXPECT_FALSE(combo->hasFocus());
        EXPECT_NE(bar->value(), scrolled) << "the page scrolls instead";

        scroll->ensureWidgetVisible(combo);
        // With the focus, the combo takes the wheel itself, and a notch down moves the choice to
        // another entry.
        combo->setFocus();
        turnWheelOver(combo, -1);
        EXPECT_NE(combo->currentIndex(), index) << "with the focus, the wheel changes the choice";
    }
}

}  // namespace
}  // namespace quorvane
