// The plugin's own entry points and script functions, driven the way the
// host drives them.
#pragma once

#include <cstdint>
#include <string>

#include "velmora/functions.h"

namespace driver {

// The script functions a plugin registered with the host at its OnInit.
struct ScriptFunctions {
    xfunction_t jsonGetInt = nullptr;
    xfunction_t jsonGetFloat = nullptr;
    xfunction_t jsonGetString = nullptr;
    xfunction_t jsonSetInt = nullptr;
    xfunction_t jsonReleaseObject = nullptr;
    xfunction_t httpGetJson = nullptr;
};
// The functions registered last under each name, by the OnInit that ran
// last; throws std::runtime_error when one is missing.
ScriptFunctions lastRegistered();

// Script calls on a plugin's functions, arguments in the host's frame.
// "jsonReleaseObject" on a handle.
void release(const ScriptFunctions& plugin, int handle);
// "jsonGetInt" / "jsonGetString" on (handle, path); false when the script
// would receive undefined.
bool getInt(const ScriptFunctions& plugin, int handle, const char* path, int& out);
bool getString(const ScriptFunctions& plugin, int handle, const char* path, const std::string*& out);
// "jsonSetInt" on (handle, path, value).
void setInt(const ScriptFunctions& plugin, int handle, const char* path, int value);
// "httpGetJson" with a URL and a callback.
void startRequest(const ScriptFunctions& plugin, const char* url, int callback);

// The same on the plugin's objects linked into the bench.
// Runs OnInit once, so the script functions are registered with the host.
void start();
// Their script functions, registered by that OnInit.
const ScriptFunctions& linked();
// What a JSON completion does with a body: a handle, or 0 on a parse error.
int parse(const std::string& body);
void release(int handle);
bool getInt(int handle, const char* path, int& out);
bool getString(int handle, const char* path, const std::string*& out);
void setInt(int handle, const char* path, int value);
void startRequest(const char* url, int callback);

}  // namespace driver
