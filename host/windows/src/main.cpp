// The Quorvane program for Windows: starts the UI engine with the application bundle in its own
// window and runs the message loop until the window is closed. Exits with 0 then, and with 1
// when the engine, its view or the application cannot start.
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <utility>

#include "command_line.h"
#include "engine_library.h"
#include "engine_project.h"
#include "host_window.h"

namespace {

// Dispatches messages until the quit message. GetMessageW returns -1 on an error, which is not a
// message: the loop ends then too, with a failure.
int RunMessageLoop() {
    MSG message;
    BOOL result;
    while ((result = GetMessageW(&message, nullptr, 0, 0)) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return result == 0 ? 0 : 1;
}

int Run(const QuorvaneEngineApi& engine, const std::wstring& folder) {
    using namespace quorvane::host;
    EngineProject project = MakeEngineProject(folder, L"data");
    project.entry_point_arguments = CollectCommandLineArguments();
    HostWindow window(engine, std::move(project));
    if (!window.Create(L"Quorvane", {10, 10}, {1280, 720})) {
        return 1;
    }
    window.SetQuitOnDestroy(true);
    const int code = RunMessageLoop();
    return window.start_failed() ? 1 : code;
}

}  // namespace

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    using namespace quorvane::host;
    const std::wstring folder = ExecutableFolder();
    const EngineLibrary engine = LoadEngineLibrary(folder);

    if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent() && engine.api != nullptr) {
        OpenDebugConsole(*engine.api);
    }
    if (engine.api == nullptr) {
        std::fwprintf(stderr, L"Quorvane could not start: %ls\n", engine.error.c_str());
        return 1;
    }

    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // The window (and the engine it owns) is gone before COM is uninitialised.
    const int code = Run(*engine.api, folder);
    CoUninitialize();
    return code;
}
