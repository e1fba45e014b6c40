// Renders the screens into PNG files: sign-in and sign-up, the dashboard (its LAN-sync card closed,
// open, and serving), the company screen, home (transactions, parties, the company switcher), the
// estimate form with its item dialog and product picker, products, stock adjustment and the
// ledger, the menu with its About text, the e-way bill form, Google Drive backup, the
// notification inbox and the admin panel with its broadcast form:
//   quorvane_screenshots <output folder>
// It runs the real screens on a store in a temporary folder with a signed-in sample user, sample
// companies, bills, products and notifications, and sample cloud documents (the e-way bill switch
// on, the user an administrator); nothing reaches the network.
#include "admin/admin_panel_screen.h"
#include "admin/broadcast_screen.h"
#include "app_context.h"
#include "cloud/config.h"
#include "feature_wiring.h"
#include "screens/eway_bill_screen.h"
#include "screens/signup_screen.h"
#include "screens/stock_adjustment_screen.h"
#include "dashboard_screen.h"
#include "screens/lan_sync_card.h"
#include "models/company_model.h"
#include "nestra_ui/engine.h"
#include "platform/preferences.h"
#include "services/company_service.h"
#include "quorvane_app.h"
#include "platform/printing.h"
#include "screens/billing_entry.h"
#include "screens/company_screen.h"
#include "screens/estimate_form_screen.h"
#include "screens/home_screen.h"
#include "nestra.h"
#include "nestra_ui/engine.h"
#include "services/billing/invoice_service.h"
#include "util/json.h"
#include "screens/login_screen.h"
#include "screens/menu_screen.h"
#include "screens/notification_screen.h"
#include "screens/product_screen.h"
#include "screens/stock_ledger_screen.h"
#include "models/product_model.h"
#include "services/stock/stock_service.h"
#include "ui/navigator.h"
#include "ui/snack_bar.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <QApplication>
#include <QPushButton>
#include <QDir>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <qcoro/qcorotimer.h>

#include <cstdio>
#include <tuple>

namespace {

using namespace quorvane;

class SampleIdentity : public Identity {
public:
    std::optional<cloud::CloudUser> currentUser() const override {
        return cloud::CloudUser{"sample-user", QString("owner@example.com")};
    }
    QCoro::Task<std::optional<cloud::CloudUser>> signIn(QString, QString) override { co_return currentUser(); }
    QCoro::Task<std::optional<cloud::CloudUser>> createUser(QString, QString) override { co_return currentUser(); }
    QCoro::Task<void> sendPasswordResetEmail(QString) override { co_return; }
    QCoro::Task<void> signOut() override { co_return; }
};

// The cloud documents the menu and the admin panel read: the e-way bill switch on and the sample
// user an administrator.
class SampleDocuments : public CloudDocuments {
public:
    QCoro::Task<std::optional<nestra::Value::Map>> getDocument(QString path) override {
        nestra::Value::Map fields;
        if (path == "app_settings/features") fields.set("ewayBillEnabled", nestra::Value(true));
        else if (path == "admin_users/sample-user") fields.set("isAdmin", nestra::Value(true));
        else co_return std::nullopt;
        co_return fields;
    }
    QCoro::Task<void> setDocument(QString, nestra::Value::Map, bool, QStringList) override { co_return; }
};

// Scrolls the screen's page so that the widget is at its top, `above` pixels below the edge.
void scrollTo(QWidget* screen, QWidget* target, int above = 12) {
    for (QWidget* w = target; w && w != screen; w = w->parentWidget()) {
        if (auto* scroll = qobject_cast<QScrollArea*>(w)) {
            scroll->verticalScrollBar()->setValue(target->mapTo(scroll->widget(), QPoint(0, 0)).y() - above);
            return;
        }
    }
}

QCoro::Task<void> settle() {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(150);
    co_await timer;
}

QCoro::Task<bool> render(ui::Navigator& nav, QWidget& window, const QString& path) {
    co_await settle();
    window.repaint();
    const bool ok = window.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
    (void)nav;
    co_return ok;
}

QCoro::Task<int> run(const QString& outDir, AppContext& context) {
    CompanyModel a;
    a.id = "1700000000000001";
    a.name = "Shree Ganesh Sanitary & General";
    a.phone = "9876543210";
    a.gstin = "27ABCDE1234F1Z5";
    a.state = "Maharashtra";
    CompanyModel b;
    b.id = "1700000000000002";
    b.name = "गणेश ट्रेडर्स (Hindi)";
    b.phone = "9123456780";
    co_await context.companies().add("sample-user", a);
    co_await context.companies().add("sample-user", b);

    QWidget window;
    window.resize(1280, 720);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* nav = new ui::Navigator(&window);
    layout->addWidget(nav);
    window.show();

    bool ok = true;
    nav->setInitialScreen(new screens::LoginScreen(context));
    ok = co_await render(*nav, window, outDir + "/sign-in.png") && ok;
    nav->push(new screens::SignupScreen(context));
    ok = co_await render(*nav, window, outDir + "/sign-up.png") && ok;
    auto* dashboard = new DashboardScreen(context);
    nav->setInitialScreen(dashboard);
    co_await settle();
    dashboard->selectCompany(1);  // the company with a Hindi name
    ok = co_await render(*nav, window, outDir + "/dashboard.png") && ok;
    dashboard->lanSyncCard().setOpen(true);
    co_await settle();
    scrollTo(dashboard, dashboard->findChild<QWidget*>("localSyncEntry"));
    co_await settle();
    ok = co_await render(*nav, window, outDir + "/dashboard-lan-sync.png") && ok;
    // The same card with the server running: its addresses, port and pairing PIN.
    co_await dashboard->lanSyncCard().startLocalSyncServer();
    co_await settle();
    scrollTo(dashboard, dashboard->findChild<QWidget*>("localSyncEntry"));
    ok = co_await render(*nav, window, outDir + "/dashboard-lan-server.png") && ok;
    co_await context.localSync().stopDesktopServer();
    nav->push(new screens::CompanyScreen(context));
    ok = co_await render(*nav, window, outDir + "/company-screen.png") && ok;

    // Billing: a few bills and products of the first company, its home screen (both views), a
    // bill's form, the item dialog and the product picker.
    nestra::Nestra& store = context.store().nestra();
    const char* bills[] = {
        R"({"customerName":"Ramesh Kumar, Pune","invoiceNo":"1","date":"02/03/2024","type":"TAX INVOICE","grandTotal":"1180.00","billingStatus":"final"})",
        R"({"customerName":"Sita Devi\n14, Station Road, Nashik\n9822012345","invoiceNo":"2","date":"04/03/2024","type":"EST : OPEN","grandTotal":"278.50"})",
        R"({"customerName":"ramesh kumar, pune","invoiceNo":"3","date":"05/03/2024","type":"EST : OPEN","grandTotal":"59.00"})",
        R"({"customerName":"","invoiceNo":"4","date":"05/03/2024","type":"TAX INVOICE","grandTotal":"99.00"})",
    };
    for (const char* bill : bills) {
        nestra::Value::Map m = json::parse(bill).asMap();
        m.set("userUid", nestra::Value("sample-user"));
        m.set("companyId", nestra::Value(a.id));
        m.set("companyName", nestra::Value(a.name));
        m.set("items", json::parse(R"([{"itemName":"LED Bulb 9W","hsnCode":"8539","qty":2,"price":100.0,"gstPercent":18.0,"productId":null},)"
                                   R"({"itemName":"Wire 1.5mm","hsnCode":"8544","qty":1,"price":50.0,"gstPercent":5.0,"productId":null}])"));
        co_await store.box(kInvoicesBox).add(nestra::Value(std::move(m)));
    }
    for (const auto& [id, name, hsn, price] : {std::tuple{"1", "LED Bulb 9W", "8539", 100.0},
                                               std::tuple{"2", "Wire 1.5mm", "8544", 50.0},
                                               std::tuple{"3", "Ceiling Fan", "8414", 1450.0},
                                               std::tuple{"4", "Havells Crabtree Athena 16A 1-Way Modular Switch with "
                                                               "Indicator, White (Box of 20)", "8536", 2150.0}}) {
        ProductModel p;
        p.id = id;
        p.userUid = "sample-user";
        p.companyId = a.id;
        p.name = name;
        p.hsnCode = hsn;
        p.salePrice = price;
        p.openingStock = p.currentStock = 25;
        co_await store.box("productsBox").put(p.storageKey(), p.toMap());
    }
    nav->push(screens::homeScreenEntry(context)(a));
    ok = co_await render(*nav, window, outDir + "/home-screen.png") && ok;
    auto* home = nav->topAs<screens::HomeScreen>();
    home->tabButton(1)->click();
    ok = co_await render(*nav, window, outDir + "/home-parties.png") && ok;
    home->tabButton(0)->click();
    home->showCompanySelector();
    ok = co_await render(*nav, window, outDir + "/company-selector.png") && ok;
    for (ui::ModalLayer* layer : nav->layers()) layer->close();
    CompanyModel withBank = a;
    withBank.address = "12, Market Road, Pune 411002";
    withBank.email = "sales@ganesh.example";
    withBank.termsAndConditions = "Goods once sold will not be taken back.";
    withBank.bankName = "State Bank of India";
    withBank.accountName = a.name;
    withBank.accountNumber = "001234567890";
    withBank.ifscCode = "SBIN0000123";
    withBank.upiId = "ganesh@upi";
    InvoiceService& invoices = context.invoices();
    nav->push(new screens::EstimateFormScreen(screens::billingEnvironment(context), withBank,
                                              store.box(kInvoicesBox).getAt(1), invoices.refAt(1)));
    window.resize(1280, 1150);  // the whole form, footer included
    ok = co_await render(*nav, window, outDir + "/estimate-form.png") && ok;
    window.resize(1280, 720);
    nav->topAs<screens::EstimateFormScreen>()->openItemDialog(0);
    ok = co_await render(*nav, window, outDir + "/item-dialog.png") && ok;
    if (auto* pick = window.findChild<QPushButton*>("selectProduct")) pick->click();
    ok = co_await render(*nav, window, outDir + "/product-picker.png") && ok;

    // The picker and the item dialog are closed again.
    for (const char* text : {"Close", "Cancel"})
        for (QPushButton* button : window.findChildren<QPushButton*>())
            if (button->text() == text && button->isVisible()) {
                button->click();
                co_await settle();
                break;
            }

    // Products and stock: the product list, and the ledger after a receipt and a sale.
    ProductModel bulb = ProductModel::fromMap(store.box("productsBox").get(ProductModel::storageKey("sample-user", a.id, "1")));
    co_await context.stock().adjustStock(bulb, "Purchase received", 10);
    bulb = ProductModel::fromMap(store.box("productsBox").get(bulb.storageKey()));
    co_await context.stock().adjustStock(bulb, "Counter sale", -3);
    nav->push(new screens::ProductScreen(context, a));
    ok = co_await render(*nav, window, outDir + "/product-screen.png") && ok;
    auto* adjustment = new screens::StockAdjustmentScreen(context, a);
    nav->push(adjustment);
    co_await settle();
    adjustment->selectProduct(1);  // the switch box with the long name
    ok = co_await render(*nav, window, outDir + "/stock-adjustment.png") && ok;
    nav->push(new screens::StockLedgerScreen(context, a));
    ok = co_await render(*nav, window, outDir + "/stock-ledger.png") && ok;

    // The menu with every tile (the sample documents switch e-way bills on and make the user an
    // administrator) and its About text.
    auto* menu = new screens::MenuScreen(context);
    nav->push(menu);
    window.resize(1280, 800);
    ok = co_await render(*nav, window, outDir + "/menu.png") && ok;
    window.resize(1280, 720);
    menu->showAbout();
    ok = co_await render(*nav, window, outDir + "/menu-about.png") && ok;
    for (ui::ModalLayer* layer : nav->layers()) layer->close();

    // The e-way bill form: its first sections, and its goods with a line added.
    auto* eway = static_cast<screens::EwayBillScreen*>(context.ewayBillScreen());
    nav->push(eway);
    ok = co_await render(*nav, window, outDir + "/eway-bill.png") && ok;
    const std::pair<eway::Field, const char*> line[] = {
        {eway::Field::itemName, "PVC Pipe 1\" & Fittings"}, {eway::Field::hsn, "3917"}, {eway::Field::quantity, "40"},
        {eway::Field::unit, "NOS"}, {eway::Field::taxableValue, "125"}, {eway::Field::gstRate, "18"}};
    for (const auto& [field, text] : line) eway->field(field)->setText(QString::fromUtf8(text));
    eway->field(eway::Field::supplierState)->setText("Maharashtra");
    eway->field(eway::Field::partyState)->setText("Maharashtra");
    eway->addCurrentItem();
    co_await settle();
    for (QWidget* w = eway; w; w = w->parentWidget())
        if (ui::SnackBar* bar = ui::SnackBar::current(w)) bar->dismiss();
    scrollTo(eway, eway->findChild<QWidget*>("goodsLineName"), 80);
    ok = co_await render(*nav, window, outDir + "/eway-bill-goods.png") && ok;
    if (auto* scroll = eway->findChild<QScrollArea*>())
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    ok = co_await render(*nav, window, outDir + "/eway-bill-actions.png") && ok;

    nav->push(context.backupScreen());
    ok = co_await render(*nav, window, outDir + "/backup.png") && ok;

    // The inbox: two unread notifications and a read one.
    nestra::Box& inbox = store.box("notificationsBox");
    const char* notes[][4] = {
        {"n1", "GST rate update", "HSN 8536 switches now at 18 %. Check your product master.", "2025-03-05T09:07:00.000"},
        {"n2", "Quorvane Update", "Naya version: e-way bill drafts ab saved rehte hain.", "2025-03-04T18:30:00.000"},
        {"n3", "Welcome", "Apni company add karke billing shuru karein.", "2025-03-01T10:00:00.000"}};
    for (const auto& [id, title, body, time] : notes) {
        nestra::Value::Map record;
        record.set("id", nestra::Value(id));
        record.set("title", nestra::Value(title));
        record.set("body", nestra::Value(body));
        record.set("time", nestra::Value(time));
        record.set("read", nestra::Value(std::string(id) == "n3"));
        record.set("data", nestra::Value(nestra::Value::Map{}));
        co_await inbox.put(nestra::StoreKey(id), nestra::Value(std::move(record)));
    }
    nav->push(new screens::NotificationScreen(context));
    ok = co_await render(*nav, window, outDir + "/notifications.png") && ok;

    nav->push(new admin::AdminPanelScreen(context));
    ok = co_await render(*nav, window, outDir + "/admin-panel.png") && ok;
    nav->push(new admin::AdminNotificationScreen(context));
    ok = co_await render(*nav, window, outDir + "/admin-send.png") && ok;
    co_return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: quorvane_screenshots <output folder>\n");
        return 2;
    }
    const QString outDir = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(outDir);
    ui::applyTheme(app);

    QTemporaryDir home;
    // The LAN server listens on loopback only and shows sample network addresses.
    LocalSyncService::Options lan;
    lan.server.bindAddress = QHostAddress::LocalHost;
    lan.server.discoveryPort = 0;
    lan.server.interfaces = [] {
        return std::vector<InterfaceAddresses>{{"Wi-Fi", {"192.168.1.10"}}, {"Ethernet", {"192.168.0.25"}}};
    };
    AppContext context(cloud::Config(), nullptr,
                       std::make_unique<platform::Preferences>(home.path() + "/preferences.json"), nullptr,
                       std::move(lan));
    context.store().initIn(home.path());
    SampleIdentity identity;
    SampleDocuments documents;
    // A fresh inbox: nothing unread, as the program shows it on a new machine.
    ui::ValueNotifier<int> unread(0);
    context.identity = &identity;
    context.documents = &documents;
    host::FeatureServices features(context);
    context.adminPanelScreen = [&context]() -> ui::Screen* { return new admin::AdminPanelScreen(context); };
    context.unreadCount = &unread;
    platform::DesktopPrinting printing;  // shows the rows' print and share icons; nothing prints
    context.printing = &printing;

    int code = 1;
    QTimer::singleShot(0, &app, [&]() -> void {
        [](AppContext& context, const QString& outDir, int& code) -> QCoro::Task<void> {
            try {
                for (const char* box : {"companyBox", "invoicesBox", "productsBox", "stockLedgerBox", "notificationsBox"}) {
                    co_await context.store().openBox(box);
                }
                code = co_await run(outDir, context);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "screenshots failed: %s\n", e.what());
            }
            QCoreApplication::exit(code);
        }(context, outDir, code);
    });
    app.exec();
    return code;
}
