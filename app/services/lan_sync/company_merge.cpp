/*
 * Merges the company lists that paired devices push into the user's stored list, and notes what
 * each reply carried so that the next push has a base. Both methods share `_pairings` through
 * `_pairing`, which finds or makes the record, marks it used and drops the least recently used
 * one. `mergePushed` rebuilds the stored list by id and then decides for each incoming company
 * whether to append it, merge it field by field against the pairing's held copy, or check it
 * against SentCompanies. `noteReply` sets the held copies: at once for a whole payload, or only
 * after a snapshot's pages have finished every collection.
 */
#include "services/lan_sync/company_merge.h"

#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "models/box_names.h"
#include "models/company_model.h"
#include "models/sync_payload.h"
#include "nestra.h"
#include "util/log.h"
#include "util/value_text.h"

namespace quorvane {

using nestra::Value;

namespace {

using Companies = std::vector<std::pair<std::string, Value>>;

// Anything that is not a list, a missing entry included, reads as no companies.
Value::List listOrEmpty(const Value& value) { return value.isAnyList() ? value.toList() : Value::List{}; }

// The stored form of each company of `list` that has an id and converts, with its id.
Companies storedForms(const Value& list) {
    Companies out;
    for (const Value& company : listOrEmpty(list)) {
        // The id is checked before conversion, so a company without one is neither converted nor
        // logged.
        if (!company.isMap() || textOrEmpty(company["id"]).empty()) continue;
        Value stored = CompanyMerge::storedForm(company);
        if (!stored.isNull()) out.emplace_back(textOrEmpty(stored["id"]), std::move(stored));
    }
    return out;
}

// The desktop's company `own` with every field in which `incoming` differs from `base` taken from
// `incoming` (all three in their stored form, but `own` as it is stored).
Value mergedFields(const Value& own, const Value& base, const Value& incoming) {
    const Value ownForm = CompanyMerge::storedForm(own);
    // When the desktop's own copy does not convert, the incoming company is taken whole.
    if (ownForm.isNull()) return incoming;
    Value::Map merged = ownForm.asMap();
    for (const auto& [field, value] : incoming.asMap())
        if (value != base[textOrEmpty(field)]) merged.set(field, value);
    Value out(std::move(merged));
    // When nothing changed, `own` is returned exactly as stored rather than in its converted form,
    // so the list compares equal and `mergePushed` skips the write.
    return out == ownForm ? own : out;
}

}  // namespace

Value CompanyMerge::storedForm(const Value& company) {
    try {
        return CompanyModel::fromJson(company).toJson();
    } catch (const std::exception& e) {
        log::line(std::string("LAN Sync company skipped: ") + e.what());
        return Value();
    }
}

CompanyMerge::Asked CompanyMerge::askedBy(const Value& request) {
    return Asked{textForm(request["operation"]), textForm(request["collection"]), textForm(request["snapshotId"])};
}

CompanyMerge::Pairing* CompanyMerge::_pairing(const LanPeer& peer, const std::string& uid) {
    // Without a peer id there is no pairing, so every incoming company goes down the no-base path.
    if (peer.id.empty()) return nullptr;
    Pairing& pairing = _pairings[peer.id];
    // A new uid under the same pairing resets the record, so one user's held copies never become
    // another user's base.
    if (pairing.uid != uid) pairing = Pairing{uid};
    pairing.lastUse = ++_uses;
    // The pairing just used has the highest lastUse, so it is never the one evicted. Erasing
    // another map node leaves the returned reference valid.
    if (_pairings.size() > kPairingsKept) {
        auto oldest = _pairings.begin();
        for (auto it = _pairings.begin(); it != _pairings.end(); ++it)
            if (it->second.lastUse < oldest->second.lastUse) oldest = it;
        _pairings.erase(oldest);
    }
    return &pairing;
}

QCoro::Task<void> CompanyMerge::mergePushed(Value incoming, std::string uid, LanPeer peer) {
    nestra::Box& box = _engine.box(kCompanyBox);
    const std::string key = companyListKey(uid);
    const Value stored = box.get(key);
    // The stored list by id, in its order; a later entry of an id replaces an earlier one in place.
    Companies merged;
    const auto find = [&merged](const std::string& id) {
        for (auto& entry : merged)
            if (entry.first == id) return &entry.second;
        return static_cast<Value*>(nullptr);
    };
    // When the stored list has two entries with one id, the later one overwrites the earlier one
    // in the earlier one's position.
    for (const Value& company : listOrEmpty(stored)) {
        if (!company.isMap()) continue;
        const std::string id = textOrEmpty(company["id"]);
        if (id.empty()) continue;
        if (Value* own = find(id)) *own = company;
        else merged.emplace_back(id, company);
    }
    Pairing* pairing = _pairing(peer, uid);
    std::optional<SentCompanies::Versions> sent;
    for (auto& [id, company] : storedForms(incoming)) {
        Value base;
        if (pairing) {
            Value& held = pairing->held[id];
            // The held copy becomes this push's company even when the desktop has no company with
            // that id, so the next push has a base for it.
            base = std::exchange(held, company);
        }
        Value* own = find(id);
        if (!own) {
            merged.emplace_back(id, std::move(company));
        } else if (!base.isNull()) {
            if (company != base) *own = mergedFields(*own, base, company);
        } else {
            // SentCompanies is read at most once per push, and only when some company has no base.
            if (!sent) sent = _sent.versions(uid);
            // Unchanged on the device since this desktop sent it, as far as can be told.
            if (!sent->contains(id, company)) *own = std::move(company);
        }
    }
    Value::List list;
    list.reserve(merged.size());
    for (auto& entry : merged) list.push_back(std::move(entry.second));
    Value next(std::move(list));
    // Writes only when the list changed, which also avoids a needless watcher notification.
    if (next != stored) co_await box.put(key, std::move(next));
}

QCoro::Task<void> CompanyMerge::noteReply(LanPeer peer, std::string uid, Asked asked, Value result) {
    const bool page = asked.operation == "snapshotPage";
    // pushBatch and snapshotStart are ignored. Every other operation except snapshotPage counts as
    // a whole payload with its companies under "companies".
    const bool wholePayload = !page && asked.operation != "pushBatch" && asked.operation != "snapshotStart";
    if (!page && !wholePayload) co_return;
    const bool companies = wholePayload || asked.collection == "companies";
    // A page of another collection carries no companies but can still mark its collection done.
    const Companies sent = companies ? storedForms(wholePayload ? result["companies"] : result["items"]) : Companies{};
    if (Pairing* pairing = _pairing(peer, uid)) {
        if (wholePayload) {
            pairing->held = std::map<std::string, Value>(sent.begin(), sent.end());
            pairing->snapshotId.clear();
            pairing->served.clear();
            pairing->done.clear();
        } else {
            // Pages from a different snapshot discard what the earlier snapshot had served.
            if (pairing->snapshotId != asked.snapshotId) {
                pairing->snapshotId = asked.snapshotId;
                pairing->served.clear();
                pairing->done.clear();
            }
            for (const auto& [id, company] : sent) pairing->served[id] = company;
            const Value& done = result["done"];
            if (done.isBool() && done.asBool()) pairing->done.insert(asked.collection);
            // Pulled whole: the device replaces its list with the snapshot's.
            if (pairing->done.size() == SyncPayload::kCollections.size()) {
                // The held copies are replaced whole, so companies missing from the snapshot lose
                // their base.
                pairing->held = std::exchange(pairing->served, {});
                pairing->snapshotId.clear();
                pairing->done.clear();
            }
        }
    }
    // Versions are remembered for every whole payload, even an empty one, but not for pages of
    // other collections.
    if (!companies) co_return;
    std::vector<Value> versions;
    versions.reserve(sent.size());
    for (const auto& entry : sent) versions.push_back(entry.second);
    co_await _sent.remember(std::move(uid), std::move(versions));
}

}  // namespace quorvane
