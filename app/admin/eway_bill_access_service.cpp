/*
 * Decides whether the e-way bill feature may be used: a user must be signed in and the settings
 * document's ewayBillEnabled must be the boolean true; a missing document, another value type or
 * any exception gives false.
 */
#include "admin/eway_bill_access_service.h"

#include "app_context.h"

namespace quorvane {

QCoro::Task<bool> EwayBillAccessService::canUseEwayBill() {
    if (!_identity.currentUser()) co_return false;
    co_return co_await isAdminFeatureEnabled();
}

QCoro::Task<bool> EwayBillAccessService::isAdminFeatureEnabled() {
    try {
        const auto document = co_await _documents.getDocument(kSettingsPath);
        if (!document) co_return false;
        const nestra::Value& enabled = document->get("ewayBillEnabled");
        co_return enabled.isBool() && enabled.asBool();
    } catch (...) {
        co_return false;
    }
}

}  // namespace quorvane
