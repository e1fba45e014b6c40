/*
 * Wraps one native top-level window per object, with a single window class shared by all objects.
 * The class is registered on the first Create and dropped when no object is left. Create scales
 * the requested position and size by the monitor's DPI and passes the object as the creation
 * parameter. The window procedure stores that object on WM_NCCREATE and routes later messages to
 * the virtual HandleMessage. OnCreated and OnDestroyed let subclasses build and release content
 * around the native window, which stays hidden until Show. Teardown runs through Destroy whether
 * it starts from the object or from WM_DESTROY, and the handle is cleared first so the nested call
 * does not destroy the window again.
 */
#include "win32_window.h"

#include <cwchar>

#include "system_theme.h"

namespace quorvane::host {

namespace {

constexpr wchar_t kWindowClassName[] = L"QuorvaneHostWindow";
constexpr int kIconResource = 101;

// Number of existing Win32Window objects. Main thread only.
int LiveWindowCount = 0;

// Whether our window class is registered. Registered on the first Create, unregistered when the
// last window object tears its window down.
class WindowClassRegistration {
public:
    // One registration is shared by every window object for the life of the process.
    static WindowClassRegistration& Instance() {
        static WindowClassRegistration registration;
        return registration;
    }

    void Register(WNDPROC procedure) {
        if (_registered) {
            return;
        }
        WNDCLASSW window_class{};
        window_class.style = CS_HREDRAW | CS_VREDRAW;
        window_class.lpfnWndProc = procedure;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.hIcon = LoadIconW(window_class.hInstance, MAKEINTRESOURCEW(kIconResource));
        window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        window_class.lpszClassName = kWindowClassName;
        // A failure shows when the window cannot be made.
        RegisterClassW(&window_class);
        _registered = true;
    }

    void Unregister() {
        UnregisterClassW(kWindowClassName, GetModuleHandleW(nullptr));
        _registered = false;
    }

    bool registered() const { return _registered; }

private:
    bool _registered = false;
};

// Lets Windows scale the title bar and borders with the DPI where it can (Windows 10 1607 on).
void EnableNonClientScaling(HWND window) {
    // The function is looked up at run time so the program still starts where User32 does not
    // export it; FreeLibrary balances only this LoadLibraryW.
    HMODULE user32 = LoadLibraryW(L"User32.dll");
    if (user32 == nullptr) {
        return;
    }
    using EnableNonClientDpiScalingFunction = BOOL(WINAPI*)(HWND);
    auto enable = reinterpret_cast<EnableNonClientDpiScalingFunction>(
        reinterpret_cast<void*>(GetProcAddress(user32, "EnableNonClientDpiScaling")));
    if (enable != nullptr) {
        enable(window);
    }
    FreeLibrary(user32);
}

// Truncates toward zero, so 10 logical pixels at scale 1.25 become 12.
int Scale(int logical, double scale) { return static_cast<int>(logical * scale); }

}  // namespace

Win32Window::Win32Window(MonitorDpiQuery monitor_dpi) : _monitor_dpi(monitor_dpi) { ++LiveWindowCount; }

Win32Window::~Win32Window() {
    // Decremented before Destroy, so the last object's teardown sees zero and unregisters the
    // class.
    --LiveWindowCount;
    Destroy();
}

const wchar_t* Win32Window::ClassName() { return kWindowClassName; }

bool Win32Window::ClassRegistered() { return WindowClassRegistration::Instance().registered(); }

bool Win32Window::Create(const std::wstring& title, Point origin, Size size) {
    // Tears down any window this object made earlier; the count includes this object, so the class
    // stays registered.
    Destroy();
    WindowClassRegistration::Instance().Register(WindowProcedure);

    const HMONITOR monitor = MonitorFromPoint(POINT{origin.x, origin.y}, MONITOR_DEFAULTTONEAREST);
    // For example, 144 DPI gives 1.5, so origin 10,10 and size 1280x720 become 15,15 and
    // 1920x1080; a monitor reported at 96 keeps them as given.
    const double scale = _monitor_dpi(monitor) / 96.0;
    // Without WS_VISIBLE the window stays hidden until Show, and passing this lets WM_NCCREATE
    // find the object.
    HWND window = CreateWindowExW(0, kWindowClassName, title.c_str(), WS_OVERLAPPEDWINDOW,
                                  Scale(origin.x, scale), Scale(origin.y, scale),
                                  Scale(size.width, scale), Scale(size.height, scale), nullptr,
                                  nullptr, GetModuleHandleW(nullptr), this);
    if (window == nullptr) {
        return false;
    }
    ApplySystemTheme(window);
    return OnCreated();
}

void Win32Window::Destroy() {
    // OnDestroyed runs on every call, including when no window exists, so it can run more than
    // once per window.
    OnDestroyed();
    if (_window_handle != nullptr) {
        // Cleared first: the WM_DESTROY that DestroyWindow sends finds no window left to tear down.
        HWND window = _window_handle;
        _window_handle = nullptr;
        DestroyWindow(window);
    }
    // Only the teardown of the last object in existence removes the class.
    if (LiveWindowCount == 0) {
        WindowClassRegistration::Instance().Unregister();
    }
}

RECT Win32Window::ClientBounds() const {
    RECT bounds{};
    GetClientRect(_window_handle, &bounds);
    return bounds;
}

void Win32Window::AttachContent(HWND child) {
    _content_handle = child;
    SetParent(child, _window_handle);
    const RECT bounds = ClientBounds();
    MoveWindow(child, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top,
               TRUE);
    SetFocus(child);
}

bool Win32Window::Show() { return ShowWindow(_window_handle, SW_SHOWNORMAL) != 0; }

LRESULT CALLBACK Win32Window::WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // This is the first message that carries the creation parameter; earlier ones such as
    // WM_GETMINMAXINFO find no object yet and go to DefWindowProcW.
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        auto* self = static_cast<Win32Window*>(create->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        EnableNonClientScaling(window);
        self->_window_handle = window;
        return DefWindowProcW(window, message, wparam, lparam);
    }
    auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_NCDESTROY) {
        // The last message of the window: nothing may reach the object through it afterwards.
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    }
    if (self != nullptr) {
        return self->HandleMessage(window, message, wparam, lparam);
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32Window::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_DESTROY:
        // Cleared so that Destroy skips DestroyWindow for a window that is already being
        // destroyed.
        _window_handle = nullptr;
        Destroy();
        if (_quit_on_destroy) {
            PostQuitMessage(0);
        }
        return 0;
    case WM_SIZE:
        if (_content_handle != nullptr) {
            const RECT bounds = ClientBounds();
            MoveWindow(_content_handle, bounds.left, bounds.top, bounds.right - bounds.left,
                       bounds.bottom - bounds.top, TRUE);
        }
        return 0;
    case WM_ACTIVATE:
        if (_content_handle != nullptr) {
            SetFocus(_content_handle);
        }
        return 0;
    case WM_DPICHANGED: {
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        // Windows suggests a rectangle scaled for the new DPI; adopting it resizes the window, and
        // the resize reaches the content through WM_SIZE.
        SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_DWMCOLORIZATIONCOLORCHANGED:
        ApplySystemTheme(window);
        return 0;
    case WM_SETTINGCHANGE:
        // Windows reports a switch between light and dark apps with this setting name.
        if (lparam != 0 && std::wcscmp(reinterpret_cast<const wchar_t*>(lparam), L"ImmersiveColorSet") == 0) {
            ApplySystemTheme(window);
            return 0;
        }
        break;
    default:
        break;
    }
    // The message's own window: window_handle is already null while the window is torn down.
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace quorvane::host
