// Loads the plugin the way a server does: dlopen by path, entry points by
// name, host symbols bound from the executable at load time.
#pragma once

#include <stdexcept>
#include <string>

#include "velmora/plugin_declarations.h"

namespace host {

struct LoadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Plugin {
public:
    // Throws LoadError when the file, a host symbol it needs or an entry point is missing.
    static Plugin load(const std::string& path);
    // Loads a private copy, so none of the state of an earlier load is shared.
    // The copy's file is removed at once, or under AddressSanitizer at the
    // unload: a sanitizer's report names the plugin's functions and lines by
    // reading the file, and a test that dies on one leaves it behind.
    static Plugin loadFreshInstance(const std::string& path);

    Plugin(Plugin&& other) noexcept;
    Plugin& operator=(Plugin&& other) noexcept;
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;
    ~Plugin();

    void (*onInfoRequest)(pluginInfo_t*) = nullptr;
    int (*onInit)() = nullptr;
    void (*onFrame)() = nullptr;
    void (*onExitLevel)() = nullptr;

    // Any exported symbol, nullptr when absent.
    void* symbol(const char* name) const;
    const std::string& path() const { return path_; }

private:
    Plugin(void* handle, std::string path);

    void* handle_ = nullptr;
    std::string path_;
    std::string removedAtUnload_;
};

// Names of the host functions this host defines; the test executable must
// export them all (ENABLE_EXPORTS) for the plugin to bind.
const char* const* hostFunctionNames();

}  // namespace host
