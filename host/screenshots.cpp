// Renders the sign-in, dashboard and company screens into PNG files:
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
#include "screens/company_screen.h"
#include "screens/login_screen.h"
#include "ui/navigator.h"
#include "ui/theme.h"

#include <QApplication>
#include <QDir>
#include <QScrollArea>
#include <QScrollBar>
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
    nav->push(new screens::CompanyScreen(context));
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
    AppContext context(cloud::Config(), nullptr,
                       std::make_unique<platform::Preferences>(home.path() + "/preferences.json"));
    context.store().initIn(home.path());
    SampleIdentity identity;
    // A fresh inbox: nothing unread, as the program shows it on a new machine.
    ui::ValueNotifier<int> unread(0);
    context.identity = &identity;
    context.unreadCount = &unread;

    int code = 1;
    QTimer::singleShot(0, &app, [&]() -> void {
        [](AppContext& context, const QString& outDir, int& code) -> QCoro::Task<void> {
            try {
                co_await context.store().openBox("companyBox");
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
