/*
 * Helpers for sending a broadcast: the input checks, the picture's storage extension, content type
 * and path, and the text shown for a failed cloud function call.
 */
#include "admin/broadcast_sending.h"

#include "cloud/cloud_error.h"

namespace quorvane::admin {

std::optional<QString> broadcastInputError(const QString& title, const QString& message) {
    // Emptiness is checked first, so an empty title paired with a too-long message gets the
    // fill-in message.
    if (title.isEmpty() || message.isEmpty()) return QStringLiteral("Title aur Message dono bharna zaroori hai.");
    // QString counts UTF-16 code units.
    if (title.size() > kMaxTitleLength || message.size() > kMaxMessageLength)
        return QStringLiteral("Title 100 aur message 1000 characters ke andar rakhein.");
    return std::nullopt;
}

QString uploadExtension(const std::optional<QString>& imageName) {
    if (!imageName) return QStringLiteral("jpg");
    // With no dot, lastIndexOf gives -1 and mid(0) returns the whole name, so "photo" ends as
    // "jpg", while "IMG.PNG" gives "png".
    const QString ext = imageName->mid(imageName->lastIndexOf('.') + 1).toLower();
    for (const char* known : {"jpg", "jpeg", "png", "webp"})
        if (ext == QLatin1String(known)) return ext;
    return QStringLiteral("jpg");
}

QString uploadContentType(const QString& extension) {
    if (extension == "png") return QStringLiteral("image/png");
    if (extension == "webp") return QStringLiteral("image/webp");
    return QStringLiteral("image/jpeg");
}

QString uploadPath(const QString& uid, qint64 millis, const QString& extension) {
    return "admin_broadcast_images/" + uid + "/" + QString::number(millis) + "." + extension;
}

QString callFailureText(const std::exception& error, const QString& noMessagePrefix, const QString& otherPrefix) {
    // A functions error with code "internal" and no message gives noMessagePrefix + "internal)".
    if (const auto* functions = dynamic_cast<const cloud::FunctionsError*>(&error)) {
        if (!functions->message().isEmpty()) return functions->message();
        return noMessagePrefix + functions->code() + ")";
    }
    return otherPrefix + QString::fromUtf8(error.what());
}

}  // namespace quorvane::admin
