// Entry points the host looks up by name in the loaded plugin.
#pragma once

#include "plugin_declarations.h"
#include "plugin_export.h"

extern "C" {

PLUGIN_EXPORT void OnInfoRequest(pluginInfo_t* info);
PLUGIN_EXPORT int OnInit();
PLUGIN_EXPORT void OnFrame();
PLUGIN_EXPORT void OnExitLevel();

}  // extern "C"
