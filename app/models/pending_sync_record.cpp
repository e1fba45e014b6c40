/*
 * Builds the stored map of a pending sync copy, with keys in the order queueId, savedAt, payload.
 */
#include "models/pending_sync_record.h"

namespace quorvane {

nestra::Value PendingSyncRecord::toMap() const {
    return nestra::Value::Map{{"queueId", queueId}, {"savedAt", savedAt}, {"payload", payload}};
}

}  // namespace quorvane
