/*
 * Keeps a small JSON object of named values both in memory and in one file. The constructor and
 * reload fill the map from the file, and fall back to an empty map on any read or parse failure.
 * The getters look a key up and give nothing when its value has another type. Each setter and
 * remove builds a changed copy of the map and hands it to write. write saves the whole file
 * atomically and only then replaces the map in memory, so a failed save leaves both as they were.
 */
#include "platform/preferences.h"

#include "platform/known_folders.h"
#include "util/errors.h"
#include "util/log.h"

#include "util/json.h"
#include "util/small_file.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <string>
#include <string_view>

namespace quorvane::platform {

namespace {
// A preferences file holds a few flags and short lists; anything larger is not one.
constexpr qint64 kMaxPreferencesBytes = 1024 * 1024;
}  // namespace

Preferences::Preferences(QString filePath) : _path(std::move(filePath)) { reload(); }

QString Preferences::defaultPath() { return appDataFolder() + "/preferences.json"; }

void Preferences::reload() {
    // Cleared first so that a missing or unreadable file leaves none of the earlier values behind.
    _values = {};
    try {
        const std::optional<QByteArray> bytes = files::readSmallFile(_path, kMaxPreferencesBytes);
        // When readSmallFile gives no bytes, the store stays empty and nothing is logged.
        if (!bytes) return;
        nestra::Value document;
        try {
            document = json::parse(std::string_view(bytes->constData(), static_cast<size_t>(bytes->size())),
                                   json::Limits{.maxBytes = kMaxPreferencesBytes, .maxDepth = 32});
        } catch (const FormatError& e) {
            // Rewrapped so that the logged line reads "the file is not valid JSON: ..." after the
            // shared prefix below.
            throw FormatError(std::string("is not valid JSON: ") + e.what());
        }
        if (!document.isMap()) throw FormatError("is not a JSON object");
        // _values is assigned only after the whole text has parsed as an object, so a failed parse
        // never leaves part of a document in the map.
        _values = document.asMap();
    } catch (const std::exception& e) {
        log::line(std::string("Preferences read error: the file ") + e.what());
    }
}

std::optional<bool> Preferences::getBool(const QString& key) const {
    const nestra::Value& v = _values.get(key.toStdString());
    if (!v.isBool()) return std::nullopt;
    return v.asBool();
}

std::optional<QString> Preferences::getString(const QString& key) const {
    const nestra::Value& v = _values.get(key.toStdString());
    if (!v.isString()) return std::nullopt;
    return QString::fromStdString(v.asString());
}

std::optional<QStringList> Preferences::getStringList(const QString& key) const {
    const nestra::Value& v = _values.get(key.toStdString());
    if (!v.isAnyList()) return std::nullopt;
    QStringList out;
    for (const nestra::Value& e : v.toList()) {
        // One element that is not a string makes the whole result none rather than a shorter list:
        // ["a", 1] gives none.
        if (!e.isString()) return std::nullopt;
        out << QString::fromStdString(e.asString());
    }
    return out;
}

bool Preferences::containsKey(const QString& key) const { return _values.find(key.toStdString()) != nullptr; }

QStringList Preferences::keys() const {
    QStringList out;
    for (const auto& [key, value] : _values)
        if (key.isString()) out << QString::fromStdString(key.asString());
    return out;
}

void Preferences::setBool(const QString& key, bool value) {
    // A copy, so _values changes only once write has succeeded.
    nestra::Value::Map next = _values;
    next.set(key.toStdString(), nestra::Value(value));
    write(std::move(next));
}

void Preferences::setString(const QString& key, const QString& value) {
    nestra::Value::Map next = _values;
    next.set(key.toStdString(), nestra::Value(value.toStdString()));
    write(std::move(next));
}

void Preferences::setStringList(const QString& key, const QStringList& value) {
    nestra::Value::List list;
    list.reserve(static_cast<size_t>(value.size()));
    for (const QString& text : value) list.push_back(nestra::Value(text.toStdString()));
    nestra::Value::Map next = _values;
    next.set(key.toStdString(), nestra::Value(std::move(list)));
    write(std::move(next));
}

void Preferences::remove(const QString& key) {
    // Removing a key that is absent writes nothing and leaves the file untouched.
    if (!containsKey(key)) return;
    nestra::Value::Map next = _values;
    next.remove(key.toStdString());
    write(std::move(next));
}

void Preferences::write(nestra::Value::Map next) {
    // The result of mkpath is not checked here; a folder that could not be made shows up as the
    // QSaveFile open failing below.
    QDir().mkpath(QFileInfo(_path).absolutePath());
    QSaveFile f(_path);
    const std::string text = json::stringifyIndented(nestra::Value(next));
    const QByteArray bytes = QByteArray::fromStdString(text);
    // QSaveFile writes to a temporary file and renames it into place on commit, so a failed open,
    // a short write or a failed commit leaves the old file as it was.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
        throw AppError("Could not save the preferences: " + f.errorString().toStdString());
    }
    _values = std::move(next);
}

}  // namespace quorvane::platform
