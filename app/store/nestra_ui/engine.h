// The application's one store engine, running on the Qt event loop of the main thread.
#pragma once

#include "nestra.h"

namespace nestra_ui {

// The engine, made on first use (call it from the main thread, once a QCoreApplication exists).
// Its log lines go to the application log.
nestra::Nestra& engine();

// Points the engine at the user's Documents folder (no subfolder). Fails with a
// quorvane::AppError when there is no application object or the platform names no such folder.
// QUORVANE_DOCUMENTS_DIR, when set, names another folder (tests and local runs).
void initInDocuments();

}  // namespace nestra_ui
