// A plug-in library that the host imports.
#include "plugin.h"

QUORVANE_STANDIN_PLUGIN(__declspec(dllexport), FileSelectionPlugin)
