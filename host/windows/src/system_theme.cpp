/*
 * Reads the user's light-or-dark app choice from the registry and sets the window's dark title bar
 * attribute to match, through a setter that can be replaced.
 */
#include "system_theme.h"

#include <dwmapi.h>

namespace quorvane::host {

namespace {

// Older SDK headers lack the name; the value is fixed by Windows.
constexpr DWORD kUseImmersiveDarkMode = 20;

// Every call that applies the theme goes through this pointer.
WindowAttributeSetter SetWindowAttribute = DwmSetWindowAttribute;

}  // namespace

std::optional<bool> ReadAppsUseLightTheme() {
    DWORD value = 0;
    DWORD size = sizeof(value);
    const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER,
                                        L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                        L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
    if (status != ERROR_SUCCESS) {
        return std::nullopt;
    }
    // Any nonzero DWORD counts as light.
    return value != 0;
}

void ApplySystemTheme(HWND window) {
    const std::optional<bool> light = ReadAppsUseLightTheme();
    if (!light) {
        return;
    }
    // The registry stores light while the attribute wants dark: a value of 1 gives FALSE and 0
    // gives TRUE.
    const BOOL dark = *light ? FALSE : TRUE;
    SetWindowAttribute(window, kUseImmersiveDarkMode, &dark, sizeof(dark));
}

WindowAttributeSetter ReplaceWindowAttributeSetter(WindowAttributeSetter setter) {
    WindowAttributeSetter previous = SetWindowAttribute;
    SetWindowAttribute = setter;
    return previous;
}

}  // namespace quorvane::host
