// The application's entry and its root view.
//
// appMain brings up the UI bindings, the cloud app, the background push handler and the store
// with the application's boxes (the six of the records, then the notes of stock operations in
// progress, whose unfinished operations it finishes), decides from the identity service whether
// somebody is signed in, hands the root view to the host, and last starts the notification
// set-up without waiting for it. Every step writes a "STARTUP TIME <ms> ms: <step>" line, timed
// from the start of appMain; the line "PROCESS TIME <ms> ms: start-up clock started" says how
// long the process had been running by then (the host writes the same for its first window).
#pragma once

#include "ui/navigator.h"

#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

namespace quorvane {

class AppContext;

// The root view: the application shell with its navigator, whose first screen is the dashboard
// when somebody is signed in and the sign-in screen otherwise. Made once, by appMain, with what
// the user is to be told of the stock operations that start-up finished (showStartupNotices).
class QuorvaneApp : public QWidget {
    Q_OBJECT
public:
    QuorvaneApp(AppContext& context, bool loggedIn, QStringList finishedOperations = {}, QWidget* parent = nullptr);
    bool loggedIn() const { return _loggedIn; }
    ui::Navigator* navigator() const { return _navigator; }
    // For each stock operation that a kill had cut short and start-up completed or undid, the
    // text that names it and says which, for the user who started it.
    const QStringList& finishedOperations() const { return _finishedOperations; }

private:
    bool _loggedIn;
    ui::Navigator* _navigator;
    QStringList _finishedOperations;
};

// The steps of start-up that reach outside the application, replaceable in tests.
struct StartupSteps {
    // Brings up the cloud app (restores the session of the last run).
    std::function<QCoro::Task<void>()> initializeCloud;
    // Registers the handler of push messages that arrive in the background.
    std::function<void()> registerBackgroundHandler;
    // Points the store engine at the user's Documents folder.
    std::function<void()> initializeStore;
    // The notification set-up; its failure is logged and ignored.
    std::function<QCoro::Task<void>()> initializeNotifications;

    // The steps of the real application, on the context's cloud app and store.
    static StartupSteps application(AppContext& context);
};

// Runs start-up on the given context and hands the root view to `runApp`. Raises when a step
// before the root view fails (a box cannot be opened: another copy of the program holds it).
QCoro::Task<void> appMain(AppContext& context, StartupSteps steps, std::function<void(QuorvaneApp*)> runApp);

// Writes "PROCESS TIME <ms> ms: <what>", the milliseconds since the process started (as the
// system counts them, before any of our code ran); nothing where the system does not say.
void logProcessTime(const QString& what);

// The notification set-up as start-up runs it: logged, timed, never failing.
QCoro::Task<void> initializeNotificationsSafely(std::function<QCoro::Task<void>()> initialize);

// The application's names (window title, data folder).
inline constexpr const char* kAppTitle = "Quorvane Pro";

}  // namespace quorvane
