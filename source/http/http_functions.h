// Script functions that start HTTP requests and call back with the result.
#pragma once

#include "velmora/plugin_export.h"

extern "C" {

PLUGIN_EXPORT void httpget();
PLUGIN_EXPORT void httpGetJson();
PLUGIN_EXPORT void httpPostJson();

}  // extern "C"
