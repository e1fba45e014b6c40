/*
 * Sends log lines to a settable callback held in a function-local static, or to stderr with a
 * newline appended when no callback is set.
 */
#include "util/logger.h"

#include <cstdio>
#include <string>

namespace nestra {

namespace {
std::function<void(std::string_view)>& currentLogger() {
    static std::function<void(std::string_view)> logger;
    return logger;
}
}  // namespace

// Passing an empty function brings back the stderr output.
void setLogger(std::function<void(std::string_view)> logger) { currentLogger() = std::move(logger); }

void logLine(std::string_view line) {
    if (auto& logger = currentLogger()) {
        logger(line);
        return;
    }
    std::string text(line);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace nestra
