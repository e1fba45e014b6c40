// Finds the UI engine library beside the executable and takes its operation table.
#pragma once

#include <windows.h>

#include <string>

#include "quorvane_engine.h"

namespace quorvane::host {

// The loaded engine (the library stays loaded for the life of the process), or the reason why
// it could not be loaded.
struct EngineLibrary {
    const QuorvaneEngineApi* api = nullptr;
    std::wstring error;  // empty when api is set
};

// Loads QUORVANE_ENGINE_LIBRARY from `folder` (never from the working directory or the search
// path) and checks that it speaks our ABI version.
EngineLibrary LoadEngineLibrary(const std::wstring& folder);

}  // namespace quorvane::host
