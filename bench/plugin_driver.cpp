/*
 * Turns ordinary C++ calls into script calls: each wrapper fills the host's argument frame, calls
 * the registered function without parameters, and takes what it pushed. The overloads that name no
 * plugin use one shared table, which start() fills after running OnInit. They call through that
 * table without a check, so start() must have succeeded before them; parse() alone goes straight
 * to the JSON store.
 */
#include "plugin_driver.h"

#include <stdexcept>

#include "bench_host.h"
#include "json/json_store.h"
#include "velmora/callback_declarations.h"

namespace driver {
namespace {

// All null until start() succeeds; start() reads jsonReleaseObject as the sign that it has already
// run.
ScriptFunctions linkedFunctions;

// Stops at a missing name here, so that no null pointer gets into the table to be called later.
xfunction_t required(const char* name) {
    xfunction_t f = benchhost::registered(name);
    if (!f) throw std::runtime_error(std::string("the plugin did not register ") + name);
    return f;
}

}  // namespace

ScriptFunctions lastRegistered() {
    ScriptFunctions f;
    f.jsonGetInt = required("jsonGetInt");
    f.jsonGetFloat = required("jsonGetFloat");
    f.jsonGetString = required("jsonGetString");
    f.jsonSetInt = required("jsonSetInt");
    f.jsonReleaseObject = required("jsonReleaseObject");
    f.httpGetJson = required("httpGetJson");
    return f;
}

void release(const ScriptFunctions& plugin, int handle) {
    benchhost::setArgumentCount(1);
    benchhost::setIntArgument(0, handle);
    plugin.jsonReleaseObject();
    // What the call pushed is taken and dropped, so the caller does not learn whether the handle
    // was known.
    benchhost::takeResult();
}

bool getInt(const ScriptFunctions& plugin, int handle, const char* path, int& out) {
    benchhost::setArgumentCount(2);
    benchhost::setIntArgument(0, handle);
    benchhost::setTextArgument(1, path);
    plugin.jsonGetInt();
    // Anything but an int, undefined included, gives false and leaves out as it was.
    if (benchhost::takeResult() != benchhost::Pushed::Int) return false;
    out = benchhost::pushedInt();
    return true;
}

bool getString(const ScriptFunctions& plugin, int handle, const char* path, const std::string*& out) {
    benchhost::setArgumentCount(2);
    benchhost::setIntArgument(0, handle);
    benchhost::setTextArgument(1, path);
    plugin.jsonGetString();
    if (benchhost::takeResult() != benchhost::Pushed::String) return false;
    // The caller gets the address of the host's own string, not a copy; copy the text if it is
    // needed beyond the next script call.
    out = &benchhost::pushedString();
    return true;
}

void setInt(const ScriptFunctions& plugin, int handle, const char* path, int value) {
    benchhost::setArgumentCount(3);
    benchhost::setIntArgument(0, handle);
    benchhost::setTextArgument(1, path);
    benchhost::setIntArgument(2, value);
    plugin.jsonSetInt();
    benchhost::takeResult();
}

void startRequest(const ScriptFunctions& plugin, const char* url, int callback) {
    benchhost::setArgumentCount(2);
    benchhost::setTextArgument(0, url);
    benchhost::setFunctionArgument(1, callback);
    plugin.httpGetJson();
    benchhost::takeResult();
}

void start() {
    if (linkedFunctions.jsonReleaseObject) return;
    OnInit();
    // Assigned only when every name was found: if lastRegistered() throws, the table stays null
    // and a later start() runs OnInit again.
    linkedFunctions = lastRegistered();
}

const ScriptFunctions& linked() { return linkedFunctions; }

// The length is passed as 32 bits signed, so a body must stay below 2 GiB.
int parse(const std::string& body) { return json::parseJsonString(body.data(), static_cast<int32_t>(body.size())); }

void release(int handle) { release(linkedFunctions, handle); }
bool getInt(int handle, const char* path, int& out) { return getInt(linkedFunctions, handle, path, out); }
bool getString(int handle, const char* path, const std::string*& out) { return getString(linkedFunctions, handle, path, out); }
void setInt(int handle, const char* path, int value) { setInt(linkedFunctions, handle, path, value); }
void startRequest(const char* url, int callback) { startRequest(linkedFunctions, url, callback); }

}  // namespace driver
