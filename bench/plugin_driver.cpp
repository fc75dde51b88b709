#include "plugin_driver.h"

#include <stdexcept>

#include "bench_host.h"
#include "json/json_store.h"
#include "velmora/callback_declarations.h"

namespace driver {
namespace {

xfunction_t jsonGetIntFunction = nullptr;
xfunction_t jsonGetStringFunction = nullptr;
xfunction_t jsonSetIntFunction = nullptr;
xfunction_t releaseFunction = nullptr;
xfunction_t httpGetJsonFunction = nullptr;

xfunction_t required(const char* name) {
    xfunction_t f = benchhost::registered(name);
    if (!f) throw std::runtime_error(std::string("the plugin did not register ") + name);
    return f;
}

}  // namespace

void start() {
    if (releaseFunction) return;
    OnInit();
    jsonGetIntFunction = required("jsonGetInt");
    jsonGetStringFunction = required("jsonGetString");
    jsonSetIntFunction = required("jsonSetInt");
    releaseFunction = required("jsonReleaseObject");
    httpGetJsonFunction = required("httpGetJson");
}

int parse(const std::string& body) { return json::parseJsonString(body.data(), static_cast<int32_t>(body.size())); }

void release(int handle) {
    benchhost::setArgumentCount(1);
    benchhost::setIntArgument(0, handle);
    releaseFunction();
    benchhost::takeResult();
}

bool getInt(int handle, const char* path, int& out) {
    benchhost::setArgumentCount(2);
    benchhost::setIntArgument(0, handle);
    benchhost::setTextArgument(1, path);
    jsonGetIntFunction();
    if (benchhost::takeResult() != benchhost::Pushed::Int) return false;
    out = benchhost::pushedInt();
    return true;
}

bool getString(int handle, const char* path, const std::string*& out) {
    benchhost::setArgumentCount(2);
    benchhost::setIntArgument(0, handle);
    benchhost::setTextArgument(1, path);
    jsonGetStringFunction();
    if (benchhost::takeResult() != benchhost::Pushed::String) return false;
    out = &benchhost::pushedString();
    return true;
}

void setInt(int handle, const char* path, int value) {
    benchhost::setArgumentCount(3);
    benchhost::setIntArgument(0, handle);
    benchhost::setTextArgument(1, path);
    benchhost::setIntArgument(2, value);
    jsonSetIntFunction();
    benchhost::takeResult();
}

void startRequest(const char* url, int callback) {
    benchhost::setArgumentCount(2);
    benchhost::setTextArgument(0, url);
    benchhost::setFunctionArgument(1, callback);
    httpGetJsonFunction();
    benchhost::takeResult();
}

}  // namespace driver
