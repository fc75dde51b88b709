// A plugin file loaded as a server loads it, beside the plugin's objects
// linked into the bench, and driven through its entry points and script
// functions. Several can be loaded at once: each binds its own symbols
// within itself and keeps its own per-thread state.
#pragma once

#include <string>

#include "plugin_driver.h"

class LoadedPlugin {
public:
    // Loads the file and runs its OnInit; throws std::runtime_error saying
    // why not. Never unloaded.
    explicit LoadedPlugin(const std::string& path);

    // What one frame makes of a body that arrives for "httpGetJson": the
    // handle its callback receives, or 0.
    int parse(const std::string& body) const;
    void release(int handle) const { driver::release(functions_, handle); }
    void startRequest(const char* url, int callback) const { driver::startRequest(functions_, url, callback); }
    void frame() const { onFrame_(); }
    const driver::ScriptFunctions& functions() const { return functions_; }
    void exitLevel() const { onExitLevel_(); }

private:
    void (*onFrame_)() = nullptr;
    void (*onExitLevel_)() = nullptr;
    driver::ScriptFunctions functions_;
};

// The plugin at path, loaded on first use and kept for the run.
const LoadedPlugin& loadedPlugin(const std::string& path);
