// One change of one key of a box.
#pragma once

#include "object/value.h"

namespace nestra {

struct BoxEvent {
    StoreKey key;
    Value value;  // the new value; null when the key was deleted or removed
    friend bool operator==(const BoxEvent& a, const BoxEvent& b) { return a.key == b.key && a.value == b.value; }
};

}  // namespace nestra
