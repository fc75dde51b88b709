// Script functions that start HTTP requests and call back with the result.
#pragma once

#include "velmora/callback_declarations.h"

extern "C" {

PLUGIN_EXPORT void httpget();
PLUGIN_EXPORT void httpGetJson();
PLUGIN_EXPORT void httpPostJson();

}  // extern "C"
