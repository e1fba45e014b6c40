/*
 * Finds the running executable's folder and builds the absolute paths of the application bundle
 * beneath it.
 */
#include "engine_project.h"

#include <windows.h>

namespace quorvane::host {

namespace {
// The engine's fixed name of its assets folder inside the bundle.
constexpr wchar_t kAssetsFolderName[] = L"app_assets";
}  // namespace

std::wstring ExecutableFolder() {
    std::wstring path(MAX_PATH, L'\0');
    // GetModuleFileNameW returns the buffer size when it had to cut the path off, so the buffer
    // doubles (260, 520, ...) until the length fits below it.
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        // Zero means the call failed, and callers then get an empty folder.
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);  // cut off: try a larger buffer
    }
    const size_t separator = path.find_last_of(L"\\/");
    // A path without any separator yields an empty folder.
    return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator);
}

EngineProject MakeEngineProject(const std::wstring& executable_folder, const std::wstring& folder) {
    const std::wstring bundle = executable_folder + L"\\" + folder;
    EngineProject project;
    project.assets_path = bundle + L"\\" + kAssetsFolderName;
    project.icu_data_path = bundle + L"\\icudtl.dat";
    project.app_library_path = bundle + L"\\app.so";
    return project;
}

}  // namespace quorvane::host
