// The Quorvane program: opens the main window and runs the application in it. Exits with 0 when
// the window is closed and with 1 when the window or the application cannot start (for example
// when the config file cannot be read or another copy already holds the data files).
#include "admin/admin_panel_screen.h"
#include "app_context.h"
#include "cloud/config.h"
#include "cloud/credential_store.h"
#include "dashboard_screen.h"
#include "feature_wiring.h"
#include "host_window.h"
#include "nestra_ui/engine.h"
#include "nestra_ui/store_notices.h"
#include "util/log.h"
#include "notification_service.h"
#include "platform/image_picker.h"
#include "platform/image_picker_limits.h"
#include "platform/printing.h"
#include "platform/preferences.h"
#include "quorvane_app.h"
#include "screens/billing_entry.h"
#include "startup_notices.h"
#include "ui/theme.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

QCoro::Task<void> start(quorvane::AppContext& context, quorvane::host::HostWindow& window,
                        nestra_ui::StoreNotices& notices) {
    QPointer<quorvane::QuorvaneApp> shown;
    try {
        auto runApp = [&window, &shown](quorvane::QuorvaneApp* root) {
            shown = root;
            window.setRootView(root);
        };
        co_await quorvane::appMain(context, quorvane::StartupSteps::application(context), runApp);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Quorvane could not start: %s\n", e.what());
        QCoreApplication::exit(1);
        co_return;
    }
    // What the store found while opening the boxes and the stock operations that start-up
    // finished, then whatever the store finds later.
    QObject::connect(&notices, &nestra_ui::StoreNotices::noticeRaised, &notices,
                     [shown, &notices](const QString&) {
                         for (const QString& text : notices.takePending())
                             quorvane::showNotice(shown, QString::fromUtf8(quorvane::kStoreNoticeTitle), text);
                     });
    co_await quorvane::showStartupNotices(shown, notices.takePending());
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QUORVANE_COMPANY_NAME);
    QApplication::setApplicationName("Quorvane");
    QApplication::setApplicationDisplayName("Quorvane");
    quorvane::ui::applyTheme(app);

    // The one application context: the cloud clients from the config file, the preferences file,
    // the store engine and the services.
    std::unique_ptr<quorvane::AppContext> context;
    try {
        quorvane::cloud::Config config = quorvane::cloud::Config::load(quorvane::cloud::Config::defaultPath());
        auto preferences = std::make_unique<quorvane::platform::Preferences>(
            quorvane::platform::Preferences::defaultPath());
        context = std::make_unique<quorvane::AppContext>(
            std::move(config), quorvane::cloud::makeKeyringCredentialStore(QStringLiteral("Quorvane")),
            std::move(preferences));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Quorvane could not start: %s\n", e.what());
        return 1;
    }
    // Picked company images are brought within the size limits before they are stored.
    quorvane::platform::FileDialogImagePicker filePicker;
    quorvane::platform::LimitedImagePicker imagePicker(filePicker);
    quorvane::platform::DesktopPrinting printing;
    quorvane::ui::ValueNotifier<int> unreadCount(0);
    context->imagePicker = &imagePicker;
    context->printing = &printing;
    context->unreadCount = &unreadCount;
    context->dashboardScreen = [&context]() -> quorvane::ui::Screen* {
        return new quorvane::DashboardScreen(*context);
    };
    context->homeScreen = quorvane::screens::homeScreenEntry(*context);
    quorvane::NotificationService::install(*context);
    context->adminPanelScreen = [&context]() -> quorvane::ui::Screen* {
        return new quorvane::admin::AdminPanelScreen(*context);
    };
    quorvane::host::FeatureServices features(*context);
    // The store's notices for the user, taken from before the first box opens.
    nestra_ui::StoreNotices storeNotices(context->store().nestra(),
                                         [](std::string_view line) { quorvane::log::line(line); });

    quorvane::host::HostWindow window;
    QTimer::singleShot(0, &app, [&] { start(*context, window, storeNotices); });
    const int code = app.exec();
    return code;
}
