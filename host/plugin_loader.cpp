/*
 * Opens a plugin with dlopen, looks up its four entry points and hands them out in a move-only
 * Plugin that closes the library when destroyed. load() first checks that the executable exports
 * the functions in kHostFunctions, so a badly linked test fails with a clear message.
 * loadFreshInstance() takes the same path with a temporary copy. Pointers taken from a Plugin are
 * valid only while it, or the one it was moved into, is alive.
 */
#include "plugin_loader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "address_sanitizer.h"
#include "velmora/functions.h"

namespace host {

namespace {

struct HostFunction {
    const char* name;
    void* address;
};

// Taking every address also pulls each host function's object file out of the
// static library, so the executable has them all to export.
const HostFunction kHostFunctions[] = {
    {"Plugin_Printf", reinterpret_cast<void*>(&Plugin_Printf)},
    {"Plugin_ScrAddFunction", reinterpret_cast<void*>(&Plugin_ScrAddFunction)},
    {"Plugin_HTTP_MakeHttpRequest", reinterpret_cast<void*>(&Plugin_HTTP_MakeHttpRequest)},
    {"Plugin_HTTP_SendReceiveData", reinterpret_cast<void*>(&Plugin_HTTP_SendReceiveData)},
    {"Plugin_HTTP_FreeObj", reinterpret_cast<void*>(&Plugin_HTTP_FreeObj)},
    {"Plugin_Scr_GetNumParam", reinterpret_cast<void*>(&Plugin_Scr_GetNumParam)},
    {"Plugin_Scr_GetString", reinterpret_cast<void*>(&Plugin_Scr_GetString)},
    {"Plugin_Scr_GetInt", reinterpret_cast<void*>(&Plugin_Scr_GetInt)},
    {"Plugin_Scr_GetEntity", reinterpret_cast<void*>(&Plugin_Scr_GetEntity)},
    {"Scr_GetFunc", reinterpret_cast<void*>(&Scr_GetFunc)},
    {"Plugin_Scr_AddInt", reinterpret_cast<void*>(&Plugin_Scr_AddInt)},
    {"Plugin_Scr_AddFloat", reinterpret_cast<void*>(&Plugin_Scr_AddFloat)},
    {"Plugin_Scr_AddString", reinterpret_cast<void*>(&Plugin_Scr_AddString)},
    {"Scr_AddString", reinterpret_cast<void*>(&Scr_AddString)},
    {"Plugin_Scr_AddUndefined", reinterpret_cast<void*>(&Plugin_Scr_AddUndefined)},
    {"Scr_ExecThread", reinterpret_cast<void*>(&Scr_ExecThread)},
    {"Scr_ExecEntThread", reinterpret_cast<void*>(&Scr_ExecEntThread)},
    {"Scr_FreeThread", reinterpret_cast<void*>(&Scr_FreeThread)},
};

void requireExportedHostFunctions() {
    for (const HostFunction& f : kHostFunctions) {
        // The address is compared too, so a function of the same name found first in another
        // library also counts as not exported.
        if (dlsym(RTLD_DEFAULT, f.name) != f.address) {
            throw LoadError(std::string("the executable does not export host function ") + f.name +
                            " (link it with ENABLE_EXPORTS / -rdynamic)");
        }
    }
}

std::string copyToTemp(const std::string& path) {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    if (ec) dir = "/tmp";
    std::string pattern = (dir / "velmora_plugin_XXXXXX.so").string();
    // mkstemps fills in the six X in place and keeps the 3-character suffix .so, so pattern holds
    // the file's real name from here on.
    const int out = mkstemps(&pattern[0], 3);
    if (out < 0) throw LoadError("cannot create a temporary copy of " + path + ": " + std::strerror(errno));
    const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        // Saved first, because close and unlink may change errno before the message is built.
        const int err = errno;
        close(out);
        unlink(pattern.c_str());
        throw LoadError("cannot open plugin " + path + ": " + std::strerror(err));
    }
    std::vector<char> buf(1 << 16);
    bool ok = true;
    for (;;) {
        const ssize_t n = read(in, buf.data(), buf.size());
        if (n == 0) break;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            break;
        }
        // write may take fewer bytes than offered: after 40000 of 65536, the next turn offers the
        // remaining 25536 from offset 40000.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(out, buf.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok) break;
    }
    close(in);
    // close can report a write error that came late, and a truncated copy must not be loaded.
    if (close(out) != 0) ok = false;
    if (!ok) {
        unlink(pattern.c_str());
        throw LoadError("cannot copy plugin " + path + " to " + pattern);
    }
    return pattern;
}

template <typename F>
F entryPoint(void* handle, const std::string& path, const char* name) {
    dlerror();
    void* p = dlsym(handle, name);
    if (p == nullptr) throw LoadError("plugin " + path + " has no entry point " + name);
    F f;
    static_assert(sizeof f == sizeof p, "function and object pointers differ in size");
    std::memcpy(&f, &p, sizeof f);
    return f;
}

}  // namespace

const char* const* hostFunctionNames() {
    // Built once at the first call and ended by a null pointer, so a caller can walk it without a
    // count.
    static const std::vector<const char*> names = [] {
        std::vector<const char*> v;
        for (const HostFunction& f : kHostFunctions) v.push_back(f.name);
        v.push_back(nullptr);
        return v;
    }();
    return names.data();
}

Plugin::Plugin(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}

// The default member values leave handle_ null and the file name empty, so the assignment has
// nothing of its own to release.
Plugin::Plugin(Plugin&& other) noexcept { *this = std::move(other); }

// Unloads the plugin held so far, then takes over the other's. Clearing the source's handle and
// file name keeps its destructor from closing the library or removing the file a second time.
Plugin& Plugin::operator=(Plugin&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr) dlclose(handle_);
        if (!removedAtUnload_.empty()) unlink(removedAtUnload_.c_str());
        handle_ = std::exchange(other.handle_, nullptr);
        path_ = std::move(other.path_);
        removedAtUnload_ = std::exchange(other.removedAtUnload_, std::string());
        onInfoRequest = std::exchange(other.onInfoRequest, nullptr);
        onInit = std::exchange(other.onInit, nullptr);
        onFrame = std::exchange(other.onFrame, nullptr);
        onExitLevel = std::exchange(other.onExitLevel, nullptr);
    }
    return *this;
}

Plugin::~Plugin() {
    if (handle_ != nullptr) dlclose(handle_);
    if (!removedAtUnload_.empty()) unlink(removedAtUnload_.c_str());
}

Plugin Plugin::load(const std::string& path) {
    if (access(path.c_str(), R_OK) != 0) throw LoadError("plugin " + path + ": " + std::strerror(errno));
    requireExportedHostFunctions();
    // Bind everything now, as a server does: a host function the executable
    // lacks fails here rather than at its first call.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        throw LoadError("cannot load plugin " + path + ": " + (why != nullptr ? why : "unknown error"));
    }
    // Takes ownership of the handle before the lookups, so the library is closed again if
    // entryPoint throws.
    Plugin plugin(handle, path);
    plugin.onInfoRequest = entryPoint<void (*)(pluginInfo_t*)>(handle, path, "OnInfoRequest");
    plugin.onInit = entryPoint<int (*)()>(handle, path, "OnInit");
    plugin.onFrame = entryPoint<void (*)()>(handle, path, "OnFrame");
    plugin.onExitLevel = entryPoint<void (*)()>(handle, path, "OnExitLevel");
    return plugin;
}

Plugin Plugin::loadFreshInstance(const std::string& path) {
    // dlopen returns the library already loaded when it is given the same file again; a copy is a
    // different file and so gets its own globals.
    const std::string copy = copyToTemp(path);
    // The mapping outlives the name; unlinking now leaves nothing behind even
    // when the test process dies. A sanitizer's report needs the file itself.
    struct Unlink {
        std::string p;
        ~Unlink() {
            if (!p.empty()) unlink(p.c_str());
        }
    } unlinkCopy{copy};
    try {
        Plugin plugin = load(copy);
        // Moves the duty of removing the file from the guard to the plugin: an empty name makes
        // the guard's destructor do nothing. If load throws, the guard still has the name and
        // removes the copy.
        if (VELMORA_ADDRESS_SANITIZER) plugin.removedAtUnload_ = std::exchange(unlinkCopy.p, std::string());
        return plugin;
    } catch (const LoadError& e) {
        throw LoadError(std::string(e.what()) + " (a copy of " + path + ")");
    }
}

// A moved-from plugin has a null handle, which on glibc equals RTLD_DEFAULT and would make dlsym
// search the whole process.
void* Plugin::symbol(const char* name) const { return handle_ != nullptr ? dlsym(handle_, name) : nullptr; }

}  // namespace host
