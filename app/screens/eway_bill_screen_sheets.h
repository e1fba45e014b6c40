// The e-way bill screen's layers: the drafts sheet (a list view over the user's drafts) and the
// result dialog. They show what they are given and answer what the user chose; the screen reads
// and writes the drafts.
#pragma once

#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "services/eway_bill/eway_bill_api_service.h"
#include "services/eway_bill/eway_bill_draft_service.h"

class QWidget;

namespace quorvane::screens {

// A draft tapped in the drafts sheet: to be opened, or (its trash button) deleted.
struct DraftChoice {
    enum class Action { open, remove };
    Action action = Action::open;
    eway::StoredDraft draft;  // a copy, taken before the sheet goes
};

// Shows `drafts` (or a line that there are none) in a bottom sheet over the screen that holds
// `over`, and completes with the user's choice; none when the sheet is dismissed.
QCoro::Task<std::optional<DraftChoice>> chooseEwayBillDraft(QWidget* over, std::vector<eway::StoredDraft> drafts);

// The dialog of a generated e-way bill: its number, date and validity, where the backend gave them.
QCoro::Task<void> showEwayBillResult(QWidget* over, eway::EwayBillApiResult result);

}  // namespace quorvane::screens
