// The entry points the host calls, and the table of script functions.

#include "http/async_http.h"
#include "http/http_functions.h"
#include "json/arena_memory.h"
#include "json/json_accessors.h"
#include "json/json_store.h"
#include "main/boundary.h"
#include "velmora/callback_declarations.h"
#include "velmora/functions.h"
#include "velmora_version.h"

namespace {

// Nothing refers to it: it is there for `strings` and velmora-host --version,
// so that an operator can tell which commit a server is running.
__attribute__((used)) const char kVersionText[] =
    "velmora-http-plugin " VELMORA_VERSION " (commit " VELMORA_COMMIT ")";

struct ScriptFunction {
    const char* name;
    xfunction_t function;
};

// The C names are a fixed interface: each is exported under exactly that name
// with C linkage, and two differ from their script names on purpose
// (httpget for "httpGet", releaseJsonObject for "jsonReleaseObject"); they
// are not to be renamed to match. exports.map beside this file lists every
// exported name, and the tests and the release checker read it from there.
constexpr ScriptFunction kScriptFunctions[] = {
    {"httpGet", httpget},
    {"httpGetJson", httpGetJson},
    {"httpPostJson", httpPostJson},
    {"jsonGetInt", jsonGetInt},
    {"jsonGetFloat", jsonGetFloat},
    {"jsonSetInt", jsonSetInt},
    {"jsonGetString", jsonGetString},
    {"jsonSetString", jsonSetString},
    {"jsonReleaseObject", releaseJsonObject},
};

// Creates this thread's request list and document store up front, so that a
// machine too short of memory says so in the start-up line.
bool startPerThreadState() {
    return boundary::run(
        "OnInit",
        [] {
            AsyncHttp::openRequests();
            json::jsonStore();
        },
        [] {});
}

}  // namespace

extern "C" void OnInfoRequest(pluginInfo_t* info) {
    info->handlerVersion.major = PLUGIN_HANDLER_VERSION_MAJOR;
    info->handlerVersion.minor = PLUGIN_HANDLER_VERSION_MINOR;
    info->pluginVersion.major = 1;
    info->pluginVersion.minor = 1;
}

extern "C" int OnInit() {
    Plugin_Printf("HTTP plugin init %d\n", startPerThreadState() ? 1 : 0);
    for (const ScriptFunction& f : kScriptFunctions) Plugin_ScrAddFunction(f.name, f.function);
    return 0;
}

// The plugin has no clock of its own: a frame gives back the memory kept
// for the next large body once it has lain idle (after the pass, in which a
// body may take it), and a level's end, a pause the players already wait
// through, gives back everything kept.
extern "C" void OnFrame() {
    boundary::run(
        "OnFrame",
        [] {
            AsyncHttp::updateRequests();
            json::arena_memory::onFrame();
        },
        [] { Plugin_Printf("[ERROR] out of memory advancing requests\n"); });
}

extern "C" void OnExitLevel() {
    boundary::run(
        "OnExitLevel",
        [] {
            AsyncHttp::dropAll();
            json::arena_memory::giveBackAll();
        },
        [] { Plugin_Printf("[ERROR] out of memory dropping requests\n"); });
}
