/*
 * Keeps, per user, digests of the company versions sent to devices, stored as one record in the
 * pending-sync box. versions() reads that record into a set per company id for Versions::contains.
 * remember() adds new digests to the stored lists and writes the record back only when a list
 * changed, keeping only companies still in the user's company list. Both read through
 * storedDigests, which tolerates malformed parts, and compare companies by digestOf.
 */
#include "services/lan_sync/sent_companies.h"

#include <algorithm>
#include <utility>

#include <QByteArray>
#include <QCryptographicHash>

#include "models/box_names.h"
#include "models/company_model.h"
#include "nestra.h"
#include "util/json.h"
#include "util/value_text.h"

namespace quorvane {

using nestra::StoreKey;
using nestra::Value;

namespace {

StoreKey recordKey(const std::string& uid) { return StoreKey("sentCompanies_" + uid); }

std::string digestOf(const Value& company) {
    const QByteArray text = QByteArray::fromStdString(json::stringify(company));
    // 16 bytes of the SHA-256, as 32 hex characters, taken over the company's JSON text.
    return QCryptographicHash::hash(text, QCryptographicHash::Sha256).left(16).toHex().toStdString();
}

// The stored digests, each company's in order (oldest first).
std::map<std::string, std::vector<std::string>> storedDigests(const Value& record) {
    std::map<std::string, std::vector<std::string>> out;
    const Value& versions = record["versions"];
    if (!versions.isMap()) return out;
    for (const auto& [id, list] : versions.asMap()) {
        // Entries without a string id and a list are skipped, and non-string digests are dropped,
        // so a malformed record reads as fewer digests rather than failing.
        if (!id.isString() || !list.isAnyList()) continue;
        std::vector<std::string>& digests = out[id.asString()];
        for (const Value& digest : list.toList())
            if (digest.isString()) digests.push_back(digest.asString());
    }
    return out;
}

}  // namespace

bool SentCompanies::Versions::contains(const std::string& id, const Value& company) const {
    const auto it = _digests.find(id);
    return it != _digests.end() && it->second.contains(digestOf(company));
}

SentCompanies::Versions SentCompanies::versions(const std::string& uid) const {
    Versions out;
    const StoreKey key = recordKey(uid);
    // A uid that gives no storable key yields an empty Versions, so contains() is then false for
    // every company.
    if (!key.isStorable()) return out;
    for (auto& [id, digests] : storedDigests(_engine.box(kPendingSyncBox).get(key)))
        out._digests[id] = std::set<std::string>(digests.begin(), digests.end());
    return out;
}

QCoro::Task<void> SentCompanies::remember(std::string uid, std::vector<Value> companies) {
    const StoreKey key = recordKey(uid);
    if (!key.isStorable()) co_return;
    nestra::Box& pending = _engine.box(kPendingSyncBox);
    const Value stored = pending.get(key);
    std::map<std::string, std::vector<std::string>> digests = storedDigests(stored);
    bool changed = false;
    for (const Value& company : companies) {
        const std::string id = textOrEmpty(company["id"]);
        if (id.empty()) continue;
        std::vector<std::string>& versions = digests[id];
        const std::string digest = digestOf(company);
        // A company sent again unchanged leaves the list as it is; an older digest seen again
        // moves to the end: [a, b] with a becomes [b, a].
        if (!versions.empty() && versions.back() == digest) continue;
        std::erase(versions, digest);
        versions.push_back(digest);
        // Trims from the front: with 65 digests the oldest goes, leaving the newest 64.
        if (versions.size() > kVersionsPerCompany)
            versions.erase(versions.begin(), versions.end() - static_cast<std::ptrdiff_t>(kVersionsPerCompany));
        changed = true;
    }
    // Nothing new means no read of the company list and no write.
    if (!changed) co_return;
    // Only the companies the user still keeps.
    std::set<std::string> kept;
    const Value list = _engine.box(kCompanyBox).get(companyListKey(uid));
    // If the stored list is missing or not a list, nothing is kept and the record is written with
    // no companies.
    if (list.isAnyList())
        for (const Value& company : list.toList()) kept.insert(textOrEmpty(company["id"]));
    Value::Map versions;
    for (auto& [id, list] : digests) {
        if (!kept.contains(id)) continue;
        versions.set(id, Value(Value::List(list.begin(), list.end())));
    }
    Value::Map record;
    record.set("userUid", uid);
    record.set("versions", Value(std::move(versions)));
    co_await pending.put(key, Value(std::move(record)));
}

}  // namespace quorvane
