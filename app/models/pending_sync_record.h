// A client's write-ahead copy of the payload of a sync run, stored in "pendingSyncBox" under the
// user id (one per user) from the start of the run until the run has succeeded.
#pragma once

#include <string>

#include "object/value.h"

namespace quorvane {

struct PendingSyncRecord {
    std::string queueId;  // a sync id with the prefix "pending"
    std::string savedAt;  // local ISO-8601 time of saving
    nestra::Value payload;

    nestra::Value toMap() const;  // {queueId, savedAt, payload}
};

}  // namespace quorvane
