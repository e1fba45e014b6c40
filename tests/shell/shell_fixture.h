// A signed-in (or not) application shell on a store in a temporary folder, with an identity
// service and a document store that the test drives, and a navigator in a window.
#pragma once

#include "app_context.h"
#include "cloud/config.h"
#include "dashboard_screen.h"
#include "models/company_model.h"
#include "nestra.h"
#include "io/faulty_file_system.h"
#include "nestra_ui/engine.h"
#include "platform/image_picker.h"
#include "platform/preferences.h"
#include "support/gate.h"
#include "support/navigator_window.h"
#include "support/qstring_printer.h"
#include "ui/navigator.h"
#include "ui/snack_bar.h"
#include "util/log.h"

#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::testing {

class FakeIdentity : public Identity {
public:
    std::optional<cloud::CloudUser> user;
    // Each may throw; empty: succeed (sign-in and sign-up then sign the given address in).
    std::function<std::optional<cloud::CloudUser>(const QString&, const QString&)> onSignIn, onCreate;
    std::function<void(const QString&)> onReset;
    std::function<void()> onSignOut;
    std::vector<std::pair<QString, QString>> signIns, creates;
    std::vector<QString> resets;
    int signOuts = 0;

    std::optional<cloud::CloudUser> currentUser() const override { return user; }
    QCoro::Task<std::optional<cloud::CloudUser>> signIn(QString email, QString password) override {
        signIns.emplace_back(email, password);
        user = onSignIn ? onSignIn(email, password) : cloud::CloudUser{"uid-" + email, email};
        co_return user;
    }
    QCoro::Task<std::optional<cloud::CloudUser>> createUser(QString email, QString password) override {
        creates.emplace_back(email, password);
        user = onCreate ? onCreate(email, password) : cloud::CloudUser{"new-uid", email};
        co_return user;
    }
    QCoro::Task<void> sendPasswordResetEmail(QString email) override {
        resets.push_back(email);
        if (onReset) onReset(email);
        co_return;
    }
    QCoro::Task<void> signOut() override {
        ++signOuts;
        if (onSignOut) onSignOut();
        user.reset();
        co_return;
    }
};

class FakeDocuments : public CloudDocuments {
public:
    struct Write {
        QString path;
        nestra::Value::Map fields;
        bool merge;
        QStringList stamped;
    };
    std::map<QString, nestra::Value::Map> documents;
    std::vector<Write> writes;
    std::function<void()> onSet;  // may throw
    std::optional<Gate> holdSet;  // when set, writes wait until it opens

    QCoro::Task<std::optional<nestra::Value::Map>> getDocument(QString path) override {
        auto it = documents.find(path);
        if (it == documents.end()) co_return std::nullopt;
        co_return it->second;
    }
    QCoro::Task<void> setDocument(QString path, nestra::Value::Map fields, bool merge, QStringList stamped) override {
        if (holdSet) {
            Gate gate = *holdSet;
            co_await gate;
        }
        if (onSet) onSet();
        writes.push_back({path, fields, merge, stamped});
        co_return;
    }
};

class FakeImagePicker : public platform::ImagePicker {
public:
    std::function<std::optional<QByteArray>()> next;
    QCoro::Task<std::optional<QByteArray>> pickImage(QWidget*) override { co_return next(); }
};

// LAN sync on 127.0.0.1 with ports that the system picks, discovery probing loopback only: no
// test binds the application's fixed ports or sends a broadcast. A test that pairs sets
// `client.port` to the serving desktop's port.
inline LocalSyncService::Options loopbackLocalSync() {
    LocalSyncService::Options options;
    options.server.bindAddress = QHostAddress::LocalHost;
    options.server.port = 0;
    options.server.discoveryPort = 0;
    options.client.discoveryTarget = QHostAddress::LocalHost;
    return options;
}

// An application context whose store lives in `folder` over `files` (null: the real file system).
inline std::unique_ptr<AppContext> makeShellContext(const QString& folder, std::shared_ptr<nestra::FileSystem> files,
                                                    LocalSyncService::Options localSync) {
    auto context = std::make_unique<AppContext>(cloud::Config(), nullptr,
                                                std::make_unique<platform::Preferences>(folder + "/preferences.json"),
                                                std::move(files), std::move(localSync));
    context->store().initIn(folder);
    return context;
}

// Closes the window; what its closed screens queued (their deletion among it) runs before the
// store closes.
inline void closeShell(std::unique_ptr<QWidget>& window, nestra::Nestra& store) {
    window.reset();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoro::waitFor(store.closeAll());
}

class ShellTest : public ::testing::Test {
protected:
    template <class F>
    auto await(F&& future) {
        return QCoro::waitFor(std::forward<F>(future));
    }

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        faults = std::make_shared<nestra::FaultyFileSystem>();
        context = makeShellContext(dir.path(), faults, localSyncOptions);
        store = &context->store().nestra();
        for (const char* name : {"companyBox", "invoicesBox"}) await(store->openBox(name));
        preferences = &context->preferences();
        context->identity = &identity;
        context->documents = &documents;
        context->imagePicker = &picker;
        context->unreadCount = &unread;
        context->dashboardScreen = [this]() -> ui::Screen* { return new DashboardScreen(*context); };
        ui::SnackBar::clearRecorded();
        log::setSink([this](std::string_view line) { logLines.emplace_back(line); });

        window = showNavigatorWindow(QSize(1280, 720), nav);
    }

    void TearDown() override {
        closeShell(window, *store);
        log::setSink({});
        context.reset();
    }

    // Runs the event loop until the condition holds (false after the time-out).
    bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000) {
        return QTest::qWaitFor(condition, timeoutMs);
    }
    // Waits until the screen has run the work it defers to its first frame.
    [[nodiscard]] bool shown(const ui::Screen* screen) {
        return waitUntil([screen] { return screen->isFirstFrameDone(); });
    }

    void signIn(const QString& uid = "user-1", const QString& email = "a@b.co") {
        identity.user = cloud::CloudUser{uid, email};
    }

    nestra::Box& companyBox() { return store->box("companyBox"); }

    static CompanyModel company(const std::string& id, const std::string& name) {
        CompanyModel c;
        c.id = id;
        c.name = name;
        return c;
    }
    void storeCompanies(const std::string& uid, const std::vector<CompanyModel>& list) {
        await(companyBox().put(nestra::StoreKey(companyListKey(uid)), companyListValue(list)));
    }
    std::vector<CompanyModel> storedCompanies(const std::string& uid) {
        return readCompanyList(companyBox().get(nestra::StoreKey(companyListKey(uid))), "test: ");
    }

    std::vector<QString> snackTexts() const {
        std::vector<QString> out;
        for (const auto& r : ui::SnackBar::recorded()) out.push_back(r.text);
        return out;
    }
    QString lastSnack() const {
        return ui::SnackBar::recorded().empty() ? QString() : ui::SnackBar::recorded().back().text;
    }
    // The kind of the last snack bar; a failure of the test, not a crash, when none was shown.
    ui::SnackKind lastSnackKind() const {
        if (ui::SnackBar::recorded().empty()) {
            ADD_FAILURE() << "no snack bar was shown";
            return {};
        }
        return ui::SnackBar::recorded().back().kind;
    }

    // The index of the first log line equal to `line`, or -1.
    int logIndex(const std::string& line) const {
        for (size_t i = 0; i < logLines.size(); ++i)
            if (logLines[i] == line) return static_cast<int>(i);
        return -1;
    }

    QTemporaryDir dir;
    // The context's LAN sync; a fixture may change it before SetUp makes the context.
    LocalSyncService::Options localSyncOptions = loopbackLocalSync();
    std::shared_ptr<nestra::FaultyFileSystem> faults;
    FakeIdentity identity;
    FakeDocuments documents;
    FakeImagePicker picker;
    ui::ValueNotifier<int> unread{0};
    // The test's own application context, over a store whose file system can be told to fail.
    std::unique_ptr<AppContext> context;
    nestra::Nestra* store = nullptr;
    platform::Preferences* preferences = nullptr;
    std::vector<std::string> logLines;
    std::unique_ptr<QWidget> window;
    ui::Navigator* nav = nullptr;
};

}  // namespace quorvane::testing
