// Renders the sign-in, dashboard and company screens into PNG files:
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
#include "screens/company_screen.h"
#include "screens/login_screen.h"
#include "ui/navigator.h"
#include "ui/theme.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <qcoro/qcorotimer.h>

#include <cstdio>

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
                co_await store.openBox("companyBox");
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
