// The preferences store: a few named values (flags, texts, lists of texts) kept in one JSON
// file in the application's data folder. Every write goes to disk before it returns; a write
// that fails raises an AppError and leaves the stored and the remembered values unchanged.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include "object/value.h"

namespace quorvane::platform {

// The keys the application keeps.
namespace prefs {
inline constexpr const char* isLoggedIn = "isLoggedIn";
inline constexpr const char* loggedInUserUid = "loggedInUserUid";
inline constexpr const char* loggedInUserEmail = "loggedInUserEmail";
inline constexpr const char* userEmail = "userEmail";
inline constexpr const char* savedDesktopIp = "quorvane_saved_desktop_ip";
inline constexpr const char* lastBackupName = "quorvane_last_backup_name";
inline constexpr const char* lastBackupTime = "quorvane_last_backup_time";
inline constexpr const char* fcmToken = "fcmToken";
// Followed by the user id, or by "local" when nobody is signed in.
inline constexpr const char* deletedAdminBroadcastsPrefix = "deleted_admin_broadcasts_";
}  // namespace prefs

class Preferences {
public:
    // Reads the file when it exists. A file that cannot be read as a JSON object (not a regular
    // file, larger than 1 MiB, malformed) is logged and treated as empty; the next write
    // replaces it.
    explicit Preferences(QString filePath);

    // The application's preferences file: "preferences.json" in the application's data folder.
    static QString defaultPath();

    const QString& filePath() const { return _path; }

    bool containsKey(const QString& key) const;
    // In the order the keys were first stored.
    QStringList keys() const;
    // Each getter gives none when the key is missing or holds another kind of value.
    std::optional<bool> getBool(const QString& key) const;
    std::optional<QString> getString(const QString& key) const;
    std::optional<QStringList> getStringList(const QString& key) const;

    void setBool(const QString& key, bool value);
    void setString(const QString& key, const QString& value);
    void setStringList(const QString& key, const QStringList& value);
    void remove(const QString& key);

    // Reads the file again.
    void reload();

private:
    void write(nestra::Value::Map next);
    QString _path;
    nestra::Value::Map _values;
};

}  // namespace quorvane::platform
