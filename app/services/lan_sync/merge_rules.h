// The rules by which LAN sync's merges decide between a received record and the stored one, as
// plain functions of the two records (services/lan_sync/local_sync_merge.h states them whole).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/product_model.h"
#include "object/value.h"

namespace quorvane {

// A product's master-data time: an unreadable or missing one is the oldest, so that it never wins.
int64_t productTime(const nestra::Value& product);

// The product to write for an incoming one (`in`, read from `element`) over the stored one
// (`own`, read from `stored`), or null when that changes nothing: the master data of the later
// `updatedAt` (equal times keep the stored ones), ids and creation time from the stored product,
// the stock from the stored product where this side keeps its own (moved by `adoptedChange`),
// else from the incoming one.
nestra::Value mergedProduct(const ProductModel& in, const nestra::Value& element, const ProductModel& own,
                            const nestra::Value& stored, const std::string& uid, bool keepOwnStock,
                            double adoptedChange);

// ProductModel::fromMap, or nothing: with a log line (`logged`) for a received record, without one
// for a check of a value read before.
std::optional<ProductModel> productOrNothing(const nestra::Value& map, bool logged = false);

// Whether an incoming invoice replaces the stored one of the same sync id: deleted beats
// everything, then cancelled, then the later `updatedAt` (unreadable: 2000-01-01 local).
bool incomingInvoiceWins(const nestra::Value& stored, const nestra::Value& incoming);

// Where "pendingSyncBox" keeps a paired device's stock event that the desktop refused.
nestra::StoreKey refusedStockEventKey(const std::string& eventId);
// Whether a key of "pendingSyncBox" is one of those.
bool isRefusedStockEventKey(const nestra::StoreKey& key);

}  // namespace quorvane
