// Manual backups of the signed-in user's companies and invoices to Google Drive, and their
// restore.
//
// A backup is one JSON document (two-space indented, keys in a fixed order) inside a zip file of
// one entry, uploaded into the Drive folder "Quorvane/Backups". Values that JSON cannot hold are
// tagged: bytes as {"__quorvane_type": "bytes", "base64": ...}, date-times as
// {"__quorvane_type": "datetime", "value": ISO-8601}. Encoding and compressing a backup, and
// unpacking and reading one, run on a worker thread and are awaited: they share no state.
//
// A downloaded backup is outside input. Before anything is written the restore checks it whole:
// a zip with the entry "quorvane_backup.json" within the size bounds, a JSON object of this
// user, "companies" and "invoices" lists (absent counts as empty; entries that are not maps are
// skipped). A backup that fails a check changes nothing.
//
// Restore by replacement adds the backup's invoices first and removes the user's old ones last,
// with the company list written in between, so a failure part-way leaves duplicates at worst and
// never loses a record. A merge adds only companies whose id is new (or, without an id, whose
// JSON text is new) and invoices whose identity (number, date, customer) and sync id are both
// new. A restore moves the positions of "invoicesBox": restored() tells open screens to reload.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

#include "object/value.h"
#include "services/drive_backup/google_drive_api.h"

namespace nestra {
class Box;
class Nestra;
}
namespace quorvane::platform {
class Preferences;
}

namespace quorvane {

class GoogleDriveService;

struct BackupInfo {
    QString name;
    QString time;  // ISO-8601, possibly empty
};

struct RestoreResult {
    int companies = 0;
    int invoices = 0;
};

// A backup document read and checked: the parts a restore writes, already denormalised.
struct CheckedBackup {
    nestra::Value::List companies;
    nestra::Value::List invoices;
};

struct BackupLimits {
    // The largest JSON entry a backup may unpack to (the download itself is bounded by the
    // Drive service's largest reply).
    uint64_t maxEntryBytes = uint64_t{512} << 20;
};

class GoogleDriveBackupService : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kFormat = "Quorvane Google Drive Backup";
    static constexpr const char* kEntryName = "quorvane_backup.json";
    static constexpr const char* kNotSignedIn = "Login user not found. Please login again.";

    // `currentUid` gives the signed-in user's id (none or empty: nobody is signed in). The engine
    // must have "companyBox" and "invoicesBox" open.
    GoogleDriveBackupService(nestra::Nestra& engine, GoogleDriveService& drive, platform::Preferences& preferences,
                             std::function<std::optional<QString>()> currentUid, BackupLimits limits = {});

    // Builds, uploads and records a backup; gives the file name.
    QCoro::Task<QString> createAndUploadBackup();
    // This device's last upload, else the newest backup in Drive; none when neither is known or
    // Drive cannot be asked.
    QCoro::Task<std::optional<BackupInfo>> getLastBackupInfo();
    // The newest backup zip of the signed-in user in the backup folder, or none.
    QCoro::Task<std::optional<DriveFile>> getLatestBackup();
    // The Drive account's e-mail address, else its display name, else none.
    QCoro::Task<std::optional<QString>> getConnectedAccountEmail();
    QCoro::Task<RestoreResult> restoreBackup(QString fileId, bool merge);

    // The two halves that do not speak to Drive: the zip of the signed-in user's data (read on
    // the event loop, encoded and compressed on a worker), and the restore of a downloaded zip
    // (unpacked and checked on a worker, written on the event loop).
    QCoro::Task<std::string> buildBackupZip();
    QCoro::Task<RestoreResult> restoreDownloaded(QByteArray zip, bool merge);

    // How many restores have written to "invoicesBox" since start; a screen that holds positions
    // compares it with the count it read them at.
    uint64_t restoreCount() const { return _restoreCount; }

    // The pieces of a backup, public for tests and benchmarks.
    static nestra::Value normalize(const nestra::Value& value);
    static nestra::Value denormalize(const nestra::Value& value);
    // The user's stored companies and invoices as they are (not normalised), in the document's
    // order. Raises StateError(kNotSignedIn) without a user.
    nestra::Value::Map collectRaw(const std::string& uid, int64_t nowMicros) const;
    // The document from collectRaw's map, normalised, as indented JSON in a zip. CPU only.
    static std::string encodeBackup(const nestra::Value::Map& raw, std::time_t stamp);
    // Unpacks, parses and checks a downloaded backup of `uid`. CPU only.
    static CheckedBackup decodeBackup(std::string_view zipBytes, const std::string& uid, const BackupLimits& limits);
    // "quorvane_backup_yyyy-MM-dd_HH-mm-ss.zip" in local time.
    static QString backupFileName(int64_t localMicros);

signals:
    // A restore has written to the boxes (also when it failed part-way).
    void restored();

private:
    std::string _uid() const;
    QCoro::Task<DriveApi> _driveApi();
    QCoro::Task<QString> _backupFolderId(DriveApi& api);
    QCoro::Task<QString> _getOrCreateFolder(DriveApi& api, QString name, QString parentId);
    // Each sets `wrote` before its first write.
    QCoro::Task<RestoreResult> _replace(std::string uid, CheckedBackup backup, bool& wrote);
    QCoro::Task<RestoreResult> _merge(std::string uid, CheckedBackup backup, bool& wrote);

    // Adds the values under the next integer keys in batches, each awaited, in order; each batch
    // takes its keys when it is written. A failure leaves earlier batches written.
    QCoro::Task<void> _addInBatches(nestra::Box& box, nestra::Value::List values);

    nestra::Nestra& _engine;
    GoogleDriveService& _drive;
    platform::Preferences& _preferences;
    std::function<std::optional<QString>()> _currentUid;
    BackupLimits _limits;
    uint64_t _restoreCount = 0;
};

}  // namespace quorvane
