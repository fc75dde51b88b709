// Shorthands for driving the JSON script functions the way a script does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "heap_usage.h"
#include "plugin_fixture.h"

class JsonTest : public PluginTest {
protected:
    CallResult get(const char* function, int handle, const std::string& path) {
        return call(function, {Value::integer(handle), Value::text(path)});
    }
    Value getInt(int handle, const std::string& path) { return get("jsonGetInt", handle, path).result(); }
    Value getFloat(int handle, const std::string& path) { return get("jsonGetFloat", handle, path).result(); }
    Value getString(int handle, const std::string& path) { return get("jsonGetString", handle, path).result(); }

    CallResult setInt(int handle, const std::string& path, std::int32_t value) {
        return call("jsonSetInt", {Value::integer(handle), Value::text(path), Value::integer(value)});
    }
    CallResult setString(int handle, const std::string& path, const std::string& text) {
        return call("jsonSetString", {Value::integer(handle), Value::text(path), Value::text(text)});
    }
    CallResult release(int handle) { return call("jsonReleaseObject", {Value::integer(handle)}); }

    // A body that must parse: its handle, with a failure if it did not or if
    // anything reached the console.
    int document(const std::string& body) {
        const int handle = parse(body);
        EXPECT_GT(handle, 0) << describeConsole(console);
        EXPECT_TRUE(console.lines().empty()) << describeConsole(console);
        console.take();
        return handle;
    }

    std::vector<std::string> takeConsole() {
        std::vector<std::string> out;
        for (const host::ConsoleLine& line : console.take()) out.push_back(line.text);
        return out;
    }
};

inline Value text(const std::string& bytes) { return Value::text(bytes); }
inline Value integer(std::int32_t v) { return Value::integer(v); }
inline Value real(float v) { return Value::real(v); }
inline Value undefined() { return Value::undefined(); }

// Test names from a table column: letters and digits kept, the rest '_'.
inline std::string testName(const std::string& raw) {
    std::string out;
    for (char c : raw) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        out += alnum ? c : '_';
    }
    return out;
}

