// The rules of composing and sending a broadcast, apart from the screen that shows them: the
// checks of title and message, the storage path and content type of its picture, the texts of
// a failed call.
#pragma once

#include <QString>

#include <exception>
#include <optional>

namespace quorvane::admin {

inline constexpr int kMaxTitleLength = 100;
inline constexpr int kMaxMessageLength = 1000;
inline constexpr const char* kBroadcastImageName = "quorvane_notification.jpg";
inline constexpr const char* kSendFunction = "sendAdminBroadcastNotification";
inline constexpr const char* kDeleteFunction = "deleteAdminBroadcastNotification";

// The message that stops a send of the trimmed title and message, or none.
std::optional<QString> broadcastInputError(const QString& title, const QString& message);

// The upload's extension from the picture's name ("jpg" unless png, webp or jpeg) and its
// content type.
QString uploadExtension(const std::optional<QString>& imageName);
QString uploadContentType(const QString& extension);
// "admin_broadcast_images/<uid>/<ms>.<ext>"
QString uploadPath(const QString& uid, qint64 millis, const QString& extension);

// The text of a failed call: a functions error's message, or `noMessagePrefix` + its code + ")";
// any other error `otherPrefix` + its text.
QString callFailureText(const std::exception& error, const QString& noMessagePrefix, const QString& otherPrefix);

}  // namespace quorvane::admin
