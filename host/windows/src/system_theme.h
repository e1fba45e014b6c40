// The title bar follows the user's choice between light and dark apps.
#pragma once

#include <windows.h>

#include <optional>

namespace quorvane::host {

// The user's "AppsUseLightTheme" choice; nullopt when it is missing or not a DWORD.
std::optional<bool> ReadAppsUseLightTheme();

// Sets the window's title bar dark when the user chose dark apps and light when they chose light
// ones; leaves it as the system draws it when there is no readable choice.
void ApplySystemTheme(HWND window);

// The function that sets a window attribute (DwmSetWindowAttribute). Tests put a recording one in
// place, since not every DWM lets the attribute be read back; returns the previous one.
using WindowAttributeSetter = HRESULT(WINAPI*)(HWND window, DWORD attribute, LPCVOID value, DWORD size);
WindowAttributeSetter ReplaceWindowAttributeSetter(WindowAttributeSetter setter);

}  // namespace quorvane::host
