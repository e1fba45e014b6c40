// Whether the e-way bill feature is offered: the boolean `ewayBillEnabled` of the shared cloud
// document app_settings/features, which administrators switch. Nothing is cached: every question
// reads the document again, so a change reaches the menu and the screen the next time they ask.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include "services/eway_bill/eway_bill_access.h"

namespace quorvane {

class Identity;
class CloudDocuments;

class EwayBillAccessService : public eway::EwayBillAccess {
public:
    static inline const QString kSettingsPath = QStringLiteral("app_settings/features");

    EwayBillAccessService(Identity& identity, CloudDocuments& documents)
        : _identity(identity), _documents(documents) {}

    // False without a signed-in user (nothing is read); otherwise isAdminFeatureEnabled().
    QCoro::Task<bool> canUseEwayBill() override;
    // True only when the document exists and its `ewayBillEnabled` is the boolean true (not the
    // text "true", not the number 1). A failed read answers false; nothing is logged or raised.
    QCoro::Task<bool> isAdminFeatureEnabled();

private:
    Identity& _identity;
    CloudDocuments& _documents;
};

}  // namespace quorvane
