// The store's own log lines ("Recovering corrupted box.", "Restoring compacted file." and
// caught failures). They go to stderr unless the host installs its own logger.
#pragma once

#include <functional>
#include <string_view>

namespace nestra {

// Replaces where the store's log lines go; an empty function restores stderr.
void setLogger(std::function<void(std::string_view)> logger);

// Writes one line through the current logger.
void logLine(std::string_view line);

}  // namespace nestra
