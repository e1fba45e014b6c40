/*
 * Loads the engine library from the given folder by absolute path, asks its exported entry point
 * for the operation table of this ABI version, and returns either the table or a message
 * explaining the failure.
 */
#include "engine_library.h"

namespace quorvane::host {

EngineLibrary LoadEngineLibrary(const std::wstring& folder) {
    const std::wstring path = folder + L"\\" + QUORVANE_ENGINE_LIBRARY;
    // The engine's own dependencies are looked up in its folder too.
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        return {nullptr, L"the UI engine " + path + L" could not be loaded (error " +
                             std::to_wstring(GetLastError()) + L")"};
    }
    auto getApi = reinterpret_cast<QuorvaneEngineGetApiFunction>(
        reinterpret_cast<void*>(GetProcAddress(module, QUORVANE_ENGINE_GET_API)));
    const QuorvaneEngineApi* api = getApi != nullptr ? getApi(QUORVANE_ENGINE_ABI_VERSION) : nullptr;
    // A shorter table would end before some function pointer the host calls, and a rejected
    // library is unloaded again.
    if (api == nullptr || api->abi_version != QUORVANE_ENGINE_ABI_VERSION ||
        api->size < sizeof(QuorvaneEngineApi)) {
        FreeLibrary(module);
        return {nullptr, L"the UI engine " + path + L" does not speak this program's engine interface"};
    }
    return {api, {}};
}

}  // namespace quorvane::host
