// The versions of its companies that the serving desktop sent to paired devices. A device's copy
// of a company stays as it was sent until the device's user edits it, so where nothing better is
// known (a pairing's first push, see services/lan_sync/company_merge.h) a pushed company equal to
// a version that this desktop sent is taken as unchanged on the device. Devices pair again after
// every start of their app and every restart of the desktop's server, so what was sent is kept
// per user and company, for all devices together, durably: in "pendingSyncBox" under
// "sentCompanies_" + user id,
//   {userUid, versions: {company id: [digest, ...]}}
// the newest last, at most kVersionsPerCompany per company (the newest), only for the companies
// in the user's list. A digest is of the company's stored form (its fifteen keys as compact JSON):
// the first 128 bits of its SHA-256, in hexadecimal.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "object/value.h"

namespace nestra {
class Nestra;
}

namespace quorvane {

class SentCompanies {
public:
    static constexpr size_t kVersionsPerCompany = 64;

    // What a user's devices were sent: company id -> digests.
    class Versions {
    public:
        // Whether `company` (in its stored form) is a version that was sent.
        bool contains(const std::string& id, const nestra::Value& company) const;

    private:
        friend class SentCompanies;
        std::map<std::string, std::set<std::string>> _digests;
    };

    // The engine must outlive this; "pendingSyncBox" and "companyBox" are looked up at each call.
    explicit SentCompanies(nestra::Nestra& engine) : _engine(engine) {}

    Versions versions(const std::string& uid) const;
    // Notes the companies (each in its stored form) of a reply to a device; awaits the write
    // when one of them is a version not noted before.
    QCoro::Task<void> remember(std::string uid, std::vector<nestra::Value> companies);

private:
    nestra::Nestra& _engine;
};

}  // namespace quorvane
