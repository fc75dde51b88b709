#include "plugin_pair.h"

#include <dlfcn.h>

#include <cstring>
#include <memory>
#include <utility>

#ifndef VELMORA_PLUGIN_PATH
#error "VELMORA_PLUGIN_PATH must name the built plugin"
#endif
#ifndef VELMORA_TWIN_PLUGIN_PATH
#error "VELMORA_TWIN_PLUGIN_PATH must name its plain twin"
#endif

namespace twin {
namespace {

// The file a loaded function lies in.
const void* fileOf(const void* function) {
    Dl_info info;
    return dladdr(function, &info) != 0 ? info.dli_fbase : nullptr;
}

LoadedPlugin start(const std::string& label, const std::string& path) {
    // A private copy of each: the fast-paths-off build's twin is the
    // plugin's own file, which a second dlopen would not load again.
    LoadedPlugin loaded{label, host::Plugin::loadFreshInstance(path), {}};
    host::reset();
    host::console().setEcho(false);
    const int started = loaded.plugin.onInit();
    const std::vector<std::string> lines = host::console().texts();
    if (started != 0 || lines.size() != 1 || lines[0] != "HTTP plugin init 1\n" || !host::errors().empty()) {
        throw host::LoadError("the " + label + " plugin " + path + " did not start: " +
                              (lines.empty() ? std::string("no console line") : lines[0]));
    }
    void* onInit = loaded.plugin.symbol("OnInit");
    const void* file = onInit != nullptr ? fileOf(onInit) : nullptr;
    for (const host::Registration& r : host::script().registrations()) {
        void* address;
        static_assert(sizeof address == sizeof r.function, "function and object pointers differ in size");
        std::memcpy(&address, &r.function, sizeof address);
        if (file == nullptr || fileOf(address) != file) {
            throw host::LoadError("the " + label + " plugin's \"" + r.name +
                                  "\" is bound outside its own file (the executable exports more than the host's "
                                  "functions)");
        }
        loaded.functions[r.name] = r.function;
    }
    host::reset();
    return loaded;
}

}  // namespace

PluginPair& plugins() {
    // Unloaded at exit, which also removes the copies a sanitized build keeps
    // on disk while they are loaded.
    static const std::unique_ptr<PluginPair> pair = [] {
        LoadedPlugin shipping = start("shipping", VELMORA_PLUGIN_PATH);
        LoadedPlugin plain = start("plain", VELMORA_TWIN_PLUGIN_PATH);
        return std::make_unique<PluginPair>(PluginPair{std::move(shipping), std::move(plain)});
    }();
    return *pair;
}

}  // namespace twin
