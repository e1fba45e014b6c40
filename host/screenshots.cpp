// Renders the sign-in, dashboard (its LAN-sync card closed, open, and serving), company, home and
// estimate form screens into PNG files:
//   quorvane_screenshots <output folder>
// It runs the real screens on a store in a temporary folder with a signed-in sample user and
// two sample companies; nothing reaches the network.
#include "app_context.h"
#include "cloud/config.h"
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
#include "services/invoice_service.h"
#include "util/json.h"
#include "screens/login_screen.h"
#include "screens/menu_screen.h"
#include "screens/notification_screen.h"
#include "screens/product_screen.h"
#include "screens/stock_ledger_screen.h"
#include "models/product_model.h"
#include "services/stock_service.h"
#include "ui/navigator.h"
#include "ui/theme.h"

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
    a.name = "Shree Ganesh Traders";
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
    auto* dashboard = new DashboardScreen(context);
    nav->setInitialScreen(dashboard);
    co_await settle();
    dashboard->selectCompany(1);  // the company with a Hindi name
    ok = co_await render(*nav, window, outDir + "/dashboard.png") && ok;
    dashboard->lanSyncCard().setOpen(true);
    co_await settle();
    if (auto* scroll = dashboard->findChild<QScrollArea*>("dashboardScroll"))
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    co_await settle();
    ok = co_await render(*nav, window, outDir + "/dashboard-lan-sync.png") && ok;
    // The same card with the server running: its addresses, port and pairing PIN.
    co_await dashboard->lanSyncCard().startLocalSyncServer();
    co_await settle();
    if (auto* scroll = dashboard->findChild<QScrollArea*>("dashboardScroll"))
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    ok = co_await render(*nav, window, outDir + "/dashboard-lan-server.png") && ok;
    co_await context.localSync().stopDesktopServer();
    nav->push(new screens::CompanyScreen(context));
    ok = co_await render(*nav, window, outDir + "/company-screen.png") && ok;

    // Billing: a few bills and products of the first company, its home screen (both views), a
    // bill's form, the item dialog and the product picker.
    nestra::Nestra& store = context.store().nestra();
    const char* bills[] = {
        R"({"customerName":"Ramesh Kumar, Pune","invoiceNo":"1","date":"02/03/2024","type":"TAX INVOICE","grandTotal":"1180.00","billingStatus":"final"})",
        R"({"customerName":"Sita Devi","invoiceNo":"2","date":"04/03/2024","type":"EST : OPEN","grandTotal":"278.50"})",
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
                                               std::tuple{"3", "Ceiling Fan", "8414", 1450.0}}) {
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
    nav->push(new screens::StockLedgerScreen(context, a));
    ok = co_await render(*nav, window, outDir + "/stock-ledger.png") && ok;

    // The menu (no cloud here: the administrator's tile stays away) and the notification inbox.
    nav->push(new screens::MenuScreen(context));
    ok = co_await render(*nav, window, outDir + "/menu.png") && ok;
    nav->push(new screens::NotificationScreen(context));
    ok = co_await render(*nav, window, outDir + "/notifications.png") && ok;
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
    // A fresh inbox: nothing unread, as the program shows it on a new machine.
    ui::ValueNotifier<int> unread(0);
    context.identity = &identity;
    context.unreadCount = &unread;
    platform::DesktopPrinting printing;  // shows the rows' print and share icons; nothing prints
    context.printing = &printing;

    int code = 1;
    QTimer::singleShot(0, &app, [&]() -> void {
        [](AppContext& context, const QString& outDir, int& code) -> QCoro::Task<void> {
            try {
                for (const char* box : {"companyBox", "invoicesBox", "productsBox", "stockLedgerBox"}) {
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
