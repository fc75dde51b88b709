// Identification record the host hands to OnInfoRequest.
#pragma once

#include <cstddef>

#define PLUGIN_HANDLER_VERSION_MAJOR 4
#define PLUGIN_HANDLER_VERSION_MINOR 0

extern "C" {

typedef struct {
    int major;
    int minor;
} version_t;

typedef struct {
    version_t handlerVersion;
    version_t pluginVersion;
    // Name and descriptions: the host's to fill, never written by the plugin.
    char text[1216];
} pluginInfo_t;

}  // extern "C"

static_assert(sizeof(version_t) == 8, "version_t is two 32-bit ints");
static_assert(sizeof(pluginInfo_t) == 1232, "pluginInfo_t layout must match the host");
static_assert(offsetof(pluginInfo_t, pluginVersion) == 8, "pluginInfo_t layout must match the host");
static_assert(offsetof(pluginInfo_t, text) == 16, "pluginInfo_t layout must match the host");
