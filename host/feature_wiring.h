// The services behind the menu's feature entries (e-way bills, Google Drive backup) and the
// entries themselves, made once for the application context by the host program.
#pragma once

#include <memory>

namespace quorvane {
class AppContext;
class EwayBillAccessService;
class GoogleDriveService;
class GoogleDriveBackupService;
namespace eway {
class EwayBillSources;
class EwayBillDraftService;
class EwayBillApiService;
}  // namespace eway
}  // namespace quorvane

namespace quorvane::host {

class FeatureServices {
public:
    // Makes the services over the context (its identity, documents, store, preferences and
    // config) and fills the context's entries for the e-way bill screens and the backup screen,
    // the e-way bill switch and the logout's Google Drive step. Lives as long as the context.
    explicit FeatureServices(AppContext& context);
    ~FeatureServices();

private:
    std::unique_ptr<EwayBillAccessService> _ewayAccess;
    std::unique_ptr<eway::EwayBillSources> _ewaySources;
    std::unique_ptr<eway::EwayBillDraftService> _ewayDrafts;
    std::unique_ptr<eway::EwayBillApiService> _ewayApi;
    std::unique_ptr<GoogleDriveService> _drive;
    std::unique_ptr<GoogleDriveBackupService> _backup;
};

}  // namespace quorvane::host
