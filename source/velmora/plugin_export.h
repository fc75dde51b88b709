// Marks a function the host finds by name in the loaded plugin: the entry
// points and the script functions. Everything else stays hidden.
#pragma once

#define PLUGIN_EXPORT __attribute__((visibility("default")))
