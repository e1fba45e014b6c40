// The errors of LAN sync that the serving desktop answers with a status of their own.
#pragma once

#include "util/errors.h"

namespace quorvane {

// What a device's request names no longer exists on the desktop (a snapshot session lost in a
// restart of the desktop, or expired): the device's to recover from by starting again, not a
// fault of the desktop's. The LAN server answers it with 410 and its message.
class GoneError : public StateError {
public:
    using StateError::StateError;
};

}  // namespace quorvane
