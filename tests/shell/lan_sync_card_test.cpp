// The dashboard's LAN-sync card: runs without a pairing, the connect dialog, a desktop that says
// which stock events of its devices it could not apply, the serving desktop's view, and a second
// desktop that pairs and syncs through the card over 127.0.0.1.
#include "shell_fixture.h"

#include "dashboard_screen.h"
#include "models/product_model.h"
#include "screens/lan_sync_card.h"
#include "services/lan_sync/local_desktop_exchange.h"
#include "services/company_service.h"
#include "services/lan_sync/local_sync_merge.h"
#include "services/lan_sync/local_sync_service.h"
#include "services/stock/product_service.h"
#include "ui/widgets.h"
#include "ui/modal.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTcpServer>

#include <map>

namespace quorvane::testing {
namespace {

// Boxes that the dashboard's LAN sync reads and writes; both this device and the serving desktop
// open them before any dashboard is built.
const char* const kLanBoxes[] = {"productsBox", "stockLedgerBox", "pendingSyncBox"};

// What a user reads on a screen and the buttons a user clicks, looked up by their texts.
QLabel* labelStartingWith(QWidget* root, const QString& prefix) {
    // Returns the first label, in findChildren order, whose text starts with the prefix, or
    // nullptr when there is none.
    for (auto* label : root->findChildren<QLabel*>())
        if (label->text().startsWith(prefix)) return label;
    return nullptr;
}
bool showsText(QWidget* root, const QString& text) {
    // Looks only at the first label that starts with the text, then asks for an exact match.
    const QLabel* label = labelStartingWith(root, text);
    return label && label->text() == text;
}
// findChild matches the object name, so this and the helpers built on it depend on each button's
// object name being its text.
QPushButton* buttonNamed(QWidget* root, const QString& text) { return root->findChild<QPushButton*>(text); }
// Clicks the button when it is there and enabled; says which it was not.
::testing::AssertionResult click(QWidget* root, const QString& text) {
    QPushButton* b = buttonNamed(root, text);
    if (!b) return ::testing::AssertionFailure() << "no button " << text.toStdString();
    if (!b->isEnabled()) return ::testing::AssertionFailure() << "button " << text.toStdString() << " is disabled";
    b->click();
    return ::testing::AssertionSuccess();
}
// Which of the named buttons are shown and enabled, in a form that prints well on failure.
std::map<QString, bool> enabledButtons(QWidget* root, const QStringList& names) {
    std::map<QString, bool> out;
    for (const QString& name : names)
        if (QPushButton* b = buttonNamed(root, name)) out[name] = b->isEnabled();
    return out;
}

const QString kServerChip = "Server (Desktop A)", kClientChip = "Client (Desktop B)";

class LanSyncCardTest : public ShellTest {
protected:
    void SetUp() override {
        // Set before the fixture's SetUp so the context is built with it; the lambda captures
        // this, so a later change to interfaces is seen at the next lookup.
        localSyncOptions.server.interfaces = [this] { return interfaces; };
        ShellTest::SetUp();
        // Opened before sign-in and before the dashboard is built.
        for (const char* name : kLanBoxes) await(store->openBox(name));
        signIn("user-1");
        dashboard = new DashboardScreen(*context);
        nav->setInitialScreen(dashboard);
        ASSERT_TRUE(shown(dashboard));
        // The card belongs to the dashboard; the pointer stays valid only as long as the dashboard
        // does.
        card = &dashboard->lanSyncCard();
    }
    // Runs over loopback take a fraction of a second; the bound is for sanitizers on a busy machine.
    bool waitUntil(const std::function<bool()>& condition) { return ShellTest::waitUntil(condition, 60'000); }
    QString labelText(const char* name) {
        auto* label = dashboard->findChild<QLabel*>(name);
        return label ? label->text() : QString();
    }
    // The network interfaces the serving desktop lists.
    std::vector<InterfaceAddresses> interfaces{{"wlan0", {"192.168.1.10"}}, {"lo", {"127.0.0.1"}}, {"eth0", {"10.0.0.7"}}};
    DashboardScreen* dashboard = nullptr;
    LanSyncCard* card = nullptr;
};

TEST_F(LanSyncCardTest, ARunWithoutAPairingStoresThePendingRecordAndSaysSoOnlyWhenManual) {
    // A manual run (no arguments) with no client connected: it stores a pending record under the
    // user's uid and sets the status.
    await(card->syncCompanyProducts());
    EXPECT_EQ(card->status(), QString("LAN connection उपलब्ध नहीं है। बदलाव Pending Sync में सुरक्षित हैं।"));
    const nestra::Value first = store->box("pendingSyncBox").get("user-1");
    ASSERT_TRUE(first.isMap());
    EXPECT_FALSE(card->isBusy());

    card->setClientMode(false);  // clears the status
    // An automatic run (true) writes a new pending record but leaves the status empty.
    await(card->syncCompanyProducts(true));
    EXPECT_EQ(card->status(), std::nullopt) << "an automatic run stops quietly";
    // Comparing queueId shows that the record was written again, not kept from the first run.
    EXPECT_NE(store->box("pendingSyncBox").get("user-1")["queueId"], first["queueId"]) << "replaced by the later run";

    auto token = std::make_shared<SyncCancellationToken>();
    token->cancel();
    // The record is removed first, so its absence afterwards shows that the cancelled run wrote
    // nothing.
    await(store->box("pendingSyncBox").deleteKey("user-1"));
    await(card->syncCompanyProducts(true, token));
    EXPECT_FALSE(store->box("pendingSyncBox").containsKey("user-1")) << "a cancelled run does nothing";
}

TEST_F(LanSyncCardTest, ConnectWithABlankAddressShowsTheFacadesErrorAndKeepsTheSavedAddress) {
    // The saved address must show in the dialog and must survive a failed connect.
    preferences->setString(platform::prefs::savedDesktopIp, "10.0.0.5");
    // The task is kept and awaited only after the button is clicked, because the connect waits on
    // the dialog's answer.
    auto connecting = card->connectToDesktop();
    ui::Dialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = nav->findChild<ui::Dialog*>()) != nullptr; }));
    auto* ip = dialog->findChild<ui::TextField*>("desktopIp");
    ASSERT_NE(ip, nullptr);
    EXPECT_EQ(ip->text(), "10.0.0.5");
    // Spaces only, so the address is blank once trimmed.
    ip->setText("  ");
    // Clicked by its visible text, since the dialog's buttons are not looked up by object name
    // here.
    for (auto* b : dialog->findChildren<QPushButton*>())
        if (b->text() == "Connect") b->click();
    await(std::move(connecting));
    ASSERT_TRUE(card->status().has_value());
    EXPECT_TRUE(card->status()->startsWith("कनेक्शन नहीं हुआ: ")) << card->status()->toStdString();
    // The status must carry text after the fixed prefix, the reason that the facade gave.
    EXPECT_GT(card->status()->size(), QString("कनेक्शन नहीं हुआ: ").size()) << "followed by the facade's text";
    EXPECT_EQ(preferences->getString(platform::prefs::savedDesktopIp), QString("10.0.0.5"));
    EXPECT_FALSE(card->isBusy());
}

TEST_F(LanSyncCardTest, TheDesktopsCardSaysWhichStockEventsItRefused) {
    card->setOpen(true);
    EXPECT_EQ(labelText("refusedStockEvents"), QString());
    // A stock event for product "gone", while the push carries no products, so the event has
    // nothing to apply to.
    const nestra::Value event = nestra::Value::Map{{"eventId", "e1"},       {"syncEligible", true}, {"userUid", "user-1"},
                                                   {"companyId", "c1"},     {"productId", "gone"},  {"change", -1.0}};
    const nestra::Value push = nestra::Value::Map{{"uid", "user-1"},
                                                  {"companies", nestra::Value::List{}},
                                                  {"products", nestra::Value::List{}},
                                                  {"stockLedger", nestra::Value::List{event}}};
    // The push goes straight into the desktop exchange, as if a paired device had sent it, without
    // any network.
    await(context->desktopExchange().mergeDesktopChanges({}, {push, {}}));
    card->setOpen(true);  // rebuilt, as after every exchange
    // The label counts the refused events and names the product each was meant for.
    EXPECT_TRUE(labelText("refusedStockEvents").startsWith("1 Stock")) << labelText("refusedStockEvents").toStdString();
    EXPECT_TRUE(labelText("refusedStockEvents").contains("gone"));
}

TEST_F(LanSyncCardTest, AServerStartedFromTheCardShowsItsAddressesPortAndPinUntilItIsStopped) {
    card->setOpen(true);
    const QStringList serverButtons{kServerChip, kClientChip, "START SYNC SERVER", "REFRESH IP ADDRESS", "STOP SERVER"};
    // With the server stopped, only the two mode chips and the start button exist; refresh and
    // stop are absent.
    const std::map<QString, bool> stoppedView{{kServerChip, true}, {kClientChip, true}, {"START SYNC SERVER", true}};
    EXPECT_EQ(enabledButtons(dashboard, serverButtons), stoppedView);

    ASSERT_TRUE(click(dashboard, "START SYNC SERVER"));
    // Starting is asynchronous; serverInfo is filled only once the server listens.
    ASSERT_TRUE(waitUntil([&] { return !card->isBusy() && card->serverInfo(); }));
    LocalNetworkServer& server = context->localSync().server();
    ASSERT_TRUE(server.isRunning());
    const int port = server.port().value();
    const QString pin = QString::fromStdString(server.pairingPin().value());
    // The fixture's options let the server take any free port, so seeing 8765 would mean the
    // options were ignored.
    EXPECT_NE(port, 8765) << "the port the server was given (any free one), not the default";
    EXPECT_TRUE(QRegularExpression("^[0-9]{6}$").match(pin).hasMatch()) << pin.toStdString();

    EXPECT_EQ(card->status(), QString("Server चालू है। Pairing PIN केवल भरोसेमंद डिवाइस को दें।"));
    EXPECT_EQ(labelText("syncStatus"), card->status().value_or(QString()));
    EXPECT_TRUE(showsText(dashboard, "SERVER RUNNING"));
    // The loopback interface is expected to be left out, so only the Wi-Fi and Ethernet addresses
    // are joined, separated by ", ".
    for (const QString& line : {QString("Desktop IP (Wi-Fi / LAN): 192.168.1.10, 10.0.0.7"),
                                "Port: " + QString::number(port), "Pairing PIN: " + pin}) {
        // Finds each label by the text before ": ", e.g. "Port: " for "Port: 43121", then checks
        // the whole text.
        QLabel* label = labelStartingWith(dashboard, line.section(": ", 0, 0) + ": ");
        ASSERT_NE(label, nullptr) << line.toStdString();
        EXPECT_EQ(label->text(), line);
        EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByMouse) << "selectable: " << line.toStdString();
    }
    // While the server runs the chips are disabled, the start button is gone, and refresh and stop
    // appear.
    EXPECT_EQ(enabledButtons(dashboard, serverButtons),
              (std::map<QString, bool>{{kServerChip, false}, {kClientChip, false}, {"REFRESH IP ADDRESS", true}, {"STOP SERVER", true}}))
        << "the mode cannot change while the server runs";
    // No progress bar is shown on the serving side.
    EXPECT_EQ(dashboard->findChild<QProgressBar*>("syncProgress"), nullptr);

    // The desktop loses its network: a refresh says so and keeps the PIN.
    interfaces.clear();
    ASSERT_TRUE(click(dashboard, "REFRESH IP ADDRESS"));
    ASSERT_TRUE(waitUntil([&] { return card->status() == QString("Desktop के वर्तमान Network IP अपडेट हो गए हैं।"); }));
    EXPECT_TRUE(showsText(dashboard, "कोई LAN IPv4 नहीं मिला। Wi-Fi / Ethernet चालू करें।"));
    // With no addresses the card replaces the address line with a notice instead of showing an
    // empty list.
    EXPECT_EQ(labelStartingWith(dashboard, "Desktop IP"), nullptr);
    // A refresh keeps the running server, so the PIN it shows is unchanged.
    EXPECT_EQ(labelText("pairingPinText"), "Pairing PIN: " + pin);

    ASSERT_TRUE(click(dashboard, "STOP SERVER"));
    ASSERT_TRUE(waitUntil([&] { return !card->isBusy() && !server.isRunning(); }));
    EXPECT_EQ(card->status(), QString("Local Sync Server बंद कर दिया गया।"));
    EXPECT_FALSE(card->serverInfo().has_value());
    // After stopping, every server line is gone, including the no-address notice.
    for (const char* gone : {"SERVER RUNNING", "Port: ", "Pairing PIN: ", "कोई LAN IPv4"})
        EXPECT_EQ(labelStartingWith(dashboard, gone), nullptr) << gone;
    EXPECT_EQ(enabledButtons(dashboard, serverButtons), stoppedView);
}

// A port that another program holds.
class LanSyncCardPortTakenTest : public LanSyncCardTest {
protected:
    void SetUp() override {
        // Port 0 lets the system pick a free port; this socket keeps holding it for the whole
        // test.
        ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
        // The server is told to use the held port, so starting it must fail; this must come before
        // the fixture builds the context.
        localSyncOptions.server.port = taken.serverPort();
        LanSyncCardTest::SetUp();
    }
    QTcpServer taken;
};

TEST_F(LanSyncCardPortTakenTest, AServerThatCannotListenSaysWhyAndOffersTheStartAgain) {
    card->setOpen(true);
    ASSERT_TRUE(click(dashboard, "START SYNC SERVER"));
    ASSERT_TRUE(waitUntil([&] { return !card->isBusy() && card->status(); }));
    // The status starts with the server's own error after the card's prefix; startsWith allows
    // further detail after the port.
    const QString expected = "Server शुरू नहीं हुआ: LAN server could not listen on port " + QString::number(taken.serverPort());
    EXPECT_TRUE(card->status()->startsWith(expected)) << card->status()->toStdString();
    EXPECT_EQ(labelText("syncStatus"), *card->status());
    EXPECT_FALSE(context->localSync().isServerRunning());
    EXPECT_FALSE(card->serverInfo().has_value());
    EXPECT_EQ(labelStartingWith(dashboard, "SERVER RUNNING"), nullptr);
    // A failed start leaves the stopped view, so the user can try again.
    EXPECT_EQ(enabledButtons(dashboard, {kServerChip, kClientChip, "START SYNC SERVER"}),
              (std::map<QString, bool>{{kServerChip, true}, {kClientChip, true}, {"START SYNC SERVER", true}}));
}

// Desktop A: the same account on a second installation, with its own store, window and dashboard.
struct ServingDesktop {
    // Builds a second context in its own temporary directory, so the two installations share no
    // store files.
    explicit ServingDesktop(LocalSyncService::Options options) {
        context = makeShellContext(dir.path(), nullptr, std::move(options));
        // No fixture is at hand here, so each open is driven with QCoro::waitFor.
        for (const char* name : {"companyBox", "invoicesBox"}) QCoro::waitFor(store().openBox(name));
        for (const char* name : kLanBoxes) QCoro::waitFor(store().openBox(name));
        // Signed in as the same uid as this device, since the sync pairs two installations of one
        // account.
        identity.user = cloud::CloudUser{"user-1", "a@b.co"};
        context->identity = &identity;
        context->unreadCount = &unread;
        // Relies on this call to set nav, which the next lines use.
        window = showNavigatorWindow(QSize(1280, 720), nav);
        dashboard = new DashboardScreen(*context);
        nav->setInitialScreen(dashboard);
    }
    // Closes the shell before members are destroyed; members go in reverse order, so the directory
    // outlives the context and the window.
    ~ServingDesktop() { closeShell(window, store()); }
    nestra::Nestra& store() { return context->store().nestra(); }
    LanSyncCard& card() { return dashboard->lanSyncCard(); }
    // The PIN as its card shows it.
    QString shownPin() {
        auto* label = dashboard->findChild<QLabel*>("pairingPinText");
        // Strips the "Pairing PIN: " prefix; an absent label gives an empty string.
        return label ? label->text().mid(QString("Pairing PIN: ").size()) : QString();
    }

    QTemporaryDir dir;
    // Declared before context, because context holds pointers to identity and unread and must be
    // destroyed first.
    FakeIdentity identity;
    ui::ValueNotifier<int> unread{0};
    std::unique_ptr<AppContext> context;
    std::unique_ptr<QWidget> window;
    ui::Navigator* nav = nullptr;
    DashboardScreen* dashboard = nullptr;
};

// This device (Desktop B) and a serving Desktop A whose server was started from its card; the
// device's client speaks to that server's port.
class LanSyncCardPairingTest : public LanSyncCardTest {
protected:
    // Desktop A is built and its server started before this device's context, because the client's
    // port must be known when the fixture builds it.
    void SetUp() override {
        LocalSyncService::Options options = loopbackLocalSync();
        // Two wrong PINs use up the budget; the refused-pairing test depends on this value.
        options.server.failedPinBudget = 2;
        desktopA = std::make_unique<ServingDesktop>(options);
        // A company that exists only on Desktop A, so its arrival here proves the pull side of a
        // sync.
        QCoro::waitFor(desktopA->context->companies().add("user-1", company("c1", "Shree Ganesh Traders")));
        ASSERT_TRUE(shown(desktopA->dashboard));
        desktopA->card().setOpen(true);
        ASSERT_TRUE(click(desktopA->dashboard, "START SYNC SERVER"));
        ASSERT_TRUE(waitUntil([&] { return desktopA->card().serverInfo().has_value(); }));
        // A six-character PIN shows that the card has rendered the server's details.
        ASSERT_EQ(desktopA->shownPin().size(), 6);
        localSyncOptions.client.port = *desktopA->context->localSync().server().port();
        // Short delays let automatic runs start within a few tens of milliseconds of a change.
        localSyncOptions.debounceMs = localSyncOptions.followUpMs = 20;
        LanSyncCardTest::SetUp();
    }
    void TearDown() override {
        // This device closes first, while Desktop A's server still runs.
        LanSyncCardTest::TearDown();
        desktopA.reset();
    }

    // Opens the connect dialog as a user does: the client chip, then "CONNECT TO DESKTOP A".
    ui::Dialog* openConnectDialog() {
        card->setOpen(true);
        EXPECT_TRUE(click(dashboard, kClientChip));
        EXPECT_TRUE(click(dashboard, "CONNECT TO DESKTOP A"));
        ui::Dialog* dialog = nullptr;
        EXPECT_TRUE(waitUntil([&] {
            // Takes the last dialog that is still open, skipping dialogs closed by earlier
            // connects in the same test.
            for (auto* d : nav->findChildren<ui::Dialog*>())
                if (!d->isClosed()) dialog = d;
            return dialog != nullptr;
        }));
        return dialog;
    }
    static void press(ui::Dialog* dialog, const QString& text) {
        // Clicks every button in the dialog whose visible text matches.
        for (auto* b : dialog->findChildren<QPushButton*>())
            if (b->text() == text) b->click();
    }
    // Pairs through the dialog: both fields typed into, "Connect"; then waits until the card is
    // done.
    void connectThroughCard(const QString& ip, const QString& pin) {
        ui::Dialog* dialog = openConnectDialog();
        ASSERT_NE(dialog, nullptr);
        auto* ipField = dialog->findChild<ui::TextField*>("desktopIp");
        auto* pinField = dialog->findChild<ui::TextField*>("pairingPin");
        ASSERT_TRUE(ipField && pinField);
        // The IP field may hold the saved address, so it is cleared first; the PIN field is never
        // prefilled.
        ipField->lineEdit()->clear();
        // keyClicks types as a user does, so the field's own input handling runs.
        QTest::keyClicks(ipField->lineEdit(), ip);
        QTest::keyClicks(pinField->lineEdit(), pin);
        press(dialog, "Connect");
        // A connect ends with a status either way, success or refusal.
        ASSERT_TRUE(waitUntil([&] { return !card->isBusy() && card->status(); }));
    }
    std::vector<QString> companyNames() const {
        std::vector<QString> names;
        for (const CompanyModel& c : dashboard->companies()) names.push_back(QString::fromStdString(c.name));
        return names;
    }
    static nestra::Value bill(const std::string& syncId, const std::string& customer) {
        // Each bill's syncId is unique, so repeated runs can recognise a bill already sent.
        return nestra::Value::Map{{"syncId", syncId},           {"userUid", "user-1"},
                                  {"companyId", "c1"},          {"companyName", "Shree Ganesh Traders"},
                                  {"customerName", customer},   {"invoiceNo", "1"},
                                  {"updatedAt", "2026-02-01T10:00:00.000"}};
    }
    // Counts records in Desktop A's invoices box; each bill sent should add exactly one.
    size_t billsOnDesktopA() { return desktopA->store().box("invoicesBox").length(); }

    std::unique_ptr<ServingDesktop> desktopA;
};

TEST_F(LanSyncCardPairingTest, ADevicePairedThroughTheCardSyncsBothWaysUntilItDisconnects) {
    // Saved before pairing, so only the first run after connecting can carry it across.
    await(store->box("invoicesBox").add(bill("inv-b1", "Ramesh Kumar")));

    connectThroughCard("127.0.0.1", desktopA->shownPin());
    ASSERT_TRUE(context->localSync().isClientConnected()) << card->status().value_or("").toStdString();
    // The first run starts at once: the bill reaches Desktop A and its company shows here.
    ASSERT_TRUE(waitUntil([&] { return billsOnDesktopA() == 1 && !companyNames().empty() && !card->isBusy(); }));
    EXPECT_EQ(companyNames(), std::vector<QString>{"Shree Ganesh Traders"});
    EXPECT_EQ(desktopA->store().box("invoicesBox").getAt(0)["customerName"], nestra::Value("Ramesh Kumar"));
    EXPECT_FALSE(store->box("pendingSyncBox").containsKey("user-1")) << "a full exchange clears the pending record";
    EXPECT_EQ(card->status(), QString("Desktop से कनेक्शन सफल हुआ। Sync चालू है।"));
    // The paired address is saved only on success.
    EXPECT_EQ(preferences->getString(platform::prefs::savedDesktopIp), QString("127.0.0.1"));
    EXPECT_TRUE(showsText(dashboard, "DESKTOP CONNECTED"));
    const QStringList clientButtons{kServerChip, kClientChip, "CONNECT TO DESKTOP A", "SYNC ALL DATA", "DISCONNECT"};
    EXPECT_EQ(enabledButtons(dashboard, clientButtons),
              (std::map<QString, bool>{{kServerChip, false}, {kClientChip, false}, {"SYNC ALL DATA", true}, {"DISCONNECT", true}}));

    // A product added on Desktop A arrives here by itself (its change event starts a run).
    await(desktopA->context->products().addProduct("c1", "user-1", "LED Bulb 9W", "8539", "pcs", 100, 25, 5));
    ASSERT_TRUE(waitUntil([&] { return !context->products().getProducts("c1", "user-1").empty(); }));
    const ProductModel arrived = context->products().getProducts("c1", "user-1").front();
    EXPECT_EQ(arrived.name, "LED Bulb 9W");
    EXPECT_EQ(arrived.currentStock, 25);

    // A bill saved here, once that run is over, reaches Desktop A by itself.
    ASSERT_TRUE(waitUntil([&] { return !card->isBusy() && !context->localSync().isSyncRunning(); }));
    await(store->box("invoicesBox").add(bill("inv-b2", "Sita Devi")));
    ASSERT_TRUE(waitUntil([&] { return billsOnDesktopA() == 2; }));
    EXPECT_EQ(card->status(), QString("Desktop से कनेक्शन सफल हुआ। Sync चालू है।")) << "automatic runs keep the status";

    // "SYNC ALL DATA": busy while it runs, then the success text.
    ASSERT_TRUE(waitUntil([&] { return !card->isBusy() && !context->localSync().isSyncRunning(); }));
    ASSERT_TRUE(click(dashboard, "SYNC ALL DATA"));
    // Checked straight after the click: the status and the progress bar are set before the run
    // finishes.
    EXPECT_EQ(card->status(), QString("Company, Product, Invoice और Stock Ledger Sync हो रहा है..."));
    EXPECT_NE(dashboard->findChild<QProgressBar*>("syncProgress"), nullptr);
    // Both buttons are disabled while the run is going.
    EXPECT_EQ(enabledButtons(dashboard, {"SYNC ALL DATA", "DISCONNECT"}),
              (std::map<QString, bool>{{"SYNC ALL DATA", false}, {"DISCONNECT", false}}));
    ASSERT_TRUE(waitUntil([&] { return !card->isBusy(); }));
    EXPECT_EQ(card->status(), QString("Company, Product, Invoice और Stock Ledger Sync सफल हुआ। Desktop का Stock सुरक्षित रखा गया।"));
    EXPECT_EQ(dashboard->findChild<QProgressBar*>("syncProgress"), nullptr);
    // The bill already sent is recognised by its syncId and is not added a second time.
    EXPECT_EQ(billsOnDesktopA(), 2u) << "nothing doubled";

    ASSERT_TRUE(click(dashboard, "DISCONNECT"));
    // Disconnect is immediate; no wait is needed before the checks.
    EXPECT_EQ(card->status(), QString("Desktop से Disconnect हो गया।"));
    EXPECT_FALSE(context->localSync().isClientConnected());
    EXPECT_EQ(labelStartingWith(dashboard, "DESKTOP CONNECTED"), nullptr);
    EXPECT_EQ(enabledButtons(dashboard, clientButtons),
              (std::map<QString, bool>{{kServerChip, true}, {kClientChip, true}, {"CONNECT TO DESKTOP A", true}}));

    // The next dialog offers the address that paired, and never the PIN.
    ui::Dialog* again = openConnectDialog();
    ASSERT_NE(again, nullptr);
    const ui::TextField* ip = again->findChild<ui::TextField*>("desktopIp");
    const ui::TextField* pin = again->findChild<ui::TextField*>("pairingPin");
    ASSERT_NE(ip, nullptr);
    ASSERT_NE(pin, nullptr);
    EXPECT_EQ(ip->text(), "127.0.0.1");
    EXPECT_EQ(pin->text(), "");
    press(again, "Cancel");
}

TEST_F(LanSyncCardPairingTest, ARefusedPairingSaysWhyAndTooManyWrongPinsGiveDesktopANewPinThatItsCardShows) {
    const QString pin = desktopA->shownPin();
    // Changes only the first digit, e.g. "482913" becomes "082913" and "012345" becomes "112345",
    // so the wrong PIN always differs.
    const QString wrong = QString(pin).replace(0, 1, pin[0] == '0' ? "1" : "0");
    const QString prefix = "कनेक्शन नहीं हुआ: ";
    struct Case {
        const char* name;
        QString ip, pin;
        // An empty reason accepts any non-empty text after the prefix, since the transport's
        // wording is not fixed.
        QString reason;  // after the prefix; empty: any text of the transport's
    };
    const Case cases[] = {
        {"blank address", "", pin, "Desktop IP दर्ज करें।"},
        {"PIN of five digits", "127.0.0.1", pin.left(5), "6 अंकों का Pairing PIN दर्ज करें।"},
        {"no desktop at the address", "127.0.0.2", pin, ""},
        {"wrong PIN", "127.0.0.1", wrong, "Pairing PIN गलत है।"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connectThroughCard(c.ip, c.pin);
        const QString status = card->status().value_or(QString());
        if (c.reason.isEmpty()) {
            EXPECT_TRUE(status.startsWith(prefix) && status.size() > prefix.size()) << status.toStdString();
        } else {
            EXPECT_EQ(status, prefix + c.reason);
        }
        EXPECT_EQ(labelText("syncStatus"), status);
        EXPECT_FALSE(context->localSync().isClientConnected());
        // The pairing never succeeds in this loop, so nothing is ever saved.
        EXPECT_EQ(preferences->getString(platform::prefs::savedDesktopIp), std::nullopt) << "only a pairing saves the address";
        EXPECT_EQ(enabledButtons(dashboard, {kServerChip, kClientChip, "CONNECT TO DESKTOP A"}),
                  (std::map<QString, bool>{{kServerChip, true}, {kClientChip, true}, {"CONNECT TO DESKTOP A", true}}));
    }
    // One wrong PIN is within the budget of two, so the PIN is unchanged.
    EXPECT_EQ(desktopA->shownPin(), pin);

    // The second wrong PIN uses up Desktop A's budget: its server takes a new PIN, and its card
    // shows that one rather than the PIN that no longer pairs.
    connectThroughCard("127.0.0.1", wrong);
    EXPECT_EQ(card->status(), prefix + "Pairing PIN गलत है।");
    // Read from the server itself, to check that the card shows the server's current PIN.
    const std::optional<std::string> replaced = desktopA->context->localSync().server().pairingPin();
    ASSERT_TRUE(replaced.has_value());
    ASSERT_NE(QString::fromStdString(*replaced), pin);
    EXPECT_EQ(desktopA->shownPin(), QString::fromStdString(*replaced));

    // The new PIN that the card shows must pair.
    connectThroughCard("127.0.0.1", desktopA->shownPin());
    EXPECT_EQ(card->status(), QString("Desktop से कनेक्शन सफल हुआ। Sync चालू है।"));
    EXPECT_TRUE(context->localSync().isClientConnected());
}

}  // namespace
}  // namespace quorvane::testing
