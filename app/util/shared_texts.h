// Records built in memory in the form the store's reader gives them: the reader makes one text
// object of a short text met again (the keys of every map above all), and each map holds room
// for exactly its entries. A record built field by field (a model's toMap, a decoded JSON text)
// holds a text object of its own for every key, and room to grow; kept in a box as it is, it
// takes about twice the memory of the same record read back from the file. Writers that store
// many built records pass each through share() first.
//
// Not thread-safe: one instance per thread (the LAN merges and the stock service use theirs on
// the event loop).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "object/value.h"

namespace quorvane {

class SharedTexts {
public:
    // Texts up to this many bytes are shared, as the store's reader shares them.
    static constexpr size_t kMaxBytes = 32;

    // The value with every map key and every text of at most kMaxBytes that was met before
    // (in this instance's recent memory) replaced by the one text object met first, and maps and
    // lists rebuilt to their exact size. Equal to the value given; anything but a map or a list
    // is returned as it is.
    nestra::Value share(const nestra::Value& value);

private:
    nestra::Value _text(const nestra::Value& text);

    // A direct-mapped table of recent texts: a text met again while its slot still holds it is
    // shared; a text of another hash takes the slot over.
    static constexpr size_t kSlots = 1024;
    struct Slot {
        uint64_t hash = 0;
        nestra::Value text;
    };
    std::array<Slot, kSlots> _slots;
};

}  // namespace quorvane
