/*
 * Converts the process's wide command line into UTF-8 arguments and, for debugging, gives the
 * process a console that both the C runtime and the engine write to.
 */
#include "command_line.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <io.h>
#include <iostream>

namespace quorvane::host {

void OpenDebugConsole(const QuorvaneEngineApi& engine) {
    // AllocConsole fails when the process already has a console, and then nothing is redirected.
    if (!AllocConsole()) {
        return;
    }
    FILE* reopened = nullptr;
    if (freopen_s(&reopened, "CONOUT$", "w", stdout) != 0) {
        _dup2(_fileno(stdout), 1);
    }
    if (freopen_s(&reopened, "CONOUT$", "w", stderr) != 0) {
        _dup2(_fileno(stdout), 2);
    }
    // Re-syncs the C++ streams with the reopened C streams; the engine's own streams are
    // redirected after this.
    std::ios::sync_with_stdio();
    engine.ResyncOutputStreams();
}

std::vector<std::string> CollectCommandLineArguments() {
    std::vector<std::string> arguments;
    int count = 0;
    // The array comes back as one block that LocalFree releases; index 0 is the program name.
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (argv == nullptr) {
        return arguments;
    }
    for (int i = 1; i < count; ++i) {
        arguments.push_back(Utf16ToUtf8(argv[i]));
    }
    LocalFree(argv);
    return arguments;
}

std::string Utf16ToUtf8(const wchar_t* text) {
    if (text == nullptr) {
        return {};
    }
    constexpr size_t kMaxLength = 32767;
    const int length = static_cast<int>(wcsnlen(text, kMaxLength));
    // The first call only measures. The explicit length means no terminating null is counted, so
    // `utf8` holds exactly the text.
    const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, nullptr, 0,
                                         nullptr, nullptr);
    if (size == 0) {
        return {};
    }
    std::string utf8(static_cast<size_t>(size), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, utf8.data(), size, nullptr,
                            nullptr) == 0) {
        return {};
    }
    return utf8;
}

}  // namespace quorvane::host
