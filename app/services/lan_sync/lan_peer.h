// A paired device as the serving desktop sees one of its exchanges: a name of its pairing (a
// digest of the pairing token, never the token) and the pairing's place among those that one run
// of the server made. Tokens live in memory only: a device pairs again after every start of its
// app and every restart of the desktop's server, so the name says nothing once that happened. The
// place still says something: a device holds one pairing at a time and always sends its newest,
// so a pairing that the same run of the server made before a device's pairing is never used by
// that device afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace quorvane {

struct LanPeer {
    std::string id;         // the pairing's name
    std::string serverRun;  // the run of the server that made the pairing; empty when not known
    uint64_t pairing = 0;   // its number among that run's pairings, from 1

    LanPeer() = default;
    // A peer known by its name only (no place: never known to be older than another pairing).
    LanPeer(std::string name) : id(std::move(name)) {}  // NOLINT(google-explicit-constructor)
    LanPeer(const char* name) : id(name) {}             // NOLINT(google-explicit-constructor)
    LanPeer(std::string name, std::string run, uint64_t number)
        : id(std::move(name)), serverRun(std::move(run)), pairing(number) {}

    // Whether the same run of the server made this pairing before `other`'s.
    bool pairedBefore(const std::string& otherRun, uint64_t otherPairing) const {
        return !serverRun.empty() && serverRun == otherRun && pairing < otherPairing;
    }
};

}  // namespace quorvane
