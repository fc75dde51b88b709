// Script functions that read and write values in stored documents.
#pragma once

#include "velmora/plugin_export.h"

extern "C" {

PLUGIN_EXPORT void jsonGetInt();
PLUGIN_EXPORT void jsonGetFloat();
PLUGIN_EXPORT void jsonSetInt();
PLUGIN_EXPORT void jsonGetString();
PLUGIN_EXPORT void jsonSetString();

}  // extern "C"
