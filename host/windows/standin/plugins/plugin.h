// A stand-in plug-in's registration: it records its own name and the registrar it was given.
#pragma once

#include "journal.h"
#include "registrar.h"

#define QUORVANE_STANDIN_PLUGIN(EXPORT, NAME)                                                      \
    extern "C" EXPORT void NAME##RegisterWithRegistrar(QuorvanePluginRegistrar* registrar) {      \
        quorvane::standin::Journal("plugin %s registrar=%s", #NAME,                                \
                                   registrar != nullptr ? registrar->plugin_name : "null"); \
    }
