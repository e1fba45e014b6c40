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
//   {peer, serverRun, pairing, userUid, productKey, adoptedStock, adoptedAt, adoptedRun, adoptedPairing}
// `peer`, `serverRun` and `pairing` name the pairing that carried the product last (LanPeer);
// `adoptedAt` (the desktop's local time) and `adoptedRun` and `adoptedPairing` (the place of the
// pairing that carried it first) are those of the first adoption and stay with every later carry.
// Marks written before the adopting pairing had its own place lack the last two: the place of the
// pairing that carried the product last stands in for it.
//
// Which device a mark is about: nothing a device sends names it durably, and its pairing ends with
// every start of its app and every restart of the desktop's server (it then pairs again). A mark
// therefore counts for the pairing that carried the product last and for every pairing that may
// be the same device paired again, that is every one except those that the same run of the
// server made before it (a device always sends its newest pairing). The stock events a device
// sent before it paired again may still arrive late, under its older pairing: for those, a mark
// counts for every pairing except those that the same run made before the adopting one. What
// makes this safe against another device is that no other device can hold a marked product: it
// is new to the desktop, whose snapshots leave it out while the mark holds (markedProducts). A
// device that held it anyway and sent it would be taken for the adopting device.
//
// Every mark lets go at a bound: it holds its product back from snapshots for kHoldMicros (12
// hours, the lifetime of a pairing token) from the first adoption, whatever the adopting device
// does (gone for good, installed afresh, or back with a push that never completes). After that
// the product goes to every device, and the mark counts for no pairing but the one that carried
// the product last (the push under way when the hold ended finishes under it: that pairing has
// not received the product from the desktop, as its push precedes its pull). That pairing's token
// ends within another kHoldMicros, and then the mark is removed (letGoOfEnded). Past the hold, a
// device that pushes again under a new pairing is merged as any other: the desktop keeps its own
// stock and applies the device's stock events, so the events that the stock it brought already
// counted count a second time. Nothing it sends tells it from a device that received the product
// from the desktop since, for which counting the mark would move the desktop's stock by its own
// sales again. A mark whose time cannot be read, or lies more than kHoldMicros ahead of the clock
// (the clock was set back), has ended.
//
// Marks written before pairings had a place ({peer, userUid, productKey, adoptedStock,
// adoptedAt}, their pairing long gone) are looked at once by upgrade().
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <qcoro/qcorotask.h>

#include "object/value.h"
#include "services/lan_sync/lan_peer.h"

namespace nestra {
class Nestra;
}

namespace quorvane {

class AdoptionMarks {
public:
    // How long a mark holds its product back from snapshots, from the first adoption.
    static constexpr int64_t kHoldMicros = int64_t{12} * 3600 * 1'000'000;

    // When and through which pairing a product was first adopted.
    struct Adoption {
        std::string at;         // the desktop's local time (util/date_time.h)
        std::string serverRun;  // the adopting pairing's place
        uint64_t pairing = 0;
        // That of a stored mark.
        static Adoption of(const nestra::Value& mark);
    };

    // The engine must outlive the marks; "pendingSyncBox" is looked up at each call. Times are
    // the application's clock (util/clock.h).
    explicit AdoptionMarks(nestra::Nestra& engine) : _engine(engine) {}

    // Where the mark of a product is kept.
    static nestra::StoreKey keyOf(const std::string& productKey);
    static bool isMarkKey(const nestra::StoreKey& key);
    // A mark as the pairing `carrier` leaves it, for the stock it took, of a product first adopted
    // as `adoption` says.
    static nestra::Value make(const LanPeer& carrier, const std::string& uid, const std::string& productKey, double stock,
                              Adoption adoption);
    // Whether `peer` carried the product last.
    static bool carriedBy(const nestra::Value& mark, const LanPeer& peer);

    // The stored mark of the product when the stock that `peer` sends of it is taken against the
    // mark's (see above), else null.
    nestra::Value markFor(const std::string& productKey, const LanPeer& peer) const;
    // Whether the stock the desktop adopted the product with counts the stock events of it that
    // `peer` sends (see above).
    bool countsEventsOf(const std::string& productKey, const LanPeer& peer) const;
    // The keys of the products that marks hold back now (of any user).
    std::unordered_set<std::string> markedProducts() const;
    // Removes the marks that `peer` carried last, a slice at a time with the loop's turns.
    QCoro::Task<void> forgetCarriedBy(LanPeer peer);
    // Removes the marks that have ended. Cheap when none can have ended since the last call: it
    // walks the marks only once the earliest end it saw is due (or the clock went back).
    QCoro::Task<void> letGoOfEnded();
    // Marks written before pairings had a place: one whose product is still stored and has not
    // moved since it was adopted (its stock is the stock taken, and no stock event of it came
    // through the stock path since) is kept as a mark of an unknown pairing, so that the next
    // device that carries the product is taken for the adopting one; any other is removed, as it
    // could no longer be told apart from what moved the stock since. Returns how many were removed.
    QCoro::Task<size_t> upgrade();

private:
    // The keys of the stored marks.
    QCoro::Task<std::vector<nestra::StoreKey>> _markKeys();
    enum class Phase { Holding, Finishing, Ended };
    Phase _phaseOf(const nestra::Value& mark, int64_t now) const;
    // Whether the mark counts for `peer`: for the pairing that carried the product last until the
    // mark ends, and while it holds for every pairing that the same run of the server did not make
    // before the one numbered `sincePairing` in `sinceRun`.
    bool _countsFor(const nestra::Value& mark, const LanPeer& peer, const std::string& sinceRun,
                    uint64_t sincePairing) const;
    // When the mark was first adopted; none when that cannot be read.
    std::optional<int64_t> _adoptedAt(const nestra::Value& mark) const;

    nestra::Nestra& _engine;
    // The text of the adoption time read last and its value: the marks of one push share one.
    mutable std::string _readAt;
    mutable std::optional<int64_t> _readMicros;
    // letGoOfEnded: when it walked last, and when a mark it saw (or one written since) ends first.
    int64_t _lookedAt = 0;
    int64_t _nextEnd = std::numeric_limits<int64_t>::min();
};

}  // namespace quorvane
