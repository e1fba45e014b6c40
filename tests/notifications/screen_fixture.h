// The application context over a store in a temporary folder with "notificationsBox" open, its
// cloud clients pointed at an in-memory document service on loopback (the local stand-in's),
// an identity and admin documents that the test sets, and a navigator in a window.
#pragma once

#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "app_context.h"
#include "inbox_fixture.h"
#include "nestra_ui/engine.h"
#include "notification_service.h"
#include "shell/shell_fixture.h"
#include "support/navigator_window.h"
#include "ui/modal.h"

namespace quorvane::testing {

// Builds a fresh context for each test and tears it down in a set order.
class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Each request that reaches the test HTTP server is answered by the in-memory document
        // store.
        server.setHandler([this](const RecordedRequest& r) { return documents.handle(r); });
        // The context's cloud clients use a configuration aimed at that server, and preferences
        // live in the temporary folder.
        context = std::make_unique<AppContext>(fakeConfig(server), nullptr,
                                               std::make_unique<platform::Preferences>(dir.filePath("preferences.json")));
        // The store is rooted in the temporary folder, and the notifications box is opened before
        // any screen or service reads it.
        context->store().initIn(dir.path());
        await(context->store().openBox(notification::kBoxName));
        // The context keeps pointers to these fixture members. TearDown therefore resets the
        // context explicitly, while they still exist.
        context->identity = &identity;
        context->documents = &adminDocuments;
        context->imagePicker = &picker;
        context->unreadCount = &unread;
        // Installed only after the identity, documents and unread pointers are set.
        NotificationService::install(*context);
        ui::SnackBar::clearRecorded();
        // Each log line is kept in logged, so tests can look for a given line.
        log::setSink([this](std::string_view line) { logged.emplace_back(line); });
        // Shows a 900×800 window and sets nav to its navigator.
        window = showNavigatorWindow(QSize(900, 800), nav);
    }

    void TearDown() override {
        // The window goes first. Posted events and deferred deletions are then flushed, so widgets
        // queued for deletion are gone before the store closes its boxes.
        window.reset();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Every box is closed and awaited while the context still exists; the log sink is cleared
        // before the context is released.
        await(task(context->store().nestra().closeAll()));
        log::setSink({});
        context.reset();
    }

    NotificationInbox& inbox() { return context->notifications(); }
    nestra::Box& box() { return context->store().nestra().box(notification::kBoxName); }

    void putRecord(const std::string& key, nestra::Value::Map record) {
        await(task(box().put(nestra::StoreKey(key), nestra::Value(std::move(record)))));
    }

    // Processes events while it polls, and gives false if the condition is not met within the
    // timeout (10 seconds unless given).
    bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
        return QTest::qWaitFor(condition, timeoutMs);
    }

    // Presses the button of the open dialog with that label.
    bool pressDialogButton(const QString& label) {
        // Gives false if no layer appears in time. Only the top layer is searched, and the first
        // button whose text matches exactly is clicked.
        if (!waitUntil([&] { return !nav->layers().empty(); })) return false;
        for (auto* b : nav->layers().back()->findChildren<QPushButton*>())
            if (b->text() == label) {
                b->click();
                return true;
            }
        return false;
    }

    QString lastSnack() const {
        // Empty when no snack bar was recorded.
        return ui::SnackBar::recorded().empty() ? QString() : ui::SnackBar::recorded().back().text;
    }

    QTemporaryDir dir;
    FakeHttpServer server;
    DocumentStore documents;
    std::unique_ptr<AppContext> context;
    FakeIdentity identity;
    FakeDocuments adminDocuments;
    FakeImagePicker picker;
    ui::ValueNotifier<int> unread{0};
    std::vector<std::string> logged;
    std::unique_ptr<QWidget> window;
    ui::Navigator* nav = nullptr;
};

}  // namespace quorvane::testing
