// Reading a small file whole (settings, preferences) without trusting what lies at the path:
// only a regular file is opened (a FIFO would block start-up for ever, a device never end), and
// its size is checked against the cap before anything is read or allocated.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace quorvane::files {

// The bytes of the file, or none when nothing is at the path. Raises a FormatError whose text
// completes a sentence about the file ("is not a regular file", "is larger than 1048576 bytes",
// "cannot be read: Permission denied").
std::optional<QByteArray> readSmallFile(const QString& path, qint64 maxBytes);

}  // namespace quorvane::files
