// The description of the application bundle that the engine is started with.
#pragma once

#include <string>
#include <vector>

namespace quorvane::host {

struct EngineProject {
    std::wstring assets_path;
    std::wstring icu_data_path;
    std::wstring app_library_path;
    std::string entry_point;  // empty: the application's main
    std::vector<std::string> entry_point_arguments;
    int settings[3] = {0, 0, 0};
};

// The folder that holds the running executable (without a trailing separator).
std::wstring ExecutableFolder();

// The bundle in `folder` (named `data`, beside the executable): the engine's assets folder, its
// ICU data file and the application code library. The paths are absolute so that the program
// loads its own files wherever it is started from, never files that lie in the working directory.
EngineProject MakeEngineProject(const std::wstring& executable_folder, const std::wstring& folder);

}  // namespace quorvane::host
