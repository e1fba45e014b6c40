// Renders the sign-in, dashboard, company, home and estimate form screens into PNG files:
//   quorvane_screenshots <output folder>
// It runs the real screens on a store in a temporary folder with a signed-in sample user and
// two sample companies; nothing reaches the network.
#include "app_services.h"
#include "dashboard_screen.h"
#include "models/company_model.h"
#include "nestra.h"
#include "nestra_ui/qt_executor.h"
#include "platform/preferences.h"
#include "quorvane_app.h"
#include "screens/billing_entry.h"
#include "screens/company_screen.h"
#include "screens/estimate_form_screen.h"
#include "screens/home_screen.h"
#include "services/invoice_service.h"
#include "services/product_service.h"
#include "services/stock_service.h"
#include "util/json.h"
#include "screens/login_screen.h"
#include "ui/navigator.h"
#include "ui/theme.h"

#include <QApplication>
#include <QPushButton>
#include <QDir>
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

QCoro::Task<int> run(const QString& outDir, AppServices& services) {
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
    std::vector<CompanyModel> companies;
    companies.push_back(a);
    companies.push_back(b);
    nestra::Value list = companyListValue(companies);
    nestra::StoreKey key(companyListKey("sample-user"));
    co_await services.store->box("companyBox").put(key, list);

    QWidget window;
    window.resize(1280, 720);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* nav = new ui::Navigator(&window);
    layout->addWidget(nav);
    window.show();

    bool ok = true;
    nav->setInitialScreen(new screens::LoginScreen());
    ok = co_await render(*nav, window, outDir + "/sign-in.png") && ok;
    auto* dashboard = new DashboardScreen();
    nav->setInitialScreen(dashboard);
    co_await settle();
    dashboard->selectCompany(1);  // the company with a Hindi name
    ok = co_await render(*nav, window, outDir + "/dashboard.png") && ok;
    nav->push(new screens::CompanyScreen());
    ok = co_await render(*nav, window, outDir + "/company-screen.png") && ok;

    // Billing: a few bills of the first company, its home screen (both views) and a bill's form.
    InvoiceService invoices(*services.store, InvoiceStock::fromStockService());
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
        co_await services.store->box(kInvoicesBox).add(nestra::Value(std::move(m)));
    }
    const auto homeScreen = screens::homeScreenEntry(*services.store, invoices);
    nav->push(homeScreen(a));
    ok = co_await render(*nav, window, outDir + "/home-screen.png") && ok;
    auto* home = nav->topAs<screens::HomeScreen>();
    home->tabButton(1)->click();
    ok = co_await render(*nav, window, outDir + "/home-parties.png") && ok;
    home->tabButton(0)->click();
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
        co_await services.store->box("productsBox").put(p.storageKey(), p.toMap());
    }
    BillingEnvironment env;
    env.invoices = &invoices;
    env.currentUid = [] { return std::optional<std::string>("sample-user"); };
    env.products = [](const std::string& companyId, const std::string& uid) {
        return ProductService::getProducts(companyId, uid);
    };
    CompanyModel withBank = a;
    withBank.address = "12, Market Road, Pune 411002";
    withBank.email = "sales@ganesh.example";
    withBank.termsAndConditions = "Goods once sold will not be taken back.";
    withBank.bankName = "State Bank of India";
    withBank.accountName = a.name;
    withBank.accountNumber = "001234567890";
    withBank.ifscCode = "SBIN0000123";
    withBank.upiId = "ganesh@upi";
    nav->push(new screens::EstimateFormScreen(env, withBank, services.store->box(kInvoicesBox).getAt(1),
                                              invoices.refAt(1)));
    window.resize(1280, 1150);  // the whole form, footer included
    ok = co_await render(*nav, window, outDir + "/estimate-form.png") && ok;
    window.resize(1280, 720);
    auto* form = nav->topAs<screens::EstimateFormScreen>();
    form->openItemDialog(0);
    ok = co_await render(*nav, window, outDir + "/item-dialog.png") && ok;
    if (auto* pick = window.findChild<QPushButton*>("selectProduct")) pick->click();
    ok = co_await render(*nav, window, outDir + "/product-picker.png") && ok;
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
    nestra_ui::QtExecutor executor;
    nestra::Nestra store(executor);
    store.init(home.path().toStdString());
    platform::Preferences preferences(home.path() + "/preferences.json");
    SampleIdentity identity;
    ui::ValueNotifier<int> unread(3);
    AppServices services;
    services.store = &store;
    services.identity = &identity;
    services.preferences = &preferences;
    services.unreadCount = &unread;
    AppServices::setCurrent(&services);

    int code = 1;
    QTimer::singleShot(0, &app, [&]() -> void {
        [](nestra::Nestra& store, const QString& outDir, AppServices& services, int& code) -> QCoro::Task<void> {
            try {
                for (const char* box : {"companyBox", "invoicesBox", "productsBox", "stockLedgerBox"}) {
                    co_await store.openBox(box);
                }
                StockService::setEngineForTesting(&store);
                code = co_await run(outDir, services);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "screenshots failed: %s\n", e.what());
            }
            QCoreApplication::exit(code);
        }(store, outDir, services, code);
    });
    app.exec();
    AppServices::setCurrent(nullptr);
    return code;
}
