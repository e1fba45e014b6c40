// A stand-in for the UI engine, for running and testing the host where the real engine is not
// available. It checks the bundle as an engine would, draws a plain frame with GDI into its
// view window and records what the host asked of it (journal.h).
//
// Test switches, read from the environment when a view controller is made:
// - QUORVANE_STANDIN_APP=fail-start: the application code fails to start after the controller
//   was made (reported through the start-failure callback instead of drawing the first frame);
// - QUORVANE_STANDIN_FRAME_EVENT=<name>: a named event set after the first frame's callback ran.
#include <windows.h>
#include <shellscalingapi.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "journal.h"
#include "registrar.h"

using quorvane::standin::Journal;

// Per-controller engine state: the one-shot callbacks with their user data, one registrar per
// plug-in name, the test switches and the count of frames drawn.
struct QuorvaneEngine {
    QuorvaneCallback next_frame = nullptr;
    void* next_frame_data = nullptr;
    QuorvaneCallback start_failed = nullptr;
    void* start_failed_data = nullptr;
    std::map<std::string, std::unique_ptr<QuorvanePluginRegistrar>> registrars;
    bool app_fails = false;
    std::wstring frame_event;
    int frames = 0;
};

struct QuorvaneView {
    HWND window = nullptr;
};

// Holds the engine and view by value, so GetEngine and GetView return pointers into it that live
// until DestroyViewController.
struct QuorvaneViewController {
    QuorvaneEngine engine;
    QuorvaneView view;
};

namespace {

constexpr wchar_t kViewClassName[] = L"QuorvaneStandinEngineView";
// Posted by ForceRedraw and handled by the view's window procedure, so the frame is drawn from the
// message loop after the caller has returned.
constexpr UINT kDrawFrameMessage = WM_APP + 0x51;

// Writes each byte as two lowercase hex digits, so arguments with spaces or non-ASCII text stay on
// one journal line; for example, "a b" becomes "612062".
std::string Hex(const char* text) {
    std::string hex;
    for (const char* c = text; *c != '\0'; ++c) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(*c));
        hex += digits;
    }
    return hex;
}

std::string Narrow(const wchar_t* text) {
    if (text == nullptr) {
        return "(null)";
    }
    // The size includes the terminator. On a failed conversion it is 0, the second call writes
    // nothing, and the one-byte buffer shrinks to an empty string.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(size > 0 ? static_cast<size_t>(size) : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
    utf8.resize(std::strlen(utf8.c_str()));
    return utf8;
}

std::wstring Environment(const wchar_t* name) {
    wchar_t value[256];
    const DWORD length = GetEnvironmentVariableW(name, value, 256);
    // Zero means unset or empty. A length of 256 or more is the size a longer value would need, so
    // such a value reads as empty too.
    return length == 0 || length >= 256 ? std::wstring() : std::wstring(value, length);
}

bool Exists(const wchar_t* path, bool folder) {
    const DWORD attributes = path != nullptr ? GetFileAttributesW(path) : INVALID_FILE_ATTRIBUTES;
    // A null path counts as missing, and the kind must match: a folder where a file is expected
    // fails, and the other way round.
    return attributes != INVALID_FILE_ATTRIBUTES && ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) == folder;
}

void Paint(HWND window, HDC dc) {
    RECT bounds;
    GetClientRect(window, &bounds);
    HBRUSH background = CreateSolidBrush(RGB(0x1e, 0x3a, 0x5f));
    FillRect(dc, &bounds, background);
    DeleteObject(background);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0xff, 0xff, 0xff));
    DrawTextW(dc, L"Quorvane", -1, &bounds, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

// Draws a frame at once (a hidden window never gets WM_PAINT) and runs the one-shot callback.
void DrawFrame(QuorvaneViewController* controller) {
    QuorvaneEngine& engine = controller->engine;
    // With the failure switch on, the start-failure callback runs instead of a frame and nothing
    // is drawn.
    if (engine.app_fails) {
        Journal("app-start-failed");
        if (engine.start_failed != nullptr) {
            // Cleared before the call so each callback runs at most once, even when further draw
            // messages arrive.
            std::exchange(engine.start_failed, nullptr)(engine.start_failed_data);
        }
        return;
    }
    HWND view = controller->view.window;
    HDC dc = GetDC(view);
    Paint(view, dc);
    ReleaseDC(view, dc);
    ++engine.frames;

    HWND top = GetAncestor(view, GA_ROOT);
    RECT frame{};
    GetWindowRect(top, &frame);
    // Records whether the top-level window was visible before the first-frame callback ran, which
    // for the first frame shows it was still hidden.
    Journal("frame %d top-level-visible=%d window=%ld,%ld %ldx%ld", engine.frames,
            IsWindowVisible(top) ? 1 : 0, frame.left, frame.top, frame.right - frame.left,
            frame.bottom - frame.top);
    if (engine.next_frame != nullptr) {
        std::exchange(engine.next_frame, nullptr)(engine.next_frame_data);
        // Logged after the callback, so the journal shows whether the callback made the window
        // visible.
        Journal("next-frame-callback-ran top-level-visible=%d", IsWindowVisible(top) ? 1 : 0);
        if (!engine.frame_event.empty()) {
            // The named event must already exist; if no process created it, OpenEventW fails and
            // nothing is set.
            HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, engine.frame_event.c_str());
            if (event != nullptr) {
                SetEvent(event);
                CloseHandle(event);
            }
        }
    }
}

LRESULT CALLBACK ViewProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Null until WM_NCCREATE stores the controller passed to CreateWindowExW.
    auto* controller = reinterpret_cast<QuorvaneViewController*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case WM_NCCREATE:
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
        break;
    case kDrawFrameMessage:
        if (controller != nullptr) {
            DrawFrame(controller);
        }
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        Paint(window, dc);
        EndPaint(window, &paint);
        return 0;
    }
    default:
        break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

HMODULE ThisModule() {
    HMODULE module = nullptr;
    // Finds the module that contains this code without taking a reference, so the view class and
    // its window belong to this library.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ViewProcedure), &module);
    return module;
}

UINT GetMonitorDpi(HMONITOR monitor) {
    UINT x = 0;
    UINT y = 0;
    // Falls back to 96, a scale of 1, when the query fails or reports zero.
    return SUCCEEDED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y)) && x != 0 ? x : 96;
}

QuorvaneViewController* CreateViewController(int32_t width, int32_t height, const QuorvaneEngineProject* project) {
    Journal("create-view-controller %dx%d", width, height);
    Journal("project assets=%s icu=%s app=%s entry=%s", Narrow(project->assets_path).c_str(),
            Narrow(project->icu_data_path).c_str(), Narrow(project->app_library_path).c_str(),
            project->entry_point != nullptr && project->entry_point[0] != '\0' ? project->entry_point : "main");
    for (int32_t i = 0; i < project->entry_point_argc; ++i) {
        Journal("argument %d %s", i, Hex(project->entry_point_argv[i]).c_str());
    }
    const struct {
        const wchar_t* path;
        bool folder;
    } needed[] = {{project->assets_path, true}, {project->icu_data_path, false}, {project->app_library_path, false}};
    for (const auto& item : needed) {
        if (!Exists(item.path, item.folder)) {
            std::fprintf(stderr, "engine: %s not found\n", Narrow(item.path).c_str());
            Journal("create-failed");
            return nullptr;
        }
    }

    WNDCLASSW view_class{};
    view_class.lpfnWndProc = ViewProcedure;
    view_class.hInstance = ThisModule();
    view_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    view_class.lpszClassName = kViewClassName;
    RegisterClassW(&view_class);  // fails harmlessly when it is registered already

    auto controller = std::make_unique<QuorvaneViewController>();
    // Read once per controller, so a changed environment affects only controllers made later.
    controller->engine.app_fails = Environment(L"QUORVANE_STANDIN_APP") == L"fail-start";
    controller->engine.frame_event = Environment(L"QUORVANE_STANDIN_FRAME_EVENT");
    // Made as a message-only child window of the requested size; the host later reparents it into
    // its own window through AttachContent.
    controller->view.window = CreateWindowExW(0, kViewClassName, L"", WS_CHILD | WS_VISIBLE, 0, 0, width, height,
                                              HWND_MESSAGE, nullptr, ThisModule(), controller.get());
    if (controller->view.window == nullptr) {
        std::fprintf(stderr, "engine: the view window could not be made\n");
        return nullptr;
    }
    // Ownership passes to the caller until DestroyViewController.
    return controller.release();
}

void DestroyViewController(QuorvaneViewController* controller) {
    Journal("destroy-view-controller");
    DestroyWindow(controller->view.window);
    delete controller;
}

QuorvaneEngine* GetEngine(QuorvaneViewController* controller) { return &controller->engine; }
QuorvaneView* GetView(QuorvaneViewController* controller) { return &controller->view; }
HWND GetViewWindow(QuorvaneView* view) { return view->window; }

// Never consumes a message, so the host always handles top-level messages itself.
BOOL HandleTopLevelMessage(QuorvaneViewController*, HWND, UINT, WPARAM, LPARAM, LRESULT*) { return FALSE; }

void ReloadSystemFonts(QuorvaneEngine*) { Journal("reload-system-fonts"); }

void SetNextFrameCallback(QuorvaneEngine* engine, QuorvaneCallback callback, void* user_data) {
    engine->next_frame = callback;
    engine->next_frame_data = user_data;
}

void ForceRedraw(QuorvaneViewController* controller) {
    Journal("force-redraw");
    PostMessageW(controller->view.window, kDrawFrameMessage, 0, 0);
}

QuorvanePluginRegistrar* GetRegistrarForPlugin(QuorvaneEngine* engine, const char* plugin_name) {
    Journal("registrar %s", plugin_name);
    // operator[] inserts an empty slot for a new name, and a name asked for again gets the same
    // registrar.
    auto& registrar = engine->registrars[plugin_name];
    if (!registrar) {
        registrar = std::make_unique<QuorvanePluginRegistrar>();
        // A name longer than the field is cut off to fit.
        std::snprintf(registrar->plugin_name, sizeof registrar->plugin_name, "%s", plugin_name);
    }
    return registrar.get();
}

void ResyncOutputStreams() { Journal("resync-output-streams"); }

void SetStartFailedCallback(QuorvaneEngine* engine, QuorvaneCallback callback, void* user_data) {
    engine->start_failed = callback;
    engine->start_failed_data = user_data;
}

constexpr QuorvaneEngineApi kApi = {
    QUORVANE_ENGINE_ABI_VERSION,
    sizeof(QuorvaneEngineApi),
    GetMonitorDpi,
    CreateViewController,
    DestroyViewController,
    GetEngine,
    GetView,
    GetViewWindow,
    HandleTopLevelMessage,
    ReloadSystemFonts,
    SetNextFrameCallback,
    ForceRedraw,
    GetRegistrarForPlugin,
    ResyncOutputStreams,
    SetStartFailedCallback,
};

}  // namespace

// Hands out the table only for the exact ABI version asked for; the host checks the version and
// size again.
extern "C" __declspec(dllexport) const QuorvaneEngineApi* QuorvaneEngineGetApi(uint32_t abi_version) {
    return abi_version == QUORVANE_ENGINE_ABI_VERSION ? &kApi : nullptr;
}
