// The debug log: one line per event on the console, nothing written to a file.
// Never pass secrets (tokens, passwords, PINs, keys, URLs that carry keys) to it.
#pragma once

#include <functional>
#include <string_view>

namespace quorvane::log {

// Writes one line.
void line(std::string_view text);

// Replaces where lines go (tests capture them); an empty function restores the console.
void setSink(std::function<void(std::string_view)> sink);

}  // namespace quorvane::log
