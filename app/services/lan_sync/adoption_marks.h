// Marks of the products that the serving desktop took over with a paired device's stock (products
// new to it) while that device's push has not completed. The device's stock already counts the
// device's stock events for the product; those arrive in later batches of the same push, or, when
// the push is cut short, in the device's next push. While marked, the device's events for the
// product are kept as history only, and a later push of that device moves the desktop's stock by
// the difference between the stock it sends and the one the desktop took last. The mark goes with
// the last batch of a push of that device that carried the product.
//
// Stored in "pendingSyncBox" under "adoptedProduct_" + the product's key (+ "#" and a digest of
// the key where the two make no key), so that a kill or a restart loses none:
//   {peer, serverRun, pairing, userUid, productKey, adoptedStock, adoptedAt}
// `peer`, `serverRun` and `pairing` name the pairing that carried the product last (LanPeer).
//
// Which device a mark is about: nothing a device sends names it durably, and its pairing ends with
// every start of its app and every restart of the desktop's server (it then pairs again). A mark
// therefore counts for the pairing that carried the product last and for every pairing that may
// be the same device paired again, that is every one except those that the same run of the
// server made before it (a device always sends its newest pairing). What makes this safe against
// another device is that no other device can hold a marked product: it is new to the desktop,
// whose snapshots leave it out while it is marked (markedProducts). A device that held it anyway
// and sent it would be taken for the adopting device.
//
// Marks written before pairings had a place ({peer, userUid, productKey, adoptedStock,
// adoptedAt}, their pairing long gone) are looked at once by upgrade().
#pragma once

#include <cstddef>
#include <string>
#include <unordered_set>

#include <qcoro/qcorotask.h>

#include "object/value.h"
#include "services/lan_sync/lan_peer.h"

namespace nestra {
class Nestra;
}

namespace quorvane {

class AdoptionMarks {
public:
    // The engine must outlive the marks; "pendingSyncBox" is looked up at each call.
    explicit AdoptionMarks(nestra::Nestra& engine) : _engine(engine) {}

    // Where the mark of a product is kept.
    static nestra::StoreKey keyOf(const std::string& productKey);
    static bool isMarkKey(const nestra::StoreKey& key);
    // A mark as the pairing `carrier` leaves it, for the stock it took; `adoptedAt` is kept from
    // an earlier mark of the product (empty: now).
    static nestra::Value make(const LanPeer& carrier, const std::string& uid, const std::string& productKey, double stock,
                              std::string adoptedAt);
    // The mark when it counts for `peer` (see above), else null.
    static nestra::Value counting(const nestra::Value& mark, const LanPeer& peer);
    // Whether `peer` carried the product last.
    static bool carriedBy(const nestra::Value& mark, const LanPeer& peer);

    // The stored mark of the product when it counts for `peer`, else null.
    nestra::Value markFor(const std::string& productKey, const LanPeer& peer) const;
    // The keys of every marked product (of any user).
    std::unordered_set<std::string> markedProducts() const;
    // Removes the marks that `peer` carried last, a slice at a time with the loop's turns.
    QCoro::Task<void> forgetCarriedBy(LanPeer peer);
    // Marks written before pairings had a place: one whose product is still stored and has not
    // moved since it was adopted (its stock is the stock taken, and no stock event of it came
    // through the stock path since) is kept as a mark of an unknown pairing, so that the next
    // device that carries the product is taken for the adopting one; any other is removed, as it
    // could no longer be told apart from what moved the stock since. Returns how many were removed.
    QCoro::Task<size_t> upgrade();

private:
    nestra::Nestra& _engine;
};

}  // namespace quorvane
