// The native plug-ins and their registration with the engine.
#pragma once

#include "quorvane_engine.h"

extern "C" {
// Inside the host program (the cloud client SDK's plug-ins).
void CloudFirestorePluginCApiRegisterWithRegistrar(QuorvanePluginRegistrar* registrar);
void FirebaseAuthPluginCApiRegisterWithRegistrar(QuorvanePluginRegistrar* registrar);
void FirebaseCorePluginCApiRegisterWithRegistrar(QuorvanePluginRegistrar* registrar);
void FirebaseStoragePluginCApiRegisterWithRegistrar(QuorvanePluginRegistrar* registrar);
// Imported from the plug-in libraries beside the program.
__declspec(dllimport) void FileSelectionPluginRegisterWithRegistrar(QuorvanePluginRegistrar* registrar);
__declspec(dllimport) void PdfPrintingPluginRegisterWithRegistrar(QuorvanePluginRegistrar* registrar);
__declspec(dllimport) void UrlLaunchPluginRegisterWithRegistrar(QuorvanePluginRegistrar* registrar);
}

namespace quorvane::host {

// Registers every native plug-in with the engine, each through the registrar of its own name.
void RegisterNativePlugins(const QuorvaneEngineApi& api, QuorvaneEngine* engine);

}  // namespace quorvane::host
