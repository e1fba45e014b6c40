// Fixtures for the host's tests: bundles in temporary folders, the stand-in engine's journal,
// registry values set for one test, and running the program as a child process.
#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::host::testing {

// The folder of the test program, where the build put quorvane.exe and its libraries.
std::filesystem::path BuildFolder();

// A fresh folder under the temporary folder, removed with everything in it.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return _path; }

private:
    std::filesystem::path _path;
};

// The data folder an engine needs: the assets folder, the ICU data file and the application code.
void MakeDataFolder(const std::filesystem::path& folder);

struct BundleParts {
    bool data = true;
    bool engine = true;
};
// quorvane.exe with the plug-in libraries in folder, and the engine and data folder as asked.
void MakeBundle(const std::filesystem::path& folder, BundleParts parts = {});

// The stand-in engine and plug-ins record into this file while the object lives.
class Journal {
public:
    explicit Journal(const std::filesystem::path& file);
    ~Journal();
    std::vector<std::string> Lines() const;
    // The lines that start with prefix.
    std::vector<std::string> LinesStartingWith(const std::string& prefix) const;

private:
    std::filesystem::path _file;
};

// Sets an environment variable (inherited by child processes) until destroyed.
class ScopedEnvironment {
public:
    ScopedEnvironment(const wchar_t* name, const std::wstring& value);
    ~ScopedEnvironment();

private:
    std::wstring _name;
    std::optional<std::wstring> _previous;
};

// A registry value set for one test; the previous value (or its absence) comes back afterwards.
class ScopedRegistryValue {
public:
    ScopedRegistryValue(HKEY root, const wchar_t* key, const wchar_t* name);
    ~ScopedRegistryValue();
    void SetDword(DWORD value);
    void SetString(const std::wstring& value);
    void Remove();

private:
    HKEY _key = nullptr;
    std::wstring _name;
    DWORD _type = REG_NONE;
    std::vector<BYTE> _previous;
    bool _existed = false;
};

struct HostRun {
    DWORD exit_code = STILL_ACTIVE;
    bool reached_first_frame = false;
    bool visible_after_first_frame = false;
};
struct HostRunOptions {
    std::filesystem::path program;
    std::wstring arguments;            // appended to the quoted program path
    std::filesystem::path working_folder;  // empty: the program's folder
};
// Starts the program and waits for it: after its first frame it is closed with WM_CLOSE. Fails
// the test (and kills the program) when nothing happens for a minute.
HostRun RunHost(const HostRunOptions& options);

// Delivers every message already queued for this thread's windows; returns whether the quit
// message was among them.
bool PumpPendingMessages();

}  // namespace quorvane::host::testing
