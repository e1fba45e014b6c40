// A DPI-aware top-level window that can hold one child content window. Everything here runs on
// the thread that runs the message loop.
#pragma once

#include <windows.h>

#include <string>

namespace quorvane::host {

class Win32Window {
public:
    struct Point {
        int x;
        int y;
    };
    struct Size {
        int width;
        int height;
    };
    // The DPI of a monitor (96 means 100 %).
    using MonitorDpiQuery = UINT (*)(HMONITOR monitor);

    explicit Win32Window(MonitorDpiQuery monitor_dpi);
    virtual ~Win32Window();
    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;

    // Creates the native window, hidden, at origin and size in logical pixels (scaled by the DPI
    // of the monitor nearest to origin). Returns whether the window and its content were made.
    bool Create(const std::wstring& title, Point origin, Size size);
    // Tears the native window down; the window class goes when no window object is left.
    void Destroy();
    RECT ClientBounds() const;
    void SetQuitOnDestroy(bool quit_on_destroy) { _quit_on_destroy = quit_on_destroy; }
    // Makes child the window's content: reparented, filling the client area, focused.
    void AttachContent(HWND child);
    // Shows the window; returns whether it was visible before.
    bool Show();

    HWND window_handle() const { return _window_handle; }
    HWND content_handle() const { return _content_handle; }

    // The name of the window class that every Win32Window uses.
    static const wchar_t* ClassName();
    // Whether the window class is registered at the moment (it is while any window object exists
    // and has created a window).
    static bool ClassRegistered();

protected:
    // Handles a message of the native window; returns the message's result.
    virtual LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    // Called when the native window exists; returns whether its content could be made.
    virtual bool OnCreated() { return true; }
    // Called when the native window goes away.
    virtual void OnDestroyed() {}

private:
    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

    MonitorDpiQuery _monitor_dpi;
    bool _quit_on_destroy = false;
    HWND _window_handle = nullptr;
    HWND _content_handle = nullptr;
};

}  // namespace quorvane::host
