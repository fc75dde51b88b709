// The plugin's own entry points and script functions, driven the way the
// host drives them.
#pragma once

#include <cstdint>
#include <string>

namespace driver {

// Runs OnInit once, so the script functions are registered with the host.
void start();

// What a JSON completion does with a body: a handle, or 0 on a parse error.
int parse(const std::string& body);
// Script "jsonReleaseObject" on a handle.
void release(int handle);

// Script "jsonGetInt" / "jsonGetString" on (handle, path); false when the
// script would receive undefined.
bool getInt(int handle, const char* path, int& out);
bool getString(int handle, const char* path, const std::string*& out);
// Script "jsonSetInt" on (handle, path, value).
void setInt(int handle, const char* path, int value);

// Script "httpGetJson" with a URL and a callback.
void startRequest(const char* url, int callback);

}  // namespace driver
