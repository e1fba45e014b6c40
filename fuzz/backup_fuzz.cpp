// libFuzzer target for the reader of downloaded backups (GoogleDriveBackupService::decodeBackup
// over backupzip::readEntry). The first byte's bit 0 chooses what the rest is: set, the zip
// archive itself (libzip's reading and our bound on what an entry unpacks to); clear, the backup
// JSON, zipped here as a backup is, so that mutations reach the document's checks instead of
// stopping at the archive's checksums.
// Only FormatError (unreadable) and StateError (another account's backup) may come out; an entry
// is never held past the bound; and a zipped document is refused when json::parse refuses it.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "services/drive_backup/backup_zip.h"
#include "services/drive_backup/google_drive_backup_service.h"
#include "util/errors.h"
#include "util/json.h"

namespace {

using quorvane::GoogleDriveBackupService;
using quorvane::fuzz::fail;

constexpr uint64_t kMaxEntryBytes = 2048;
const std::string kUid = "u1";

// decodeBackup's outcome: true when it gave a backup, false for an error it may raise.
bool decodes(std::string_view zip) {
    try {
        const quorvane::CheckedBackup backup = GoogleDriveBackupService::decodeBackup(zip, kUid, {kMaxEntryBytes});
        for (const auto& list : {backup.companies, backup.invoices})
            for (const auto& record : list)
                if (!record.isMap()) fail("a restored record that is not a map: " + record.toString());
        return true;
    } catch (const quorvane::FormatError&) {
        return false;
    } catch (const quorvane::StateError&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] & 1) {
        try {
            const std::optional<std::string> entry =
                quorvane::backupzip::readEntry(rest, GoogleDriveBackupService::kEntryName, kMaxEntryBytes);
            if (entry && entry->size() > kMaxEntryBytes) fail("an entry held past the bound");
        } catch (const quorvane::FormatError&) {
        }
        decodes(rest);
        return 0;
    }
    const std::string zip = quorvane::backupzip::create(GoogleDriveBackupService::kEntryName, rest, std::time_t{1700000000});
    const bool decoded = decodes(zip);
    bool parses = rest.size() <= kMaxEntryBytes;
    try {
        if (parses) quorvane::json::parse(rest);
    } catch (const quorvane::FormatError&) {
        parses = false;
    }
    if (decoded && !parses) fail("a backup decoded whose document does not parse, or is over the bound");
    return 0;
}
