#include "platform/preferences.h"

#include "platform/known_folders.h"
#include "util/errors.h"
#include "util/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

#include <memory>

namespace quorvane::platform {

Preferences::Preferences(QString filePath) : _path(std::move(filePath)) { reload(); }

QString Preferences::defaultPath() { return appDataFolder() + "/preferences.json"; }

void Preferences::reload() {
    _values = {};
    QFile f(_path);
    if (!f.exists()) return;
    if (!f.open(QIODevice::ReadOnly)) {
        log::line("Preferences read error: " + f.errorString().toStdString());
        return;
    }
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) {
        log::line("Preferences read error: the file is not a JSON object");
        return;
    }
    _values = doc.object();
}

std::optional<bool> Preferences::getBool(const QString& key) const {
    const QJsonValue v = _values.value(key);
    if (!v.isBool()) return std::nullopt;
    return v.toBool();
}

std::optional<QString> Preferences::getString(const QString& key) const {
    const QJsonValue v = _values.value(key);
    if (!v.isString()) return std::nullopt;
    return v.toString();
}

std::optional<QStringList> Preferences::getStringList(const QString& key) const {
    const QJsonValue v = _values.value(key);
    if (!v.isArray()) return std::nullopt;
    QStringList out;
    for (const QJsonValue& e : v.toArray()) {
        if (!e.isString()) return std::nullopt;
        out << e.toString();
    }
    return out;
}

void Preferences::setBool(const QString& key, bool value) {
    QJsonObject next = _values;
    next.insert(key, value);
    write(std::move(next));
}

void Preferences::setString(const QString& key, const QString& value) {
    QJsonObject next = _values;
    next.insert(key, value);
    write(std::move(next));
}

void Preferences::setStringList(const QString& key, const QStringList& value) {
    QJsonObject next = _values;
    next.insert(key, QJsonArray::fromStringList(value));
    write(std::move(next));
}

void Preferences::remove(const QString& key) {
    if (!_values.contains(key)) return;
    QJsonObject next = _values;
    next.remove(key);
    write(std::move(next));
}

void Preferences::write(QJsonObject next) {
    QDir().mkpath(QFileInfo(_path).absolutePath());
    QSaveFile f(_path);
    const QByteArray bytes = QJsonDocument(next).toJson(QJsonDocument::Indented);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
        throw AppError("Could not save the preferences: " + f.errorString().toStdString());
    }
    _values = std::move(next);
}

}  // namespace quorvane::platform
