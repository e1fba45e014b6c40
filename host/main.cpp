// The Quorvane program: opens the main window and runs the application in it. Exits with 0 when
// the window is closed and with 1 when the window or the application cannot start (for example
// when another copy already holds the data files).
#include "app_services.h"
#include "cloud/config.h"
#include "host_window.h"
#include "nestra_ui/engine.h"
#include "platform/image_limits.h"
#include "platform/image_picker.h"
#include "platform/preferences.h"
#include "quorvane_app.h"
#include "screens/billing_entry.h"
#include "services/invoice_service.h"
#include "ui/theme.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

QCoro::Task<void> start(quorvane::AppServices& services, quorvane::host::HostWindow& window) {
    try {
        quorvane::StartupSteps steps = quorvane::StartupSteps::application();
        auto initializeCloud = steps.initializeCloud;
        steps.initializeCloud = [initializeCloud, &services]() -> QCoro::Task<void> {
            co_await initializeCloud();
            services.supportEmail = quorvane::cloud::Config::current().supportEmail;
        };
        co_await quorvane::appMain(services, std::move(steps),
                                   [&window](quorvane::QuorvaneApp* root) { window.setRootView(root); });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Quorvane could not start: %s\n", e.what());
        QCoreApplication::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QUORVANE_COMPANY_NAME);
    QApplication::setApplicationName("Quorvane");
    QApplication::setApplicationDisplayName("Quorvane");
    quorvane::ui::applyTheme(app);

    quorvane::CloudIdentity identity;
    quorvane::FirestoreDocuments documents;
    quorvane::platform::FileDialogImagePicker filePicker;
    quorvane::platform::LimitedImagePicker imagePicker(filePicker);
    quorvane::ui::ValueNotifier<int> unreadCount(0);
    quorvane::AppServices services;
    services.identity = &identity;
    services.documents = &documents;
    services.imagePicker = &imagePicker;
    services.unreadCount = &unreadCount;
    try {
        services.store = &nestra_ui::engine();
        services.preferences = &quorvane::platform::Preferences::instance();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Quorvane could not start: %s\n", e.what());
        return 1;
    }
    quorvane::AppServices::setCurrent(&services);
    quorvane::InvoiceService invoices(*services.store, quorvane::InvoiceStock::fromStockService());
    services.homeScreen = quorvane::screens::homeScreenEntry(*services.store, invoices);

    quorvane::host::HostWindow window;
    QTimer::singleShot(0, &app, [&] { start(services, window); });
    const int code = app.exec();
    quorvane::AppServices::setCurrent(nullptr);
    return code;
}
