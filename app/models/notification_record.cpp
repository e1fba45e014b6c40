/*
 * Turns stored inbox records into what the inbox shows and sorts by, and formats times for
 * display. The record helpers read only the record's own fields and its "data" map, falling back
 * to defaults instead of failing on odd values. localFields converts microseconds to local
 * calendar fields for both formatters. The only state is sortTimeOf's fallback time, computed
 * once.
 */
#include "models/notification_record.h"

#include <cstdio>
#include <ctime>

#include "util/date_time.h"
#include "util/value_text.h"

namespace quorvane::notification {

namespace {

std::tm localFields(int64_t micros) {
    // Floor division: times before 1970 have negative micros.
    int64_t seconds = micros / 1000000;
    // C++ division truncates toward zero, so a negative remainder means one second too many:
    // micros -1 gives 0 / -1, corrected to -1 second, the last second before 1970.
    if (micros % 1000000 < 0) --seconds;
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm fields{};
    // localtime_r fills the caller's struct, so concurrent callers do not share a buffer.
    localtime_r(&t, &fields);
    return fields;
}

}  // namespace

bool isAdminBroadcast(const nestra::Value& record) {
    const nestra::Value& data = record["data"];
    // Without the map and key checks, a record with no data or no data.type could not be told
    // apart from one whose type text is empty.
    return data.isMap() && data.asMap().find("type") && textForm(data["type"]) == kBroadcastType;
}

std::string broadcastIdOf(const nestra::Value& record) {
    const nestra::Value& data = record["data"];
    if (!data.isMap() || !data.asMap().find("broadcastId")) return {};
    return textOrEmpty(data["broadcastId"]);
}

int64_t sortTimeOf(const nestra::Value& record) {
    // Static, so the fallback is computed on the first call, in the local zone of that moment, and
    // reused after.
    static const int64_t fallback = localDateMicros(2000, 1, 1);
    const nestra::Value& time = record["time"];
    if (time.isNull()) return fallback;
    return parseIsoDateTime(textForm(time)).value_or(fallback);
}

NotificationCard cardOf(const nestra::Value& record) {
    NotificationCard card;
    card.id = textOrEmpty(record["id"]);
    // Only a null title takes the default; a title of another kind becomes its text form.
    card.title = record["title"].isNull() ? std::string(kDefaultTitle) : textForm(record["title"]);
    card.body = textOrEmpty(record["body"]);
    if (!record["time"].isNull()) card.time = parseIsoDateTime(textForm(record["time"]));
    // A stored text such as "true" is not a boolean, so that card shows as unread.
    card.read = record["read"].isBool() && record["read"].asBool();
    const nestra::Value& data = record["data"];
    if (data.isMap()) card.imageUrl = textOrEmpty(data["imageUrl"]);
    return card;
}

std::string formatCardTime(int64_t micros) {
    const std::tm f = localFields(micros);
    char text[48];
    // tm_mon counts from 0 and tm_year from 1900: 5 March 2025 has tm_mon 2 and tm_year 125,
    // printed as "05/03/2025".
    std::snprintf(text, sizeof text, "%02d/%02d/%d %02d:%02d", f.tm_mday, f.tm_mon + 1, f.tm_year + 1900, f.tm_hour,
                  f.tm_min);
    return text;
}

std::string broadcastDateText(const nestra::Value& createdAt) {
    if (!createdAt.isDateTime()) return "Date unavailable";
    const std::tm f = localFields(createdAt.asDateTime().micros);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", f.tm_year + 1900, f.tm_mon + 1, f.tm_mday, f.tm_hour,
                  f.tm_min);
    return text;
}

}  // namespace quorvane::notification
