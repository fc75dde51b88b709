// The emulated host for fuzz targets that make script calls: the plugin's
// objects are linked in, so its entry points are called directly.
#pragma once

#include <string>

#include "fuzz_support.h"
#include "host.h"
#include "velmora/callback_declarations.h"

// Anything the host noticed (a double free, a stray value, an argument read
// that is not there...) is a fault of the plugin.
inline void requireHostClean(const char* file, int line) {
    if (host::errors().empty()) return;
    std::string all;
    for (const std::string& e : host::errors().take()) all += "\n  host: " + e;
    fuzzFail(file, line, "the host noticed misuse:" + all);
}
#define REQUIRE_HOST_CLEAN() requireHostClean(__FILE__, __LINE__)

// A fresh host with the plugin's script functions registered.
inline void startHost() {
    host::reset();
    host::console().setEcho(false);
    OnInit();
    host::console().reset();
    REQUIRE_HOST_CLEAN();
}
