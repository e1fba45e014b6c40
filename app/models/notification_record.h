// The records of the notification inbox ("notificationsBox"), read from stored values.
//
// A record is a map stored under the text key equal to its `id`: {id, messageId, title, body,
// time (ISO-8601), read (bool), data (map)}. A record is an admin broadcast when data.type reads
// "admin_broadcast"; its broadcast id is data.broadcastId. Readers take what is stored as it
// comes: a value that is not a map is no record, and a field of another kind reads as its text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/box_names.h"
#include "object/value.h"

namespace quorvane::notification {

inline constexpr const char* kBoxName = kNotificationsBox;
inline constexpr const char* kDefaultTitle = "Quorvane Pro";
inline constexpr const char* kBroadcastType = "admin_broadcast";
// A broadcast copied from the history carries this message id prefix before its document id.
inline constexpr const char* kBroadcastMessagePrefix = "admin_broadcast_";

// Whether data.type, as text, is "admin_broadcast".
bool isAdminBroadcast(const nestra::Value& record);
// data.broadcastId as text; empty when absent or when data is not a map.
std::string broadcastIdOf(const nestra::Value& record);
// The record's time in microseconds since the epoch; a missing or unparsable time counts as
// 1 January 2000, 00:00 local time (so it sorts after every later record).
int64_t sortTimeOf(const nestra::Value& record);

// What a card shows of one record.
struct NotificationCard {
    std::string id;                  // empty when absent: such a card cannot be read or deleted
    std::string title;               // "Quorvane Pro" when absent
    std::string body;
    std::optional<int64_t> time;     // none when absent or unparsable
    bool read = false;               // only the boolean true reads as read
    std::string imageUrl;            // data.imageUrl as text, or empty
};
NotificationCard cardOf(const nestra::Value& record);

// "dd/MM/yyyy HH:mm" of the local time, the year unpadded: 5 March 2025, 9:07 → "05/03/2025 09:07".
std::string formatCardTime(int64_t micros);

// A broadcast's date in the history list: "yyyy-MM-dd HH:mm" in local time when `createdAt` is
// a date-time, else "Date unavailable".
std::string broadcastDateText(const nestra::Value& createdAt);

}  // namespace quorvane::notification
