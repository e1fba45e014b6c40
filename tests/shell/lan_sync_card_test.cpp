// The dashboard's LAN-sync card: runs without a pairing, the connect dialog, and a desktop that
// says which stock events of its devices it could not apply.
#include "shell_fixture.h"

#include "dashboard_screen.h"
#include "models/product_model.h"
#include "screens/lan_sync_card.h"
#include "services/local_sync_merge.h"
#include "services/local_sync_service.h"
#include "ui/widgets.h"
#include "ui/modal.h"

#include <QLabel>
#include <QPushButton>

namespace quorvane::testing {
namespace {

class LanSyncCardTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        for (const char* name : {"productsBox", "stockLedgerBox", "pendingSyncBox"}) await(store->openBox(name));
        signIn("user-1");
        dashboard = new DashboardScreen(*context);
        nav->setInitialScreen(dashboard);
        ASSERT_TRUE(shown(dashboard));
        card = &dashboard->lanSyncCard();
    }
    QString labelText(const char* name) {
        auto* label = dashboard->findChild<QLabel*>(name);
        return label ? label->text() : QString();
    }
    DashboardScreen* dashboard = nullptr;
    LanSyncCard* card = nullptr;
};

TEST_F(LanSyncCardTest, ARunWithoutAPairingStoresThePendingRecordAndSaysSoOnlyWhenManual) {
    await(card->syncCompanyProducts());
    EXPECT_EQ(card->status(), QString("LAN connection उपलब्ध नहीं है। बदलाव Pending Sync में सुरक्षित हैं।"));
    const nestra::Value first = store->box("pendingSyncBox").get("user-1");
    ASSERT_TRUE(first.isMap());
    EXPECT_FALSE(card->isBusy());

    card->setClientMode(false);  // clears the status
    await(card->syncCompanyProducts(true));
    EXPECT_EQ(card->status(), std::nullopt) << "an automatic run stops quietly";
    EXPECT_NE(store->box("pendingSyncBox").get("user-1")["queueId"], first["queueId"]) << "replaced by the later run";

    auto token = std::make_shared<SyncCancellationToken>();
    token->cancel();
    await(store->box("pendingSyncBox").deleteKey("user-1"));
    await(card->syncCompanyProducts(true, token));
    EXPECT_FALSE(store->box("pendingSyncBox").containsKey("user-1")) << "a cancelled run does nothing";
}

TEST_F(LanSyncCardTest, ConnectWithABlankAddressShowsTheFacadesErrorAndKeepsTheSavedAddress) {
    preferences->setString(platform::prefs::savedDesktopIp, "10.0.0.5");
    auto connecting = card->connectToDesktop();
    ui::Dialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = nav->findChild<ui::Dialog*>()) != nullptr; }));
    auto* ip = dialog->findChild<ui::TextField*>("desktopIp");
    ASSERT_NE(ip, nullptr);
    EXPECT_EQ(ip->text(), "10.0.0.5");
    ip->setText("  ");
    for (auto* b : dialog->findChildren<QPushButton*>())
        if (b->text() == "Connect") b->click();
    await(std::move(connecting));
    ASSERT_TRUE(card->status().has_value());
    EXPECT_TRUE(card->status()->startsWith("कनेक्शन नहीं हुआ: ")) << card->status()->toStdString();
    EXPECT_GT(card->status()->size(), QString("कनेक्शन नहीं हुआ: ").size()) << "followed by the facade's text";
    EXPECT_EQ(preferences->getString(platform::prefs::savedDesktopIp), QString("10.0.0.5"));
    EXPECT_FALSE(card->isBusy());
}

TEST_F(LanSyncCardTest, TheDesktopsCardSaysWhichStockEventsItRefused) {
    card->setOpen(true);
    EXPECT_EQ(labelText("refusedStockEvents"), QString());
    const nestra::Value event = nestra::Value::Map{{"eventId", "e1"},       {"syncEligible", true}, {"userUid", "user-1"},
                                                   {"companyId", "c1"},     {"productId", "gone"},  {"change", -1.0}};
    const nestra::Value push = nestra::Value::Map{{"uid", "user-1"},
                                                  {"companies", nestra::Value::List{}},
                                                  {"products", nestra::Value::List{}},
                                                  {"stockLedger", nestra::Value::List{event}}};
    await(context->localSyncMerge().mergeDesktopChanges(push));
    card->setOpen(true);  // rebuilt, as after every exchange
    EXPECT_TRUE(labelText("refusedStockEvents").startsWith("1 Stock")) << labelText("refusedStockEvents").toStdString();
    EXPECT_TRUE(labelText("refusedStockEvents").contains("gone"));
}

}  // namespace
}  // namespace quorvane::testing
