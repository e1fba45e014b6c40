// Whether the e-way bill feature is on for the signed-in user, as the e-way bill screen asks it
// when it opens. The feature switch that answers belongs to the admin panel, which switches it.
#pragma once

#include <qcoro/qcorotask.h>

namespace quorvane::eway {

class EwayBillAccess {
public:
    virtual ~EwayBillAccess() = default;
    // False without a signed-in user or when the switch is off or cannot be read; never raises.
    virtual QCoro::Task<bool> canUseEwayBill() = 0;
};

}  // namespace quorvane::eway
