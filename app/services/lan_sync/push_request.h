// The serving desktop's split of an exchange's body into what a merge needs: the request with its
// lists taken out, and the texts of each list's records with their digests, so that the records
// that merging would not change can be passed by undecoded (services/lan_sync/merge_memo.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QByteArray>
#include <QFuture>

#include "object/value.h"
#include "services/lan_sync/received_records.h"
#include "services/lan_sync/sync_record_memo.h"
#include "util/json.h"

namespace quorvane {

// A body split as a sync request: the object with its lists emptied, and per collection (in
// SyncPayload::kCollections' order) the records of its list (none when it has no list), or the
// list decoded whole; and whether it is a merge of the signed-in user's records.
struct SplitRequest {
    nestra::Value value;
    std::vector<std::optional<ReceivedList>> lists;
    std::vector<std::optional<nestra::Value>> decoded;
    bool merging = false;
    size_t leftOut = 0;  // elements of merged lists that could not be records
};

// The kind of record that a collection holds, none for companies.
std::optional<SyncRecordMemo::Kind> recordKindOf(std::string_view collection);

// Splits the body of `uid`'s exchange, on a worker from 256 KiB on (the records are listed there
// too: a body of a million elements would hold the loop while its list was made). Only a merge of
// `uid`'s records can pass records by; anything else is decoded whole for the exchange to answer.
// In a merge, elements of a list of records that cannot be records (not objects, or shorter than
// kMemoMinBytes) are checked and left out; a list of tiny elements is decoded there whole, a
// piece at a time. Nothing when the body is not a text that splits plainly or an element is
// malformed: the caller parses the whole text for its value or its error.
QFuture<std::optional<SplitRequest>> startSplittingRequest(QByteArray body, json::Limits limits, std::string uid);

}  // namespace quorvane
