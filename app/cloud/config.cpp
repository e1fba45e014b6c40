/*
 * Reads the cloud settings from a JSON file and resolves the services' base URLs. load reads the
 * bytes and passes them to fromJson, which parses them, keeps the whole object in raw and copies
 * each known key into typed fields through group and text. Every fault (unreadable file, bad JSON,
 * wrong value type) leaves through fail as a FormatError naming the source. Absent keys leave
 * fields empty, and the URL getters turn an empty endpoint into the public address.
 */
#include "cloud/config.h"

#include <QDir>
#include <QStandardPaths>

#include "util/errors.h"
#include "util/json.h"
#include "util/small_file.h"

namespace quorvane::cloud {

namespace {

// A config file is a few hundred bytes; anything this large is not one.
constexpr qint64 kMaxConfigBytes = 1024 * 1024;

// Gives every fault the same form, e.g. source "/tmp/c.json" with why "is not valid JSON: ..."
// gives "The config file /tmp/c.json is not valid JSON: ...", and an empty source gives "The
// config ...".
[[noreturn]] void fail(const QString& source, const QString& why) {
    const QString where = source.isEmpty() ? QString::fromUtf8("The config") : "The config file " + source;
    throw FormatError((where + " " + why).toStdString());
}

// A null value yields an empty string, so the field counts as unset; any other non-text fails,
// naming the key with its group, e.g. "project.apiKey" must be a text. The result is trimmed, so a
// value of only spaces also counts as unset.
QString text(const nestra::Value::Map& object, const QString& key, const QString& group,
             const QString& source) {
    const nestra::Value& value = object.get(key.toStdString());
    if (value.isNull()) return {};
    if (!value.isString()) {
        fail(source, "is not valid: \"" + (group.isEmpty() ? key : group + "." + key) +
                         "\" must be a text.");
    }
    return QString::fromStdString(value.asString()).trimmed();
}

// A null value gives an empty map, so every text lookup in that group yields empty; an array or
// other non-object fails.
nestra::Value::Map group(const nestra::Value::Map& object, const QString& key, const QString& source) {
    const nestra::Value& value = object.get(key.toStdString());
    if (value.isNull()) return {};
    if (!value.isMap()) fail(source, "is not valid: \"" + key + "\" must be an object.");
    return value.asMap();
}

QString withoutTrailingSlash(QString url) {
    while (url.endsWith('/')) url.chop(1);
    return url;
}

}  // namespace

QString Config::defaultPath() {
    // Only a non-empty variable counts; one set to nothing falls back to the application data
    // folder.
    const QByteArray fromEnvironment = qgetenv("QUORVANE_CONFIG");
    if (!fromEnvironment.isEmpty()) return QString::fromLocal8Bit(fromEnvironment);
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QString::fromUtf8("config.json"));
}

Config Config::load(const QString& path) {
    std::optional<QByteArray> bytes;
    try {
        // A FormatError from the reader is thrown again with the path in front and a full stop
        // after; other exceptions pass through.
        bytes = files::readSmallFile(path, kMaxConfigBytes);
    } catch (const FormatError& e) {
        fail(path, QString::fromUtf8(e.what()) + ".");
    }
    // No bytes gives the empty config, with source still set so later messages can name the path.
    if (!bytes) {
        Config config;
        config.source = path;
        return config;
    }
    return fromJson(*bytes, path);
}

Config Config::fromJson(const QByteArray& json, const QString& source) {
    nestra::Value document;
    try {
        // The parser keeps the same byte cap plus a nesting depth of 32, so a huge or deeply
        // nested file fails as FormatError.
        document = json::parse(std::string_view(json.constData(), static_cast<size_t>(json.size())),
                               json::Limits{.maxBytes = kMaxConfigBytes, .maxDepth = 32});
    } catch (const FormatError& e) {
        fail(source, "is not valid JSON: " + QString::fromUtf8(e.what()));
    }
    if (!document.isMap()) fail(source, "is not valid: it must hold a JSON object.");

    Config config;
    config.source = source;
    // raw keeps every key, known or not; root points into it and stays valid because config is not
    // moved before the return.
    config.raw = document.asMap();
    const nestra::Value::Map& root = config.raw;

    const nestra::Value::Map project = group(root, QString::fromUtf8("project"), source);
    const QString p = QString::fromUtf8("project");
    config.project.apiKey = text(project, QString::fromUtf8("apiKey"), p, source);
    config.project.appId = text(project, QString::fromUtf8("appId"), p, source);
    config.project.messagingSenderId = text(project, QString::fromUtf8("messagingSenderId"), p, source);
    config.project.projectId = text(project, QString::fromUtf8("projectId"), p, source);
    config.project.authDomain = text(project, QString::fromUtf8("authDomain"), p, source);
    config.project.storageBucket = text(project, QString::fromUtf8("storageBucket"), p, source);
    config.project.measurementId = text(project, QString::fromUtf8("measurementId"), p, source);

    const QString region = text(root, QString::fromUtf8("functionsRegion"), {}, source);
    // Only a non-blank region replaces the default, so an empty or all-space value keeps
    // asia-south1.
    if (!region.isEmpty()) config.functionsRegion = region;
    config.ewayBillEndpoint = text(root, QString::fromUtf8("ewayBillEndpoint"), {}, source);
    config.supportEmail = text(root, QString::fromUtf8("supportEmail"), {}, source);

    const nestra::Value::Map drive = group(root, QString::fromUtf8("googleDrive"), source);
    config.googleDrive.clientId = text(drive, QString::fromUtf8("clientId"), QString::fromUtf8("googleDrive"), source);
    config.googleDrive.clientSecret =
        text(drive, QString::fromUtf8("clientSecret"), QString::fromUtf8("googleDrive"), source);

    const nestra::Value::Map endpoints = group(root, QString::fromUtf8("endpoints"), source);
    const QString e = QString::fromUtf8("endpoints");
    config.endpoints.identityToolkit = withoutTrailingSlash(text(endpoints, QString::fromUtf8("identityToolkit"), e, source));
    config.endpoints.secureToken = withoutTrailingSlash(text(endpoints, QString::fromUtf8("secureToken"), e, source));
    config.endpoints.firestore = withoutTrailingSlash(text(endpoints, QString::fromUtf8("firestore"), e, source));
    config.endpoints.storage = withoutTrailingSlash(text(endpoints, QString::fromUtf8("storage"), e, source));
    config.endpoints.functions = withoutTrailingSlash(text(endpoints, QString::fromUtf8("functions"), e, source));
    config.endpoints.googleOAuth = withoutTrailingSlash(text(endpoints, QString::fromUtf8("googleOAuth"), e, source));
    config.endpoints.googleToken = withoutTrailingSlash(text(endpoints, QString::fromUtf8("googleToken"), e, source));
    config.endpoints.googleDrive = withoutTrailingSlash(text(endpoints, QString::fromUtf8("googleDrive"), e, source));
    return config;
}

QString Config::identityToolkitUrl() const {
    // Stripping again covers endpoints assigned straight to the struct rather than read by
    // fromJson; an empty field gives the public address.
    return endpoints.identityToolkit.isEmpty() ? QString::fromUtf8("https://identitytoolkit.googleapis.com")
                                               : withoutTrailingSlash(endpoints.identityToolkit);
}

QString Config::secureTokenUrl() const {
    return endpoints.secureToken.isEmpty() ? QString::fromUtf8("https://securetoken.googleapis.com")
                                           : withoutTrailingSlash(endpoints.secureToken);
}

QString Config::firestoreUrl() const {
    return endpoints.firestore.isEmpty() ? QString::fromUtf8("https://firestore.googleapis.com")
                                         : withoutTrailingSlash(endpoints.firestore);
}

QString Config::storageUrl() const {
    return endpoints.storage.isEmpty() ? QString::fromUtf8("https://firebasestorage.googleapis.com")
                                       : withoutTrailingSlash(endpoints.storage);
}

QString Config::functionsUrl() const {
    if (!endpoints.functions.isEmpty()) return withoutTrailingSlash(endpoints.functions);
    return "https://" + functionsRegion + "-" + project.projectId + ".cloudfunctions.net";
}

QString Config::googleOAuthUrl() const {
    return endpoints.googleOAuth.isEmpty() ? QString::fromUtf8("https://accounts.google.com/o/oauth2/v2/auth")
                                           : withoutTrailingSlash(endpoints.googleOAuth);
}

QString Config::googleTokenUrl() const {
    return endpoints.googleToken.isEmpty() ? QString::fromUtf8("https://oauth2.googleapis.com/token")
                                           : withoutTrailingSlash(endpoints.googleToken);
}

QString Config::googleDriveUrl() const {
    return endpoints.googleDrive.isEmpty() ? QString::fromUtf8("https://www.googleapis.com")
                                           : withoutTrailingSlash(endpoints.googleDrive);
}

}  // namespace quorvane::cloud
