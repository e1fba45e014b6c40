// The cloud client SDK's four plug-ins, linked into the host program.
#include "plugin.h"

QUORVANE_STANDIN_PLUGIN(, CloudFirestorePluginCApi)
QUORVANE_STANDIN_PLUGIN(, FirebaseAuthPluginCApi)
QUORVANE_STANDIN_PLUGIN(, FirebaseCorePluginCApi)
QUORVANE_STANDIN_PLUGIN(, FirebaseStoragePluginCApi)
