/* The boundary between the Windows host program and the embedded UI engine.
 *
 * A plain C ABI so that the host, the engine and the plug-in libraries can be built by different
 * compilers. The host loads the engine library (QUORVANE_ENGINE_LIBRARY) from its own folder at
 * start-up and takes every engine operation from the table that QuorvaneEngineGetApi returns; it
 * never links against the engine, so a missing or mismatched engine is reported as a start-up
 * error instead of stopping the process in the system loader.
 *
 * Threads: every function here is called on the host's main thread (the thread that runs the
 * Windows message loop), and every callback is called by the engine on that same thread, from a
 * message that the loop dispatches; never from inside the engine function that registered it.
 *
 * Ownership: the engine copies whatever it needs from the project during
 * CreateViewController. The view controller owns the engine and the view; destroying the
 * controller shuts the engine down and frees both. Registrars belong to their engine.
 */
#ifndef QUORVANE_ENGINE_H
#define QUORVANE_ENGINE_H

#include <stdint.h>
#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QUORVANE_ENGINE_ABI_VERSION 1u
#define QUORVANE_ENGINE_LIBRARY L"quorvane_engine.dll"
#define QUORVANE_ENGINE_GET_API "QuorvaneEngineGetApi"

typedef struct QuorvaneEngine QuorvaneEngine;
typedef struct QuorvaneView QuorvaneView;
typedef struct QuorvaneViewController QuorvaneViewController;
typedef struct QuorvanePluginRegistrar QuorvanePluginRegistrar;

/* The application bundle. Paths are absolute (the host resolves them against its own folder). */
typedef struct QuorvaneEngineProject {
    const wchar_t* assets_path;      /* the engine's assets folder */
    const wchar_t* icu_data_path;    /* the engine's ICU data file */
    const wchar_t* app_library_path; /* the compiled application code */
    const char* entry_point;         /* null or empty: the application's main */
    const char* const* entry_point_argv; /* UTF-8 texts handed to the entry point */
    int32_t entry_point_argc;
    int32_t settings[3];             /* engine settings; 0 selects the engine's default */
} QuorvaneEngineProject;

typedef void (*QuorvaneCallback)(void* user_data);

typedef struct QuorvaneEngineApi {
    uint32_t abi_version; /* QUORVANE_ENGINE_ABI_VERSION */
    uint32_t size;        /* sizeof(QuorvaneEngineApi) of the engine's build */

    /* The DPI of a monitor (96 means 100 %). */
    UINT (*GetMonitorDpi)(HMONITOR monitor);

    /* Makes an engine from the project and starts it and the application code, with a view of
     * width x height physical pixels. Null when the engine or its view cannot be made (the engine
     * then says why on the error stream). */
    QuorvaneViewController* (*CreateViewController)(int32_t width, int32_t height,
                                                    const QuorvaneEngineProject* project);
    /* Shuts the engine down and frees the controller, its engine and its view. */
    void (*DestroyViewController)(QuorvaneViewController* controller);
    QuorvaneEngine* (*GetEngine)(QuorvaneViewController* controller);
    QuorvaneView* (*GetView)(QuorvaneViewController* controller);
    HWND (*GetViewWindow)(QuorvaneView* view);

    /* Offers a message of the top-level window to the engine first. Returns nonzero and fills
     * result when the engine handled it; zero when the host should handle it. */
    BOOL (*HandleTopLevelMessage)(QuorvaneViewController* controller, HWND window, UINT message,
                                  WPARAM wparam, LPARAM lparam, LRESULT* result);
    void (*ReloadSystemFonts)(QuorvaneEngine* engine);
    /* Runs callback once, after the engine has drawn its next frame. */
    void (*SetNextFrameCallback)(QuorvaneEngine* engine, QuorvaneCallback callback, void* user_data);
    void (*ForceRedraw)(QuorvaneViewController* controller);
    QuorvanePluginRegistrar* (*GetRegistrarForPlugin)(QuorvaneEngine* engine, const char* plugin_name);
    /* Re-synchronises the engine's output streams with the process's standard handles (after
     * the host opened a console). */
    void (*ResyncOutputStreams)(void);

    /* Runs callback once if the application code fails to start after CreateViewController
     * returned (before or after the first frame); the host then closes the window and exits with 1.
     * There is no time-out: a start that is merely slow never calls it. */
    void (*SetStartFailedCallback)(QuorvaneEngine* engine, QuorvaneCallback callback, void* user_data);
} QuorvaneEngineApi;

/* The only export of the engine library: its operations, or null when the engine does not speak
 * abi_version. */
typedef const QuorvaneEngineApi* (*QuorvaneEngineGetApiFunction)(uint32_t abi_version);

#ifdef __cplusplus
}
#endif

#endif
