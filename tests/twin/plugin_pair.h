// The plugin as it ships and its plain twin (every fast path in its plain
// form, the limits of the same build), loaded side by side into the emulated
// host as a server loads a plugin, once for the whole process.
//
// An executable that uses them exports the host's functions and nothing
// else (velmora_twin's link options): the plugin's own objects are linked in
// as well, for document_paths, and a loaded plugin's references to its own
// exported functions must bind within it, not to that copy.
#pragma once

#include <map>
#include <string>

#include "host.h"

namespace twin {

// One plugin of the pair, started, with the script functions its OnInit
// registered: the host's script machine holds the registrations of both, and
// a call goes to one plugin's function by its pointer.
struct LoadedPlugin {
    std::string label;  // "shipping" or "plain"
    host::Plugin plugin;
    std::map<std::string, xfunction_t> functions;
};

struct PluginPair {
    LoadedPlugin shipping;
    LoadedPlugin plain;
};

// Loaded and started at the first call; throws host::LoadError saying what
// went wrong, at that call and every later one.
PluginPair& plugins();

}  // namespace twin
