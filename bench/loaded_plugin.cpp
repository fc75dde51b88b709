#include "loaded_plugin.h"

#include <dlfcn.h>
#include <link.h>

#include <map>
#include <memory>
#include <stdexcept>

#include "bench_host.h"

namespace {

void* symbolOf(void* library, const std::string& path, const char* name) {
    void* symbol = dlsym(library, name);
    if (!symbol) throw std::runtime_error(path + " exports no " + name);
    return symbol;
}

constexpr int kCallback = 0x300;

}  // namespace

LoadedPlugin::LoadedPlugin(const std::string& path) {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) throw std::runtime_error(dlerror());
    link_map* file = nullptr;
    if (dlinfo(library, RTLD_DI_LINKMAP, &file) != 0) throw std::runtime_error(dlerror());
    const auto onInit = reinterpret_cast<int (*)()>(symbolOf(library, path, "OnInit"));
    onFrame_ = reinterpret_cast<void (*)()>(symbolOf(library, path, "OnFrame"));
    onExitLevel_ = reinterpret_cast<void (*)()>(symbolOf(library, path, "OnExitLevel"));
    onInit();
    if (benchhost::lastLine() != "HTTP plugin init 1\n") throw std::runtime_error(path + " said: " + benchhost::lastLine());
    functions_ = driver::lastRegistered();

    // The bench exports only the host's functions (host_functions.list) and
    // RTLD_LOCAL keeps each plugin's symbols from the next, so a plugin's
    // references to its own exported functions bind to itself. Checked all
    // the same: a function bound elsewhere would time another build.
    const struct {
        const char* name;
        const void* function;
    } own[] = {
        {"OnInit", reinterpret_cast<const void*>(onInit)},
        {"OnFrame", reinterpret_cast<const void*>(onFrame_)},
        {"OnExitLevel", reinterpret_cast<const void*>(onExitLevel_)},
        {"jsonGetInt", reinterpret_cast<const void*>(functions_.jsonGetInt)},
        {"jsonGetFloat", reinterpret_cast<const void*>(functions_.jsonGetFloat)},
        {"jsonGetString", reinterpret_cast<const void*>(functions_.jsonGetString)},
        {"jsonSetInt", reinterpret_cast<const void*>(functions_.jsonSetInt)},
        {"jsonReleaseObject", reinterpret_cast<const void*>(functions_.jsonReleaseObject)},
        {"httpGetJson", reinterpret_cast<const void*>(functions_.httpGetJson)},
    };
    for (const auto& f : own) {
        Dl_info info;
        link_map* found = nullptr;
        if (!dladdr1(f.function, &info, reinterpret_cast<void**>(&found), RTLD_DL_LINKMAP) || found != file) {
            throw std::runtime_error(std::string(f.name) + " of " + path + " is bound outside it, in " +
                                     (found && found->l_name[0] ? found->l_name : "the bench executable"));
        }
    }
}

int LoadedPlugin::parse(const std::string& body) const {
    // The host gets a pointer to the caller's string, so it is cleared again before returning,
    // once the frame has run.
    benchhost::setTransferBody(&body);
    benchhost::setTransferResult(1);
    startRequest("http://bench.test/body", kCallback);
    onFrame_();
    benchhost::setTransferResult(0);
    benchhost::setTransferBody(nullptr);
    return benchhost::takeCallbackArgument();
}

const LoadedPlugin& loadedPlugin(const std::string& path) {
    // A file that failed to load fails every row that needs it, with its reason.
    struct Loaded {
        std::unique_ptr<LoadedPlugin> plugin;
        std::string error;
    };
    // Map nodes do not move when others are added, so returned references stay valid. A failed
    // path keeps its entry with a null plugin and is not tried again.
    static std::map<std::string, Loaded> loaded;
    const auto [at, first] = loaded.try_emplace(path);
    if (first) {
        try {
            at->second.plugin = std::make_unique<LoadedPlugin>(path);
        } catch (const std::exception& e) {
            at->second.error = e.what();
        }
    }
    if (!at->second.plugin) throw std::runtime_error(at->second.error);
    return *at->second.plugin;
}
