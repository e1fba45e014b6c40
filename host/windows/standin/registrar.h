// The stand-in engine's plug-in registrar, which the stand-in plug-ins read to record which
// registrar they were given. Plain C layout: it crosses library boundaries.
#pragma once

#include "quorvane_engine.h"

struct QuorvanePluginRegistrar {
    char plugin_name[64];
};
