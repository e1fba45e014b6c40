/*
 * Builds, uploads, finds and restores one user's backups of the company list and their invoices.
 * collectRaw gathers these records into a map. On a worker, normalize turns values without a JSON
 * form into tagged maps, and the indented JSON is zipped; the zip goes into a Quorvane/Backups
 * folder that is found or created on each call. A restore downloads the zip, then unpacks it and
 * checks its uid on a worker, where denormalize reverses the tags. It then either replaces the
 * user's records or merges in new ones, writing invoices in batches one loop turn apart, and emits
 * restored after any write.
 */
#include "services/drive_backup/google_drive_backup_service.h"

#include <QByteArray>
#include <QFuture>

#include <chrono>
#include <memory>
#include <set>
#include <unordered_set>
#include <utility>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include "box/box.h"
#include "cloud/json_support.h"
#include "nestra.h"
#include "platform/preferences.h"
#include "services/drive_backup/backup_zip.h"
#include "services/drive_backup/google_drive_service.h"
#include "util/clock.h"
#include "util/date_time.h"
#include "util/errors.h"
#include "util/json.h"
#include "util/value_text.h"
#include "util/worker.h"

namespace quorvane {

using nestra::Value;

namespace {

// Marks maps that stand for bytes or date-times; restoredForm turns maps carrying it back into
// those values.
constexpr const char* kTypeKey = "__quorvane_type";
constexpr const char* kFolderMime = "application/vnd.google-apps.folder";
constexpr const char* kZipMime = "application/zip";

// The worker jobs are made here, outside the coroutines: GCC 12 destroys a lambda temporary of
// a coroutine twice.
QFuture<std::string> startEncoding(std::shared_ptr<const Value::Map> raw, std::time_t stamp) {
    // The map is shared through a shared_ptr to const, so the worker reads the collected map
    // without copying it, and the map stays alive until the job ends.
    return onWorker([raw, stamp] { return GoogleDriveBackupService::encodeBackup(*raw, stamp); });
}

QFuture<CheckedBackup> startDecoding(QByteArray zip, std::string uid, BackupLimits limits) {
    // The archive, uid and limits are captured by value, so the worker job holds its own inputs.
    return onWorker([zip, uid, limits] {
        return GoogleDriveBackupService::decodeBackup(
            std::string_view(zip.constData(), static_cast<size_t>(zip.size())), uid, limits);
    });
}

std::string base64(const uint8_t* data, size_t size) {
    return QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size))
        .toBase64()
        .toStdString();
}

// An int list counts as bytes only when every element lies in 0..255, and an empty one counts too.
// Example: [0, 255] is bytes, while [256] stays a list of ints.
bool isByteList(const Value& value) {
    if (value.isBytes()) return true;
    if (value.kind() != Value::Kind::IntList) return false;
    for (int64_t n : value.asIntList())
        if (n < 0 || n > 255) return false;
    return true;
}

Value tagged(const char* type, const char* field, std::string text) {
    Value::Map map;
    map.set(kTypeKey, Value(type));
    map.set(field, Value(std::move(text)));
    return Value(std::move(map));
}

// Drive metadata is made outside the coroutines: GCC 12 cannot hold an initializer list's array
// in a coroutine frame.
cloud::Json folderMetadata(const QString& name, const QString& parentId) {
    cloud::Json metadata = cloud::Json::object();
    metadata["name"] = name.toStdString();
    metadata["mimeType"] = kFolderMime;
    // Without a parent id, parents is left out and the folder is made at the root of the Drive.
    if (!parentId.isEmpty()) metadata["parents"] = cloud::Json::array({parentId.toStdString()});
    return metadata;
}

cloud::Json backupMetadata(const QString& name, const std::string& uid, const QString& folder) {
    cloud::Json metadata = cloud::Json::object();
    metadata["name"] = name.toStdString();
    metadata["description"] = "Quorvane manual backup - " + uid;
    metadata["mimeType"] = kZipMime;
    metadata["parents"] = cloud::Json::array({folder.toStdString()});
    // The uid app property is the one latestQuery filters on.
    metadata["appProperties"] = {{"quorvane_backup", "true"}, {"backup_version", "1"}, {"uid", uid}};
    return metadata;
}

DriveListRequest folderQuery(const QString& name, const QString& parentId) {
    // An empty parent id searches the root. Names and ids are escaped, so a quote in a folder name
    // cannot end the literal early.
    const QString parent = parentId.isEmpty() ? QString::fromUtf8("'root' in parents")
                                              : "'" + driveQueryLiteral(parentId) + "' in parents";
    return {"name = '" + driveQueryLiteral(name) + "' and mimeType = '" + kFolderMime + "' and trashed = false and " +
                parent,
            {}, 10, QString::fromUtf8("files(id,name,mimeType)")};
}

DriveListRequest latestQuery(const QString& folder, const std::string& uid) {
    // Only this user's backups: a Drive shared between two accounts must never restore the other's.
    return {"'" + driveQueryLiteral(folder) + "' in parents and trashed = false and mimeType = '" + kZipMime +
                "' and appProperties has { key='uid' and value='" + driveQueryLiteral(QString::fromStdString(uid)) +
                "' }",
            QString::fromUtf8("createdTime desc"), 1, QString::fromUtf8("files(id,name,createdTime,size,modifiedTime)")};
}

std::string companyListKey(const std::string& uid) { return "companiesList_" + uid; }

bool ownedBy(const Value& record, const std::string& uid) {
    // The text form of userUid is compared with the uid. A record that is not a map, or that has
    // another userUid, is not owned.
    return record.isMap() && textForm(record["userUid"]) == uid;
}

std::string invoiceIdentity(const Value& invoice) {
    // Joins invoice number, date and customer name with '|'. A merge treats two invoices with the
    // same three texts as one.
    return textOrEmpty(invoice["invoiceNo"]) + "|" + textOrEmpty(invoice["date"]) + "|" +
           textOrEmpty(invoice["customerName"]);
}

// The maps of a list that the restore reads; absent or null is an empty list; any other kind is
// a malformed backup.
Value::List mapsOf(const Value& doc, const char* key) {
    const Value& value = doc[key];
    Value::List out;
    if (value.isNull()) return out;
    if (value.kind() != Value::Kind::List) {
        throw FormatError(std::string("Invalid Quorvane backup format: \"") + key + "\" is not a list.");
    }
    for (const Value& entry : value.asList()) {
        // Entries that are not maps once restored are dropped without an error.
        Value restored = GoogleDriveBackupService::denormalize(entry);
        if (restored.isMap()) out.push_back(std::move(restored));
    }
    return out;
}

// Records written per box write in a restore: the batches are issued one loop turn apart, so the
// window gets to run between them however large the backup is (the store encodes large writes
// off the loop).
constexpr size_t kWriteBatch = 500;

// The integer key that Box::add would give now (one past the largest integer key).
int64_t nextIntegerKey(const nestra::Box& box) {
    int64_t next = 0;
    // Walks the keys from the last one backwards and takes the first integer key found, plus one.
    // A box with no integer key gives 0.
    for (size_t i = box.length(); i-- > 0;) {
        const nestra::StoreKey key = box.keyAt(i);
        if (key.isInt()) {
            next = key.asInt() + 1;
            break;
        }
    }
    return next;
}

}  // namespace

GoogleDriveBackupService::GoogleDriveBackupService(nestra::Nestra& engine, GoogleDriveService& drive,
                                                   platform::Preferences& preferences,
                                                   std::function<std::optional<QString>()> currentUid,
                                                   BackupLimits limits)
    : _engine(engine), _drive(drive), _preferences(preferences), _currentUid(std::move(currentUid)), _limits(limits) {}

// --- the document --------------------------------------------------------------------------

Value GoogleDriveBackupService::normalize(const Value& value) {
    // Scalars pass through unchanged. Date-times become tagged ISO texts, in UTC or local form.
    // Bytes and byte-valued int lists become tagged base64. Other typed lists become plain lists
    // of normalized elements, map keys become their text, and big ints become their decimal text.
    switch (value.kind()) {
        case Value::Kind::Null:
        case Value::Kind::Int:
        case Value::Kind::Double:
        case Value::Kind::Bool:
        case Value::Kind::String:
            return value;
        case Value::Kind::DateTime: {
            const nestra::DateTime& dt = value.asDateTime();
            return tagged("datetime", "value", dt.isUtc ? formatIsoUtc(dt.micros) : formatIsoLocal(dt.micros));
        }
        case Value::Kind::Bytes:
            return tagged("bytes", "base64", base64(value.asBytes().data(), value.asBytes().size()));
        case Value::Kind::IntList:
            if (isByteList(value)) {
                const auto& ints = value.asIntList();
                std::vector<uint8_t> bytes(ints.begin(), ints.end());
                return tagged("bytes", "base64", base64(bytes.data(), bytes.size()));
            }
            // An int list with a value outside 0..255 falls through and is written as a plain list
            // of numbers.
            [[fallthrough]];
        case Value::Kind::DoubleList:
        case Value::Kind::BoolList:
        case Value::Kind::StringList:
        case Value::Kind::List: {
            Value::List out;
            out.reserve(value.listSize());
            if (value.kind() == Value::Kind::List) {
                for (const Value& element : value.asList()) out.push_back(normalize(element));
            } else {
                for (const Value& element : value.toList()) out.push_back(normalize(element));
            }
            return Value(std::move(out));
        }
        case Value::Kind::Map: {
            Value::Map out;
            out.reserve(value.asMap().size());
            // Each key is replaced by its text form, since JSON object keys are texts.
            for (const auto& [key, element] : value.asMap()) out.set(textForm(key), normalize(element));
            return Value(std::move(out));
        }
        case Value::Kind::BigInt:
            return Value(value.asBigInt().decimal);
        case Value::Kind::RefList:
            // A ref list is kept as its toString text, so a restore gives it back as a string.
            return Value(value.toString());
    }
    return Value(value.toString());
}

namespace {

// The restored form of a value, or none when it is the value itself: subtrees without tagged
// values are shared, not copied (a backup's lines, texts and numbers make up most of it).
std::optional<Value> restoredForm(const Value& value) {
    if (value.kind() == Value::Kind::List) {
        const Value::List& list = value.asList();
        for (size_t i = 0; i < list.size(); ++i) {
            std::optional<Value> changed = restoredForm(list[i]);
            if (!changed) continue;
            Value::List out;
            out.reserve(list.size());
            // Elements before the first changed one are copied unchanged, and each later element
            // is restored or copied.
            out.insert(out.end(), list.begin(), list.begin() + static_cast<std::ptrdiff_t>(i));
            out.push_back(std::move(*changed));
            for (size_t j = i + 1; j < list.size(); ++j) {
                std::optional<Value> next = restoredForm(list[j]);
                out.push_back(next ? std::move(*next) : list[j]);
            }
            return Value(std::move(out));
        }
        return std::nullopt;
    }
    if (!value.isMap()) return std::nullopt;
    const Value& type = value[kTypeKey];
    if (type.isString() && type.asString() == "bytes" && value["base64"].isString()) {
        const std::string& text = value["base64"].asString();
        const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        // Base64 that does not decode falls through, and the map is then treated as an ordinary
        // map, tag key included.
        if (decoded) return Value(Value::Bytes(decoded.decoded.begin(), decoded.decoded.end()));
    }
    if (type.isString() && type.asString() == "datetime" && value["value"].isString()) {
        const std::string& text = value["value"].asString();
        if (const auto micros = parseIsoDateTime(text)) {
            // The date-time is UTC when the text ends in 'Z' or 'z', and local otherwise. A text
            // that does not parse stays a string.
            return Value(nestra::DateTime{*micros, !text.empty() && (text.back() == 'Z' || text.back() == 'z'), false});
        }
        return Value(text);
    }
    const Value::Map& map = value.asMap();
    bool changed = false;
    for (const auto& [key, element] : map) {
        // A map with non-text keys is rebuilt even when no element changes, so all its keys come
        // back as text.
        if (!key.isString()) changed = true;
    }
    std::vector<std::optional<Value>> elements;
    elements.reserve(map.size());
    for (const auto& [key, element] : map) {
        elements.push_back(restoredForm(element));
        changed = changed || elements.back().has_value();
    }
    if (!changed) return std::nullopt;
    Value::Map out;
    out.reserve(map.size());
    size_t i = 0;
    for (const auto& [key, element] : map) {
        std::optional<Value>& next = elements[i++];
        out.set(textForm(key), next ? std::move(*next) : element);
    }
    return Value(std::move(out));
}

}  // namespace

Value GoogleDriveBackupService::denormalize(const Value& value) {
    std::optional<Value> restored = restoredForm(value);
    return restored ? std::move(*restored) : value;
}

Value::Map GoogleDriveBackupService::collectRaw(const std::string& uid, int64_t nowMicros) const {
    // An empty uid means nobody is signed in, so nothing is collected.
    if (uid.empty()) throw StateError(kNotSignedIn);
    const Value& stored = _engine.box("companyBox").get(companyListKey(uid));
    Value::List invoices;
    for (const Value& record : _engine.box("invoicesBox").values())
        if (ownedBy(record, uid)) invoices.push_back(record);
    Value::Map doc;
    doc.set("format", Value(kFormat));
    doc.set("backupVersion", Value(1));
    doc.set("uid", Value(uid));
    doc.set("createdAt", Value(formatIsoLocal(nowMicros)));
    // A stored company value that is absent or not a list is written as an empty list.
    doc.set("companies", stored.kind() == Value::Kind::List ? stored : Value(Value::List{}));
    doc.set("invoices", Value(std::move(invoices)));
    return doc;
}

std::string GoogleDriveBackupService::encodeBackup(const Value::Map& raw, std::time_t stamp) {
    Value::Map doc;
    // Each top-level list is rebuilt from its normalized elements; any other value is normalized
    // whole.
    for (const auto& [key, value] : raw) {
        if (value.kind() == Value::Kind::List) {
            Value::List entries;
            entries.reserve(value.asList().size());
            for (const Value& entry : value.asList()) entries.push_back(normalize(entry));
            doc.set(key, Value(std::move(entries)));
        } else {
            doc.set(key, normalize(value));
        }
    }
    return backupzip::create(kEntryName, json::stringifyIndented(Value(std::move(doc))), stamp);
}

CheckedBackup GoogleDriveBackupService::decodeBackup(std::string_view zipBytes, const std::string& uid,
                                                     const BackupLimits& limits) {
    const std::optional<std::string> text = backupzip::readEntry(zipBytes, kEntryName, limits.maxEntryBytes);
    // A missing entry and an empty entry raise different FormatErrors.
    if (!text) throw FormatError("Invalid Quorvane backup: backup JSON not found.");
    if (text->empty()) throw FormatError("Backup JSON is empty.");
    json::Limits jsonLimits;
    // The JSON parser is given the same byte bound as the unpacking.
    jsonLimits.maxBytes = static_cast<size_t>(limits.maxEntryBytes);
    const Value doc = json::parse(*text, jsonLimits);
    if (!doc.isMap()) throw FormatError("Invalid Quorvane backup format.");
    // A backup with no uid, or with another user's uid (compared as text), is refused before any
    // record is read.
    if (doc["uid"].isNull() || textForm(doc["uid"]) != uid) {
        throw StateError("This backup belongs to a different Quorvane account.");
    }
    CheckedBackup backup;
    // Both lists are restored from their tagged form here on the worker, so the event loop only
    // has to write them.
    backup.companies = mapsOf(doc, "companies");
    backup.invoices = mapsOf(doc, "invoices");
    return backup;
}

QString GoogleDriveBackupService::backupFileName(int64_t localMicros) {
    // formatIsoLocal gives "yyyy-MM-ddTHH:mm:ss.mmm": date and time are taken from it.
    const QString iso = QString::fromStdString(formatIsoLocal(localMicros));
    // From "yyyy-MM-ddTHH:mm:ss.mmm", left(10) takes the date and mid(11, 8) takes "HH:mm:ss".
    // That becomes "HH-mm-ss", giving "quorvane_backup_<date>_HH-mm-ss.zip" with no colons.
    const QString date = iso.left(10);
    QString time = iso.mid(11, 8);
    time.replace(QLatin1Char(':'), QLatin1Char('-'));
    return "quorvane_backup_" + date + "_" + time + ".zip";
}

// --- Drive --------------------------------------------------------------------------------

std::string GoogleDriveBackupService::_uid() const {
    // With no uid callback, or a callback that gives no value, the result is an empty string,
    // which callers treat as not signed in.
    const std::optional<QString> uid = _currentUid ? _currentUid() : std::nullopt;
    return uid ? uid->toStdString() : std::string();
}

QCoro::Task<DriveApi> GoogleDriveBackupService::_driveApi() {
    // A fresh authenticated client is fetched for each operation.
    auto client = co_await _drive.getAuthenticatedClient();
    co_return DriveApi(std::move(client), _drive.config().googleDriveUrl());
}

QCoro::Task<QString> GoogleDriveBackupService::_getOrCreateFolder(DriveApi& api, QString name, QString parentId) {
    const QList<DriveFile> found = co_await api.list(folderQuery(name, parentId));
    // The first match is used. A match without an id counts as none, and a new folder is made.
    if (!found.isEmpty() && !found.first().id.isEmpty()) co_return found.first().id;
    const DriveFile created = co_await api.create(folderMetadata(name, parentId), QString::fromUtf8("id,name,mimeType"));
    if (created.id.isEmpty()) throw AppError("Unable to create Google Drive folder: " + name.toStdString());
    co_return created.id;
}

QCoro::Task<QString> GoogleDriveBackupService::_backupFolderId(DriveApi& api) {
    // Looks up two levels: Quorvane at the root, then Backups inside it, creating each one when it
    // is missing.
    const QString top = co_await _getOrCreateFolder(api, QString::fromUtf8("Quorvane"), {});
    co_return co_await _getOrCreateFolder(api, QString::fromUtf8("Backups"), top);
}

QCoro::Task<QString> GoogleDriveBackupService::createAndUploadBackup() {
    DriveApi api = co_await _driveApi();
    const std::string uid = _uid();
    // An empty uid raises from collectRaw while the zip is built, before anything is uploaded.
    const std::string zip = co_await buildBackupZip();

    const int64_t now = clock::nowMicros();
    const QString name = backupFileName(now);
    const QString folder = co_await _backupFolderId(api);
    const cloud::Json metadata = backupMetadata(name, uid, folder);
    const DriveFile file = co_await api.upload(metadata, QByteArray::fromStdString(zip), kZipMime,
                                               QString::fromUtf8("id,name,createdTime,size"));
    if (file.id.isEmpty()) throw AppError("Backup upload failed.");
    // The last backup is recorded only once the upload returns an id, so a failed upload leaves
    // the previous record in place.
    _preferences.setString(platform::prefs::lastBackupName, name);
    _preferences.setString(platform::prefs::lastBackupTime, QString::fromStdString(formatIsoLocal(now)));
    co_return name;
}

QCoro::Task<std::string> GoogleDriveBackupService::buildBackupZip() {
    const auto raw = std::make_shared<const Value::Map>(collectRaw(_uid(), clock::nowMicros()));
    // The zip stamp is a second clock reading, in whole seconds.
    const std::time_t stamp = static_cast<std::time_t>(clock::nowMicros() / 1'000'000);
    QFuture<std::string> encoding = startEncoding(raw, stamp);
    co_return co_await encoding;
}

QCoro::Task<std::optional<BackupInfo>> GoogleDriveBackupService::getLastBackupInfo() {
    const std::optional<QString> name = _preferences.getString(platform::prefs::lastBackupName);
    // A recorded name wins, and Drive is asked only when no name has been recorded.
    if (name && !name->isEmpty()) {
        co_return BackupInfo{*name, _preferences.getString(platform::prefs::lastBackupTime).value_or(QString())};
    }
    // Any failure of the Drive lookup (not signed in, network, refusal) is turned into no info
    // instead of raising.
    try {
        const std::optional<DriveFile> latest = co_await getLatestBackup();
        if (latest && !latest->name.isEmpty()) {
            QString time;
            // Drive's createdTime is rewritten as UTC ISO text; when it cannot be parsed, the time
            // stays empty.
            if (const auto micros = cloud::parseRfc3339(latest->createdTime.toStdString())) {
                time = QString::fromStdString(formatIsoUtc(*micros));
            }
            co_return BackupInfo{latest->name, time};
        }
    } catch (const std::exception&) {
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<DriveFile>> GoogleDriveBackupService::getLatestBackup() {
    DriveApi api = co_await _driveApi();
    const std::string uid = _uid();
    if (uid.empty()) throw StateError(kNotSignedIn);
    const QString folder = co_await _backupFolderId(api);
    const QList<DriveFile> files = co_await api.list(latestQuery(folder, uid));
    if (files.isEmpty()) co_return std::nullopt;
    co_return files.first();
}

QCoro::Task<std::optional<QString>> GoogleDriveBackupService::getConnectedAccountEmail() {
    DriveApi api = co_await _driveApi();
    const cloud::Json about = co_await api.about(QString::fromUtf8("user(displayName,emailAddress)"));
    const auto user = about.find("user");
    if (user == about.end() || !user->is_object()) co_return std::nullopt;
    // The email address is preferred, then the display name; when both are empty the result is
    // none.
    if (auto email = cloud::stringAt(*user, "emailAddress"); email && !email->empty()) co_return cloud::qstr(*email);
    if (auto name = cloud::stringAt(*user, "displayName"); name && !name->empty()) co_return cloud::qstr(*name);
    co_return std::nullopt;
}

// --- restore ------------------------------------------------------------------------------

QCoro::Task<RestoreResult> GoogleDriveBackupService::restoreBackup(QString fileId, bool merge) {
    const std::string uid = _uid();
    if (uid.empty()) throw StateError(kNotSignedIn);
    DriveApi api = co_await _driveApi();
    const QByteArray zip = co_await api.download(fileId);
    // An empty download is refused here, before any decoding.
    if (zip.isEmpty()) throw AppError("Unable to download backup file.");
    co_return co_await restoreDownloaded(zip, merge);
}

QCoro::Task<RestoreResult> GoogleDriveBackupService::restoreDownloaded(QByteArray zip, bool merge) {
    const std::string uid = _uid();
    if (uid.empty()) throw StateError(kNotSignedIn);
    // Unzipping, parsing and the uid check run on a worker, and nothing has been written if they
    // raise.
    QFuture<CheckedBackup> decoding = startDecoding(zip, uid, _limits);
    CheckedBackup backup = co_await decoding;
    // The boxes may have been closed while the backup was read; the writes below raise then.
    // Whether or not the writes all succeed, once one was made the positions have moved.
    bool wrote = false;
    RestoreResult result;
    std::exception_ptr failure;
    try {
        if (merge) {
            // wrote is passed by reference, so the catch can tell whether any write had begun.
            result = co_await _merge(uid, std::move(backup), wrote);
        } else {
            result = co_await _replace(uid, std::move(backup), wrote);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (wrote) {
        // The count rises and restored is emitted even when a later write failed, so views
        // re-read; the error is rethrown afterwards.
        ++_restoreCount;
        emit restored();
    }
    if (failure) std::rethrow_exception(failure);
    co_return result;
}

QCoro::Task<RestoreResult> GoogleDriveBackupService::_replace(std::string uid, CheckedBackup backup, bool& wrote) {
    nestra::Box& invoices = _engine.box("invoicesBox");
    nestra::Box& companies = _engine.box("companyBox");
    std::vector<nestra::StoreKey> oldKeys;
    // The old keys are taken before anything is added, so newly restored records are never among
    // those removed.
    for (size_t i = 0; i < invoices.length(); ++i)
        if (ownedBy(invoices.getAt(i), uid)) oldKeys.push_back(invoices.keyAt(i));
    // The counts are the records in the backup, not the change from what was stored before.
    const RestoreResult result{static_cast<int>(backup.companies.size()), static_cast<int>(backup.invoices.size())};

    // Added first, removed last: whatever fails in between, every record is still stored once.
    wrote = true;
    co_await _addInBatches(invoices, std::move(backup.invoices));
    co_await companies.put(companyListKey(uid), Value(std::move(backup.companies)));
    // The old records go in one write: removed batch by batch, they made the box compact (copy
    // every live record) again after every few batches.
    co_await invoices.deleteAll(std::move(oldKeys));
    co_return result;
}

QCoro::Task<void> GoogleDriveBackupService::_addInBatches(nestra::Box& box, Value::List values) {
    // One batch per turn of the event loop, all awaited together: the store encodes each on its
    // worker while the next is issued, and batches appended back to back share one sync.
    std::vector<nestra::Future<void>> writes;
    // Example: 1200 values give batches [0,500), [500,1000) and [1000,1200), with a zero-length
    // sleep before the second and the third.
    for (size_t from = 0; from < values.size(); from += kWriteBatch) {
        if (from > 0) co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        const size_t to = std::min(values.size(), from + kWriteBatch);
        // The keys are taken right before the write, as add() takes its key: another writer (a LAN
        // merge) may have added under the next key during the loop turn in between.
        int64_t key = nextIntegerKey(box);
        std::vector<std::pair<nestra::StoreKey, Value>> batch;
        batch.reserve(to - from);
        // Keys run on from the next integer key. Example: if it is 40, a batch of 500 takes keys
        // 40 to 539.
        for (size_t i = from; i < to; ++i) batch.emplace_back(nestra::StoreKey(key++), std::move(values[i]));
        writes.push_back(box.putAll(std::move(batch)));
    }
    // Every batch is issued before any is awaited, so a write that fails raises here only after
    // all batches were started.
    co_await nestra::whenAll(std::move(writes), _engine.executor());
}

QCoro::Task<RestoreResult> GoogleDriveBackupService::_merge(std::string uid, CheckedBackup backup, bool& wrote) {
    nestra::Box& invoices = _engine.box("invoicesBox");
    nestra::Box& companies = _engine.box("companyBox");
    const std::string listKey = companyListKey(uid);
    RestoreResult result;

    // Existing companies stay as stored; comparisons use their JSON form as a backup holds it.
    Value::List list;
    const Value& stored = companies.get(listKey);
    // A stored value that is not a list starts the merge from an empty list.
    if (stored.kind() == Value::Kind::List) list = stored.asList();
    std::set<std::string> ids;
    std::set<std::string> texts;
    for (const Value& entry : list) {
        // Stored companies with an id register that id. Every stored entry also registers its
        // normalized JSON text, which is used to compare companies without an id.
        if (entry.isMap() && entry.asMap().contains(std::string_view("id"))) ids.insert(textForm(entry["id"]));
        texts.insert(json::stringify(normalize(entry)));
    }
    for (Value& company : backup.companies) {
        const std::string text = json::stringify(normalize(company));
        if (company.asMap().contains(std::string_view("id"))) {
            // A backup company whose id (as text) is already present is skipped, whatever its
            // other fields hold.
            if (!ids.insert(textForm(company["id"])).second) continue;
        } else if (texts.contains(text)) {
            continue;
        }
        texts.insert(text);
        list.push_back(std::move(company));
        ++result.companies;
    }

    std::unordered_set<std::string> seen;
    std::unordered_set<std::string> syncIds;
    for (const Value& record : invoices.values()) {
        if (!ownedBy(record, uid)) continue;
        seen.insert(invoiceIdentity(record));
        if (const std::string id = textOrEmpty(record["syncId"]); !id.empty()) syncIds.insert(id);
    }
    Value::List added;
    for (Value& invoice : backup.invoices) {
        const std::string syncId = textOrEmpty(invoice["syncId"]);
        // An invoice is skipped when its syncId is already stored, or when its identity matches
        // one stored or one added earlier from the same backup.
        if (!syncId.empty() && syncIds.contains(syncId)) continue;
        if (!seen.insert(invoiceIdentity(invoice)).second) continue;
        // The syncId is recorded, so a later copy in the backup with the same syncId is skipped.
        if (!syncId.empty()) syncIds.insert(syncId);
        added.push_back(std::move(invoice));
    }
    result.invoices = static_cast<int>(added.size());

    wrote = true;
    // The company list is written even when no company was added.
    co_await companies.put(listKey, Value(std::move(list)));
    // Companies are written before invoices, so a failure while adding invoices leaves the merged
    // company list stored.
    co_await _addInBatches(invoices, std::move(added));
    co_return result;
}

}  // namespace quorvane
