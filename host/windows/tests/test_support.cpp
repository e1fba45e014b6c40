/*
 * Helpers shared by the host tests: temporary folders, bundles copied from the build folder, a
 * journal reader, scoped environment and registry changes, a child-process runner and a message
 * pump. Journal and RunHost pass settings through environment variables, and CreateProcessW with
 * no environment block hands this process's environment to the child. A Journal or
 * ScopedEnvironment must therefore exist before RunHost is called. RunHost waits for either the
 * child's exit or a named event it passes in QUORVANE_STANDIN_FRAME_EVENT, then closes the child's
 * window and collects its exit code.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quorvane::host::testing {

namespace fs = std::filesystem;

namespace {

// Applies to each wait in RunHost separately, so a run that reaches a frame can take up to two
// minutes before it is terminated.
constexpr DWORD kPatienceMs = 60000;

// The program and the three plug-in libraries that every bundle gets; the engine library is copied
// separately, only when BundleParts asks for it.
std::vector<std::wstring> ProgramFiles() {
    return {L"quorvane.exe", L"file_selection_plugin.dll", L"pdf_printing_plugin.dll", L"url_launch_plugin.dll"};
}

struct WindowSearch {
    DWORD process;
    HWND found;
};

// EnumWindows callback: stops at the first top-level window of the given process whose class is
// QuorvaneHostWindow. Returning FALSE ends the enumeration; search->found stays null if none
// matches.
BOOL CALLBACK FindProcessWindow(HWND window, LPARAM lparam) {
    auto* search = reinterpret_cast<WindowSearch*>(lparam);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    wchar_t class_name[64];
    if (process == search->process && GetClassNameW(window, class_name, 64) > 0 &&
        std::wstring(class_name) == L"QuorvaneHostWindow") {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

// The folder of the running test program, where the build puts the program, plug-ins and engine.
fs::path BuildFolder() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return fs::path(path).parent_path();
}

// The name joins the process id and a per-process counter, so tests in one process and test
// processes running side by side get different folders.
TempFolder::TempFolder() {
    static int counter = 0;
    _path = fs::temp_directory_path() /
            (L"quorvane-host-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter));
    // Clears anything left under the same name, such as a folder from an earlier process that had
    // the same id.
    fs::remove_all(_path);
    fs::create_directories(_path);
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    fs::remove_all(_path, ignored);
}

// Writes small placeholder files. Tests that need a start to fail delete one of them, as
// HostWindowTest does with icudtl.dat.
void MakeDataFolder(const fs::path& folder) {
    fs::create_directories(folder / L"app_assets");
    std::ofstream(folder / L"icudtl.dat") << "icu";
    std::ofstream(folder / L"app.so") << "app";
}

void MakeBundle(const fs::path& folder, BundleParts parts) {
    fs::create_directories(folder);
    for (const std::wstring& file : ProgramFiles()) {
        fs::copy_file(BuildFolder() / file, folder / file, fs::copy_options::overwrite_existing);
    }
    if (parts.engine) {
        fs::copy_file(BuildFolder() / L"quorvane_engine.dll", folder / L"quorvane_engine.dll",
                      fs::copy_options::overwrite_existing);
    }
    if (parts.data) {
        MakeDataFolder(folder / L"data");
    }
}

Journal::Journal(const fs::path& file) : _file(file) {
    fs::remove(_file);
    SetEnvironmentVariableW(L"QUORVANE_STANDIN_JOURNAL", _file.c_str());
}

// Clears the variable, so nothing run later writes to a file whose folder may be removed.
Journal::~Journal() { SetEnvironmentVariableW(L"QUORVANE_STANDIN_JOURNAL", nullptr); }

// Reads the whole file on each call, so lines added since the last call are included; a missing
// file gives an empty list.
std::vector<std::string> Journal::Lines() const {
    std::vector<std::string> lines;
    std::ifstream in(_file);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> Journal::LinesStartingWith(const std::string& prefix) const {
    std::vector<std::string> lines;
    for (const std::string& line : Lines()) {
        // rfind with a start position of 0 only checks for a match at the start, so this is a
        // starts-with test.
        if (line.rfind(prefix, 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Keeps the previous value, to restore it when the object is destroyed.
ScopedEnvironment::ScopedEnvironment(const wchar_t* name, const std::wstring& value) : _name(name) {
    wchar_t previous[1024];
    const DWORD length = GetEnvironmentVariableW(name, previous, 1024);
    // A previous value that is empty or 1024 characters or longer is not kept, so the destructor
    // removes the variable instead of restoring it.
    if (length > 0 && length < 1024) {
        _previous = std::wstring(previous, length);
    }
    SetEnvironmentVariableW(name, value.c_str());
}

ScopedEnvironment::~ScopedEnvironment() {
    SetEnvironmentVariableW(_name.c_str(), _previous ? _previous->c_str() : nullptr);
}

// Opens the key, creating it if missing, and saves the value's type and raw bytes. The first query
// gets the size and the second reads the data into a buffer of that size.
ScopedRegistryValue::ScopedRegistryValue(HKEY root, const wchar_t* key, const wchar_t* name) : _name(name) {
    EXPECT_EQ(RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &_key, nullptr),
              ERROR_SUCCESS);
    DWORD size = 0;
    // If the value did not exist, _existed stays false and the destructor deletes whatever a test
    // wrote.
    if (RegQueryValueExW(_key, name, nullptr, &_type, nullptr, &size) == ERROR_SUCCESS) {
        _previous.resize(size);
        _existed = RegQueryValueExW(_key, name, nullptr, &_type, _previous.data(), &size) == ERROR_SUCCESS;
    }
}

ScopedRegistryValue::~ScopedRegistryValue() {
    if (_existed) {
        // Writes back the saved type and bytes unchanged, so a string value is restored as a
        // string, not converted.
        RegSetValueExW(_key, _name.c_str(), 0, _type, _previous.data(), static_cast<DWORD>(_previous.size()));
    } else {
        RegDeleteValueW(_key, _name.c_str());
    }
    RegCloseKey(_key);
}

void ScopedRegistryValue::SetDword(DWORD value) {
    ASSERT_EQ(RegSetValueExW(_key, _name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
              ERROR_SUCCESS);
}

void ScopedRegistryValue::SetString(const std::wstring& value) {
    // The size in bytes includes the terminating null, as REG_SZ data must: "0" is written as 4
    // bytes.
    ASSERT_EQ(RegSetValueExW(_key, _name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
}

void ScopedRegistryValue::Remove() { RegDeleteValueW(_key, _name.c_str()); }

// Returns a run with reached_first_frame false and the exit code read at the end. If the program
// cannot be started, it also records a test failure.
HostRun RunHost(const HostRunOptions& options) {
    static int counter = 0;
    const std::wstring event_name = L"Local\\QuorvaneHostTestFrame-" + std::to_wstring(GetCurrentProcessId()) +
                                    L"-" + std::to_wstring(++counter);
    // Manual reset and initially clear. Once signalled it stays signalled, so a wait that starts
    // after the signal still sees it.
    HANDLE frame = CreateEventW(nullptr, TRUE, FALSE, event_name.c_str());
    ScopedEnvironment frame_event(L"QUORVANE_STANDIN_FRAME_EVENT", event_name);

    // The program path is quoted, so a temporary path with spaces stays the first argument.
    std::wstring command_line = L"\"" + options.program.wstring() + L"\"";
    if (!options.arguments.empty()) {
        command_line += L" " + options.arguments;
    }
    const fs::path working = options.working_folder.empty() ? options.program.parent_path() : options.working_folder;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    HostRun run;
    // command_line.data() is passed because CreateProcessW needs a writable buffer for the command
    // line.
    if (!CreateProcessW(options.program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        working.c_str(), &startup, &process)) {
        ADD_FAILURE() << "could not start the program: error " << GetLastError();
        CloseHandle(frame);
        return run;
    }

    HANDLE waits[] = {process.hProcess, frame};
    // Index 0 is the process ending before any frame, index 1 the frame event; a timeout leaves
    // woke as WAIT_TIMEOUT.
    DWORD woke = WaitForMultipleObjects(2, waits, FALSE, kPatienceMs);
    if (woke == WAIT_OBJECT_0 + 1) {
        run.reached_first_frame = true;
        WindowSearch search{process.dwProcessId, nullptr};
        EnumWindows(FindProcessWindow, reinterpret_cast<LPARAM>(&search));
        // Checked before WM_CLOSE is posted, so it reports whether the window was shown after its
        // first frame.
        run.visible_after_first_frame = search.found != nullptr && IsWindowVisible(search.found);
        if (search.found != nullptr) {
            PostMessageW(search.found, WM_CLOSE, 0, 0);
        }
        woke = WaitForSingleObject(process.hProcess, kPatienceMs);
    }
    // A timeout in either wait ends here: the child is killed with exit code 99, and that code is
    // then read back.
    if (woke == WAIT_TIMEOUT) {
        ADD_FAILURE() << "the program neither reached its first frame nor ended within a minute";
        TerminateProcess(process.hProcess, 99);
        WaitForSingleObject(process.hProcess, kPatienceMs);
    }
    // If the child ended before signalling, this is the code it chose itself, such as 1 when it
    // cannot start.
    GetExitCodeProcess(process.hProcess, &run.exit_code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(frame);
    return run;
}

// Dispatches every queued message of this thread and returns whether a WM_QUIT was among them.
bool PumpPendingMessages() {
    bool quit = false;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        // Messages after a WM_QUIT are still dispatched, so the queue is empty when the function
        // returns.
        quit = quit || message.message == WM_QUIT;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return quit;
}

}  // namespace quorvane::host::testing
