// The process's command line and console, as the engine needs them.
#pragma once

#include <string>
#include <vector>

#include "quorvane_engine.h"

namespace quorvane::host {

// Gives the process a console of its own and points the C runtime's standard output and error,
// and then the engine's output streams, at it. Does nothing more when no console can be made.
void OpenDebugConsole(const QuorvaneEngineApi& engine);

// The process's command-line arguments after the program name, each as UTF-8; empty when the
// command line cannot be split.
std::vector<std::string> CollectCommandLineArguments();

// The UTF-8 form of a wide text, cut after its first 32767 wide characters. A null text and a
// text that is not valid UTF-16 (a lone surrogate) give the empty text.
std::string Utf16ToUtf8(const wchar_t* text);

}  // namespace quorvane::host
