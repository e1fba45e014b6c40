// A zip archive of one entry, in memory, over libzip: the backup's container.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::backupzip {

// A zip archive holding `content` as its one entry `entryName` (UTF-8 name), deflated at zlib's
// default level, file mode 0644, stamped with `modified`. Raises AppError when libzip fails.
std::string create(std::string_view entryName, std::string_view content, std::time_t modified);

// The content of the entry `entryName` of the archive `zipBytes`; none when the archive has no
// such entry. The archive is outside input: an archive libzip cannot read raises
// FormatError("Invalid Quorvane backup: <why>"), an entry that would unpack to more than
// `maxEntryBytes` (as declared, or as it turns out while reading) raises FormatError before more
// than that is held in memory, and an entry that cannot be read (damaged data, wrong checksum)
// raises FormatError("Backup JSON is empty.").
std::optional<std::string> readEntry(std::string_view zipBytes, std::string_view entryName, uint64_t maxEntryBytes);

}  // namespace quorvane::backupzip
