// The user's e-way bill drafts: whole copies of the e-way bill form kept in the user's own box
// "ewayBillDrafts_" + user id, opened on first use and left open. Drafts are added under the
// box's next integer key and deleted by that stored key, never by a position in a list that may
// have changed since it was shown. Drafts are never sent anywhere.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <qcoro/qcorotask.h>

#include "object/value.h"
#include "services/eway_bill/eway_bill_request.h"

namespace nestra {
class Box;
class Nestra;
}  // namespace nestra

namespace quorvane::eway {

struct StoredDraft {
    nestra::StoreKey key;
    nestra::Value::Map draft;
};

class EwayBillDraftService {
public:
    explicit EwayBillDraftService(nestra::Nestra& engine) : _engine(engine) {}

    static std::string boxName(std::string_view uid);

    // Adds the draft under the next integer key.
    QCoro::Task<void> save(std::string uid, nestra::Value::Map draft);
    // The drafts that are maps, newest first by their "savedAt" text.
    QCoro::Task<std::vector<StoredDraft>> list(std::string uid);
    // Deletes the draft stored under `key`; nothing happens when it is already gone.
    QCoro::Task<void> remove(std::string uid, nestra::StoreKey key);

private:
    QCoro::Task<nestra::Box*> open(const std::string& uid);
    nestra::Nestra& _engine;
};

// The stored draft of the form: user id, the time of saving, the choices, the fields, the goods
// lines and their totals, keys in their stored order.
nestra::Value::Map draftFromForm(const EwayBillForm& form, std::string_view uid, int64_t savedAtMicros);

// Puts a draft back into the form: choices (with their defaults), every field (an absent key
// gives the empty text), the goods lines that are maps, and the document date when it reads as a
// date in the picker's range (otherwise the form keeps its date). The stored totals are not read.
// Tells whether the draft's date was taken.
bool applyDraft(const nestra::Value::Map& draft, EwayBillForm& form);

}  // namespace quorvane::eway
