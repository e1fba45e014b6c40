// The program's one top-level window, filled with the UI engine's view. It starts the engine
// when the native window exists and shows itself only when the engine has drawn its first frame.
#pragma once

#include "engine_project.h"
#include "quorvane_engine.h"
#include "win32_window.h"

namespace quorvane::host {

class HostWindow : public Win32Window {
public:
    HostWindow(const QuorvaneEngineApi& engine, EngineProject project);
    ~HostWindow() override;

    // True once the engine reported that the application could not start; the window then
    // destroys itself and the program exits with 1.
    bool start_failed() const { return _start_failed; }
    // The engine's view controller while the native window exists; null otherwise.
    QuorvaneViewController* view_controller() const { return _view_controller; }

protected:
    LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;
    bool OnCreated() override;
    void OnDestroyed() override;

private:
    static void ShowOnFirstFrame(void* self);
    static void OnStartFailed(void* self);
    void FreeViewController();

    const QuorvaneEngineApi& _engine;
    EngineProject _project;
    QuorvaneViewController* _view_controller = nullptr;
    bool _start_failed = false;
};

}  // namespace quorvane::host
