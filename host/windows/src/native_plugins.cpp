/*
 * Registers each plug-in in a fixed table with the engine, handing each one its own registrar,
 * which is looked up by the plug-in's name.
 */
#include "native_plugins.h"

namespace quorvane::host {

namespace {

// Pairs the name the engine knows a plug-in by with the function that registers it.
struct NativePlugin {
    const char* name;
    void (*register_with_registrar)(QuorvanePluginRegistrar* registrar);
};

// In the order the engine expects them.
constexpr NativePlugin kNativePlugins[] = {
    {"CloudFirestorePluginCApi", CloudFirestorePluginCApiRegisterWithRegistrar},
    {"FileSelectionPlugin", FileSelectionPluginRegisterWithRegistrar},
    {"FirebaseAuthPluginCApi", FirebaseAuthPluginCApiRegisterWithRegistrar},
    {"FirebaseCorePluginCApi", FirebaseCorePluginCApiRegisterWithRegistrar},
    {"FirebaseStoragePluginCApi", FirebaseStoragePluginCApiRegisterWithRegistrar},
    {"PdfPrintingPlugin", PdfPrintingPluginRegisterWithRegistrar},
    {"UrlLaunchPlugin", UrlLaunchPluginRegisterWithRegistrar},
};

}  // namespace

void RegisterNativePlugins(const QuorvaneEngineApi& api, QuorvaneEngine* engine) {
    for (const NativePlugin& plugin : kNativePlugins) {
        // Each registration function receives the registrar that the engine returns for that
        // plug-in's name, in table order.
        plugin.register_with_registrar(api.GetRegistrarForPlugin(engine, plugin.name));
    }
}

}  // namespace quorvane::host
