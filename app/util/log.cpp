/*
 * Sends each log line to a replaceable sink, or to stderr with a newline when no sink is set.
 */
#include "util/log.h"

#include <cstdio>
#include <string>
#include <utility>

namespace quorvane::log {

namespace {
std::function<void(std::string_view)>& sink() {
    static std::function<void(std::string_view)> s;
    return s;
}
}  // namespace

void line(std::string_view text) {
    if (sink()) {
        sink()(text);
        return;
    }
    // The text and its newline go out in one fwrite call.
    std::string out(text);
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stderr);
}

void setSink(std::function<void(std::string_view)> s) { sink() = std::move(s); }

}  // namespace quorvane::log
