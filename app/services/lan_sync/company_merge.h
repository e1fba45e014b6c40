// The serving desktop's merge of the companies that paired devices push.
//
// Companies carry no version, and nothing a device sends names it durably. What the desktop does
// know is what each pairing's device holds: a device pushes its whole company list with every
// run, and replaces its list with the desktop's once it has pulled a whole snapshot. So a
// pairing's device holds of each company the copy it pushed last or, once it has been served a
// snapshot to the end of every collection since, the copy that snapshot carried. That copy is the
// base of a three-way merge of what the device pushes next, field by field:
// - a company equal to the base is unchanged on the device: the desktop's company stands;
// - otherwise every field that differs from the base is the device's edit and is taken (also over
//   an edit of the same field made here or by another device since), and every other field keeps
//   the desktop's value. So an undo on the device stands, and two devices that edit different
//   fields of the same company both do.
// Where the pairing holds no copy of the company yet (its first push: a device pairs again after
// every start of its app and every restart of the desktop's server), there is no base. A company
// equal to a version that this desktop sent to any device (SentCompanies) is then taken as
// unchanged, and any other replaces the desktop's company whole. That guess cannot tell a stale
// copy from an undo made on the device before its first push of the pairing: both keep the
// desktop's company, which the device takes back with the snapshot.
//
// A company new to the desktop is appended. Companies that are not maps, have no id, or do not
// convert are left out. What each pairing holds is kept in memory, for the pairings used last
// (tokens die with every restart, and with them the pairing); what was sent, on disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include <qcoro/qcorotask.h>

#include "object/value.h"
#include "services/lan_sync/lan_peer.h"
#include "services/lan_sync/sent_companies.h"

namespace nestra {
class Nestra;
}

namespace quorvane {

class CompanyMerge {
public:
    static constexpr size_t kPairingsKept = 64;

    // What a device asked for in an exchange, as far as companies go.
    struct Asked {
        std::string operation;
        std::string collection;
        std::string snapshotId;
    };

    // The engine must outlive this; "companyBox" and "pendingSyncBox" are looked up at each call.
    explicit CompanyMerge(nestra::Nestra& engine) : _engine(engine), _sent(engine) {}

    // A company in its stored form (the fifteen keys), or null (with a log line) when it does not convert.
    static nestra::Value storedForm(const nestra::Value& company);
    static Asked askedBy(const nestra::Value& request);

    // Merges the companies of a push of `peer` into the user's list (see above).
    QCoro::Task<void> mergePushed(nestra::Value incoming, std::string uid, LanPeer peer);
    // Notes what the reply `result` to `peer`'s exchange carried of the user's companies: the
    // versions sent, and what the pairing holds once it has pulled a whole snapshot.
    QCoro::Task<void> noteReply(LanPeer peer, std::string uid, Asked asked, nestra::Value result);

private:
    // What one pairing's device holds, and the snapshot it is pulling.
    struct Pairing {
        std::string uid;
        std::map<std::string, nestra::Value> held;  // company id -> the copy the device holds
        std::string snapshotId;
        std::map<std::string, nestra::Value> served;  // that snapshot's companies, by id
        std::set<std::string> done;                   // its collections served to their end
        uint64_t lastUse = 0;
    };

    // The pairing's record for the user, made when missing (and then the least used one beyond
    // kPairingsKept let go); none for a peer without a name.
    Pairing* _pairing(const LanPeer& peer, const std::string& uid);

    nestra::Nestra& _engine;
    SentCompanies _sent;
    std::map<std::string, Pairing> _pairings;  // by the pairing's name
    uint64_t _uses = 0;
};

}  // namespace quorvane
