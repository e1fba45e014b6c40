/*
 * Ties the window's lifetime to one engine view controller. OnCreated copies the bundle
 * description into the engine's C struct, makes the controller at the client size, registers the
 * plug-ins and embeds the engine's view window. It then arms the start-failure and first-frame
 * callbacks before asking for a redraw. Messages go to the engine first and fall back to the base
 * window, and the controller is released when the window is destroyed or the object goes away.
 */
#include "host_window.h"

#include <utility>
#include <vector>

#include "native_plugins.h"

namespace quorvane::host {

namespace {
// Posted by the start-failure callback: the window is torn down from the message loop, not from
// inside the engine code that reported the failure.
constexpr UINT kStartFailedMessage = WM_APP + 1;
}  // namespace

HostWindow::HostWindow(const QuorvaneEngineApi& engine, EngineProject project)
    : Win32Window(engine.GetMonitorDpi), _engine(engine), _project(std::move(project)) {}

HostWindow::~HostWindow() { FreeViewController(); }

bool HostWindow::OnCreated() {
    if (!Win32Window::OnCreated()) {
        return false;
    }
    // The pointers refer to the strings held in _project, so they stay valid as long as this
    // object does.
    std::vector<const char*> argv;
    for (const std::string& argument : _project.entry_point_arguments) {
        argv.push_back(argument.c_str());
    }
    QuorvaneEngineProject project{};
    project.assets_path = _project.assets_path.c_str();
    project.icu_data_path = _project.icu_data_path.c_str();
    project.app_library_path = _project.app_library_path.c_str();
    // An empty entry point is passed as null rather than as an empty string.
    project.entry_point = _project.entry_point.empty() ? nullptr : _project.entry_point.c_str();
    project.entry_point_argv = argv.data();
    project.entry_point_argc = static_cast<int32_t>(argv.size());
    for (int i = 0; i < 3; ++i) {
        project.settings[i] = _project.settings[i];
    }

    const RECT frame = ClientBounds();
    // Drops a controller left from an earlier OnCreated, so it is not leaked when a new one
    // replaces it.
    FreeViewController();
    _view_controller = _engine.CreateViewController(frame.right - frame.left, frame.bottom - frame.top, &project);
    if (_view_controller == nullptr) {
        return false;
    }
    QuorvaneEngine* engine = _engine.GetEngine(_view_controller);
    QuorvaneView* view = _engine.GetView(_view_controller);
    // On these early returns the controller stays set and is freed later by OnDestroyed or the
    // destructor.
    if (engine == nullptr || view == nullptr) {
        return false;
    }
    RegisterNativePlugins(_engine, engine);
    AttachContent(_engine.GetViewWindow(view));
    _engine.SetStartFailedCallback(engine, OnStartFailed, this);
    // No time-out: a slow first start (a large data folder) keeps the window hidden until its
    // first frame, however long that takes.
    _engine.SetNextFrameCallback(engine, ShowOnFirstFrame, this);
    _engine.ForceRedraw(_view_controller);
    return true;
}

void HostWindow::OnDestroyed() {
    FreeViewController();
    Win32Window::OnDestroyed();
}

void HostWindow::FreeViewController() {
    if (_view_controller != nullptr) {
        // Cleared before the engine shuts down, so messages sent meanwhile skip the engine.
        QuorvaneViewController* controller = std::exchange(_view_controller, nullptr);
        _engine.DestroyViewController(controller);
    }
}

LRESULT HostWindow::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kStartFailedMessage) {
        DestroyWindow(window);
        return 0;
    }
    if (_view_controller != nullptr) {
        LRESULT result = 0;
        if (_engine.HandleTopLevelMessage(_view_controller, window, message, wparam, lparam, &result)) {
            return result;
        }
    }
    // Reached only when the engine did not consume the message itself.
    if (message == WM_FONTCHANGE && _view_controller != nullptr) {
        _engine.ReloadSystemFonts(_engine.GetEngine(_view_controller));
    }
    return Win32Window::HandleMessage(window, message, wparam, lparam);
}

// self is the this pointer given when the callback was registered.
void HostWindow::ShowOnFirstFrame(void* self) { static_cast<HostWindow*>(self)->Show(); }

void HostWindow::OnStartFailed(void* self) {
    auto* host = static_cast<HostWindow*>(self);
    host->_start_failed = true;
    PostMessageW(host->window_handle(), kStartFailedMessage, 0, 0);
}

}  // namespace quorvane::host
