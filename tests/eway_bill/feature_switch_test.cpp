/*
 * Tests the e-way bill feature switch: EwayBillAccessService, which decides from the settings
 * document whether the signed-in user may use the feature, and EwayBillAdminScreen, which shows
 * and writes that setting. ScriptedDocuments wraps the fake document store so a test can count
 * reads, make a read throw, or hold a write until a Gate opens. The screen tests run inside
 * ShellTest's navigator and check the resulting snack bars, log lines and recorded writes.
 */
#include <QCheckBox>

#include <gtest/gtest.h>

#include "admin/eway_bill_access_service.h"
#include "admin/eway_bill_admin_screen.h"
#include "shell/shell_fixture.h"
#include "support/gate.h"
#include "ui/app_bar.h"
#include "util/value_text.h"

namespace quorvane {
namespace {

using nestra::Value;
using testing::FakeDocuments;
using testing::FakeIdentity;

// A document store whose reads can fail or wait for the test.
class ScriptedDocuments : public FakeDocuments {
public:
    // Runs before the read is passed on, so a test can make getDocument throw.
    std::function<void()> onGet;
    int reads = 0;
    // While set, each setDocument waits on this gate before writing, which holds the screen in its
    // saving state until the test opens it.
    std::optional<testing::Gate> writeGate;
    QCoro::Task<std::optional<Value::Map>> getDocument(QString path) override {
        // Counted before onGet runs, so reads that throw are counted too.
        ++reads;
        if (onGet) onGet();
        co_return co_await FakeDocuments::getDocument(path);
    }
    QCoro::Task<void> setDocument(QString path, Value::Map fields, bool merge, QStringList stamped) override {
        if (writeGate) co_await *writeGate;
        co_await FakeDocuments::setDocument(path, fields, merge, stamped);
    }
};

Value::Map settings(Value enabled) {
    Value::Map doc;
    doc.set("ewayBillEnabled", enabled);
    return doc;
}

TEST(EwayBillAccess, OnlyABooleanTrueTurnsTheFeatureOnReadFreshEachTime) {
    FakeIdentity identity;
    ScriptedDocuments documents;
    EwayBillAccessService access(identity, documents);
    auto can = [&] { return QCoro::waitFor(access.canUseEwayBill()); };

    EXPECT_FALSE(can());
    EXPECT_EQ(documents.reads, 0);  // nobody signed in: nothing read

    identity.user = cloud::CloudUser{"u1", std::nullopt};
    // Only a real boolean true turns the feature on. The text "true", the number 1 and false all
    // leave it off.
    const std::pair<std::optional<Value>, bool> cases[] = {
        {std::nullopt, false},  // no document
        {Value(), false},       // no field (null)
        {Value("true"), false},
        {Value(1), false},
        {Value(false), false},
        {Value(true), true},
    };
    for (const auto& [flag, on] : cases) {
        documents.documents.clear();
        // The null case stores an empty map, so the document exists but has no ewayBillEnabled
        // field.
        if (flag) documents.documents[EwayBillAccessService::kSettingsPath] = flag->isNull() ? Value::Map{} : settings(*flag);
        EXPECT_EQ(can(), on) << (flag ? textForm(*flag) : "no document");
    }
    const int before = documents.reads;
    documents.documents[EwayBillAccessService::kSettingsPath] = settings(false);
    EXPECT_FALSE(can());
    // The second call reads the document again instead of reusing the earlier answer.
    EXPECT_EQ(documents.reads, before + 1);

    documents.documents[EwayBillAccessService::kSettingsPath] = settings(true);
    documents.onGet = [] { throw std::runtime_error("PERMISSION_DENIED"); };
    // A thrown read error is absorbed, and the check reports false instead of failing.
    EXPECT_FALSE(can());  // a failed read is off
}

class EwayBillAdminScreenTest : public testing::ShellTest {
protected:
    ScriptedDocuments docs;

    screens::EwayBillAdminScreen* open() {
        // An initial screen is set first, so the admin screen is pushed on top of it and a later
        // pop has somewhere to return to.
        nav->setInitialScreen(new ui::Screen());
        auto* screen = new screens::EwayBillAdminScreen(docs);
        nav->push(screen);
        // Waits until the first load of the setting finishes, so every test starts from the loaded
        // state.
        EXPECT_TRUE(waitUntil([&] { return !screen->isLoading(); }));
        return screen;
    }
};

TEST_F(EwayBillAdminScreenTest, SwitchWritesMergedWithTheServerTime) {
    // A text "true" reads as off here as well, matching the access service.
    docs.documents[EwayBillAccessService::kSettingsPath] = settings(Value("true"));
    auto* screen = open();
    EXPECT_FALSE(screen->featureSwitch()->isChecked());
    EXPECT_EQ(screen->statusText(), "Feature Status: OFF");
    EXPECT_EQ(screen->appBar()->title(), "E-Way Bill Management");

    // The gate is held so the switch can be checked while the write is still pending.
    docs.writeGate.emplace();
    screen->featureSwitch()->click();
    EXPECT_FALSE(screen->featureSwitch()->isEnabled());
    screen->featureSwitch()->click();  // a second change while saving is ignored
    screen->setEnabled(false);
    docs.writeGate->open();
    ASSERT_TRUE(waitUntil([&] { return !screen->isSaving(); }));

    // Two clicks still give exactly one write.
    ASSERT_EQ(docs.writes.size(), 1u);
    const auto& write = docs.writes.front();
    EXPECT_EQ(write.path, "app_settings/features");
    EXPECT_TRUE(write.merge);
    // The write merges into the document, and updatedAt is a stamped field, set by the server
    // rather than sent as a value.
    EXPECT_EQ(write.stamped, QStringList{"updatedAt"});
    EXPECT_EQ(write.fields.get("ewayBillEnabled"), Value(true));
    EXPECT_TRUE(screen->featureSwitch()->isChecked());
    EXPECT_EQ(screen->statusText(), "Feature Status: ON");
    EXPECT_EQ(lastSnack(), "E-Way Bill feature ON kar diya gaya hai.");
}

TEST_F(EwayBillAdminScreenTest, FailuresAreShownAndTheSwitchStays) {
    docs.onGet = [] { throw std::runtime_error("offline"); };
    auto* screen = open();
    EXPECT_FALSE(screen->isFeatureEnabled());
    EXPECT_EQ(lastSnack(), "Setting load failed: offline");
    ASSERT_FALSE(logLines.empty());
    EXPECT_EQ(logLines.back(), "E-Way Bill setting load error: offline");

    // The next save will throw, after the failed load left the switch off.
    docs.onSet = [] { throw std::runtime_error("denied"); };
    screen->featureSwitch()->click();
    ASSERT_TRUE(waitUntil([&] { return !screen->isSaving(); }));
    // After the failed save the switch shows the old value again and can be used once more.
    EXPECT_FALSE(screen->featureSwitch()->isChecked());
    EXPECT_TRUE(screen->featureSwitch()->isEnabled());
    EXPECT_EQ(lastSnack(), "Setting save failed: denied");
    EXPECT_EQ(lastSnackKind(), ui::SnackKind::error);
}

TEST_F(EwayBillAdminScreenTest, ClosingWhileSavingStillWritesButShowsNothing) {
    auto* screen = open();
    docs.writeGate.emplace();
    screen->featureSwitch()->click();
    // Clears the recorded snack bars, so the check below sees only what follows the pop.
    ui::SnackBar::clearRecorded();
    nav->pop();
    docs.writeGate->open();  // resumes the save at once
    EXPECT_EQ(docs.writes.size(), 1u);
    // The write still lands after the screen is gone, but nothing is shown.
    EXPECT_TRUE(ui::SnackBar::recorded().empty());
}

}  // namespace
}  // namespace quorvane
