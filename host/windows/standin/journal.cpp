#include "journal.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>

namespace quorvane::standin {

void Journal(const char* format, ...) {
    wchar_t path[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"QUORVANE_STANDIN_JOURNAL", path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return;
    }
    // Opened per line, so that lines reach the file even if the process is killed.
    FILE* file = _wfopen(path, L"ab");
    if (file == nullptr) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(file, format, arguments);
    va_end(arguments);
    std::fputc('\n', file);
    std::fclose(file);
}

}  // namespace quorvane::standin
