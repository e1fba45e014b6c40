/*
 * Builds the e-way bill and Google Drive backup services from the app context and hooks them into
 * the context as callbacks that open screens or run actions. The services live in this object, and
 * each callback captures `this` or the context, so both must outlive any call to them.
 */
#include "feature_wiring.h"

#include <QDesktopServices>
#include <QUrl>

#include "admin/eway_bill_access_service.h"
#include "admin/eway_bill_admin_screen.h"
#include "app_context.h"
#include "cloud/cloud_app.h"
#include "cloud/credential_store.h"
#include "nestra_ui/engine.h"
#include "screens/backup_screen.h"
#include "screens/eway_bill_screen.h"
#include "services/eway_bill/eway_bill_api_service.h"
#include "services/eway_bill/eway_bill_draft_service.h"
#include "services/eway_bill/eway_bill_sources.h"
#include "services/drive_backup/google_drive_backup_service.h"
#include "services/drive_backup/google_drive_service.h"

namespace quorvane::host {

// `_backup` is handed `*_drive`, so `_drive` must be declared before `_backup` in the class,
// because members are initialized in declaration order.
FeatureServices::FeatureServices(AppContext& context)
    : _ewayAccess(std::make_unique<EwayBillAccessService>(*context.identity, *context.documents)),
      _ewaySources(std::make_unique<eway::EwayBillSources>(context.store().nestra())),
      _ewayDrafts(std::make_unique<eway::EwayBillDraftService>(context.store().nestra())),
      _ewayApi(std::make_unique<eway::EwayBillApiService>(context.cloud().config().ewayBillEndpoint)),
      _drive(std::make_unique<GoogleDriveService>(
          context.cloud().config(), cloud::makeKeyringCredentialStore(QStringLiteral("Quorvane")),
          [](const QUrl& url) { return QDesktopServices::openUrl(url); })),
      _backup(std::make_unique<GoogleDriveBackupService>(context.store().nestra(), *_drive, context.preferences(),
                                                         [&context] { return context.signedInUid(); })) {
    context.canUseEwayBill = [this]() -> QCoro::Task<bool> { co_return co_await _ewayAccess->canUseEwayBill(); };
    context.ewayBillScreen = [this, &context]() -> ui::Screen* {
        // Each call builds a fresh screen over the shared services.
        return new screens::EwayBillScreen({*context.identity, *_ewayAccess, *_ewaySources, *_ewayDrafts, *_ewayApi,
                                            [&context]() -> QCoro::Task<std::optional<QString>> {
                                                // The identity token is fetched each time the screen
                                                // asks for it, not once when the screen is built.
                                                co_return co_await context.cloud().auth().getIdToken(true);
                                            }});
    };
    context.ewayBillAdminScreen = [&context]() -> ui::Screen* {
        // Needs only the context's documents, so it captures no service.
        return new screens::EwayBillAdminScreen(*context.documents);
    };
    context.backupScreen = [this]() -> ui::Screen* { return new screens::GoogleDriveBackupScreen(*_drive, *_backup); };
    context.disconnectGoogleDrive = [this]() -> QCoro::Task<void> { co_await _drive->disconnect(); };
}

// Defined here, where the services' types are complete, so the unique_ptr members can destroy
// them.
FeatureServices::~FeatureServices() = default;

}  // namespace quorvane::host
