// The stand-in engine and plug-ins record what the host asked of them, one line per event, in
// the file that QUORVANE_STANDIN_JOURNAL names (UTF-8). Without that variable nothing is recorded.
#pragma once

namespace quorvane::standin {

// Appends one line (printf format, no newline needed).
void Journal(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace quorvane::standin
