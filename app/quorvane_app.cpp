/*
 * Runs the application's start-up in a fixed order and builds the root view. appMain awaits the
 * cloud session, registers the background handler, points the store at the Documents folder and
 * opens every application box. It then finishes cut-short stock operations, reads the signed-in
 * user and hands a new QuorvaneApp to runApp. Last, it starts the notification set-up without
 * awaiting it. StartupSteps::application supplies the real steps.
 */
#include "quorvane_app.h"

#include "app_context.h"
#include "cloud/cloud_app.h"
#include "cloud/messaging.h"
#include "dashboard_screen.h"
#include "models/box_names.h"
#include "notification_service.h"
#include "nestra_ui/engine.h"
#include "platform/known_folders.h"
#include "platform/process_clock.h"
#include "screens/login_screen.h"
#include "screens/screen_support.h"
#include "services/stock/stock_service.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QVBoxLayout>

namespace quorvane {

using screens::logLine;

QuorvaneApp::QuorvaneApp(AppContext& context, bool loggedIn, QStringList finishedOperations, QWidget* parent)
    : QWidget(parent), _loggedIn(loggedIn), _navigator(new ui::Navigator(this)),
      _finishedOperations(std::move(finishedOperations)) {
    setObjectName("QuorvaneApp");
    setWindowTitle(kAppTitle);
    // Fixed rather than taken from the system; child widgets inherit the widget's locale.
    setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->addWidget(_navigator);
    if (loggedIn)
        _navigator->setInitialScreen(new DashboardScreen(context));
    else
        _navigator->setInitialScreen(new screens::LoginScreen(context));
}

StartupSteps StartupSteps::application(AppContext& context) {
    StartupSteps steps;
    // Each lambda captures the context by reference, so the context must outlive the returned
    // steps.
    steps.initializeCloud = [&context]() -> QCoro::Task<void> { co_await context.cloud().restoreSession(); };
    steps.registerBackgroundHandler = [&context] {
        context.cloud().messaging().onBackgroundMessage(NotificationService::backgroundHandler);
    };
    // Directly in the user's Documents folder (created when missing).
    steps.initializeStore = [&context] { context.store().initIn(platform::documentsFolder()); };
    steps.initializeNotifications = [&context]() -> QCoro::Task<void> {
        co_await NotificationService::initialize(context);
    };
    return steps;
}

QCoro::Task<void> initializeNotificationsSafely(std::function<QCoro::Task<void>()> initialize) {
    QElapsedTimer watch;
    watch.start();
    logLine("NOTIFICATION INIT: started");
    // Any std::exception thrown by the set-up is logged and swallowed, so this task never raises.
    try {
        co_await initialize();
        logLine("NOTIFICATION INIT: completed in " + QString::number(watch.elapsed()) + " ms");
    } catch (const std::exception& e) {
        logLine("Notification initialization failed: " + screens::errorText(e));
    }
}

void logProcessTime(const QString& what) {
    if (const std::optional<int64_t> ms = platform::millisecondsSinceProcessStart())
        logLine("PROCESS TIME " + QString::number(*ms) + " ms: " + what);
}

QCoro::Task<void> appMain(AppContext& context, StartupSteps steps, std::function<void(QuorvaneApp*)> runApp) {
    // Checked first because the root view is a widget, and widgets need a QApplication.
    if (!QApplication::instance()) throw StateError("The UI bindings are not initialized.");
    QElapsedTimer watch;
    watch.start();
    auto step = [&watch](const QString& text) {
        logLine("STARTUP TIME " + QString::number(watch.elapsed()) + " ms: " + text);
    };
    step("UI bindings initialized");
    // The stopwatch starts late: the program's libraries and the UI bindings came first.
    logProcessTime("start-up clock started");

    co_await steps.initializeCloud();
    step("Firebase initialized");

    steps.registerBackgroundHandler();
    step("Background notification handler registered");

    // Runs before the boxes are opened, because it points the store at the folder they live in.
    steps.initializeStore();
    step("Nestra initialized");

    for (const char* name : kApplicationBoxes) {
        // A failure to open a box propagates out of appMain, and then no root view is made.
        co_await context.store().openBox(name);
        step(QString(name) + " opened");
    }
    // A stock operation that a kill cut short is completed or undone before any screen shows
    // stock; each one is told in a line of the log, and on screen to the user who started it.
    QStringList finishedOperations;
    // A failure here is only logged: start-up goes on, and the operations are left for the next
    // stock change.
    try {
        const std::vector<FinishedNote> finished = co_await context.stock().finishUnfinishedOperations();
        for (const FinishedNote& note : finished)
            if (const auto notice = note.userNotice()) finishedOperations.append(QString::fromStdString(*notice));
        step("Unfinished stock operations finished: " + QString::number(finished.size()));
    } catch (const std::exception& e) {
        logLine("Unfinished stock operations could not be finished: " + screens::errorText(e));
        step("Unfinished stock operations left for the next stock change");
    }

    const std::optional<cloud::CloudUser> user = context.identity->currentUser();
    logLine("===== APP START AUTH CHECK =====");
    logLine("STARTUP USER UID: " + (user ? user->uid : QString("null")));
    logLine("STARTUP USER EMAIL: " + (user && user->email ? *user->email : QString("null")));
    // Signed in means only that the identity service has a current user; the email may be absent.
    const bool loggedIn = user.has_value();
    step("Auth status checked");

    // The root view is made without a parent and passed to runApp.
    runApp(new QuorvaneApp(context, loggedIn, std::move(finishedOperations)));
    step("Root view started");

    // Started without co_await, so appMain finishes while the set-up keeps running; its own catch
    // keeps failures from escaping.
    initializeNotificationsSafely(steps.initializeNotifications);
}

}  // namespace quorvane
