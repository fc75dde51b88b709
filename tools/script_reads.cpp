/*
 * Runs the plugin's accessors through the script machine and turns what they give into text for
 * get-json. Every path goes through read; readAll gathers the three results for one path, while
 * readArgument picks one reader by its written type or tries them in turn.
 */
#include "script_reads.h"

#include <cstring>

#include "console.h"
#include "script_machine.h"
#include "value_text.h"

namespace tool {

namespace {

const char* accessorName(Reader reader) {
    switch (reader) {
        case Reader::Int: return "jsonGetInt";
        case Reader::Float: return "jsonGetFloat";
        case Reader::String: return "jsonGetString";
    }
    return "";
}

}  // namespace

const char* readerName(Reader reader) {
    switch (reader) {
        case Reader::Int: return "int";
        case Reader::Float: return "float";
        case Reader::String: return "string";
    }
    return "";
}

host::Value read(Reader reader, std::int32_t handle, const std::string& path) {
    return host::script()
        .call(accessorName(reader), {host::Value::integer(handle), host::Value::text(path)})
        .result();
}

Reads readAll(std::int32_t handle, const std::string& path) {
    // The order must follow the Reader enum, since of() uses the enum value as the index.
    return {read(Reader::Int, handle, path), read(Reader::Float, handle, path), read(Reader::String, handle, path)};
}

std::string readArgument(std::int32_t handle, const std::string& argument) {
    for (const Reader reader : kReaders) {
        const std::size_t length = std::strlen(readerName(reader));
        // The colon is required, so a path such as "integer.x" stays a bare path. An argument
        // shorter than the name fails the first comparison, which keeps the second from starting
        // past the end of the string.
        if (argument.compare(0, length, readerName(reader)) != 0 || argument.compare(length, 1, ":") != 0) continue;
        return valueText(read(reader, handle, argument.substr(length + 1)));
    }
    // The console's line count before the first read; growth after it means that the read was
    // complained about.
    const std::size_t mark = host::console().lines().size();
    const host::Value s = read(Reader::String, handle, argument);
    if (s.is(host::Value::Kind::Text)) return quoted(s.bytes());
    // A path the plugin complained about resolves no better for the other readers.
    if (host::console().lines().size() != mark) return "undefined";
    const host::Value i = read(Reader::Int, handle, argument);
    if (i.is(host::Value::Kind::Int)) return valueText(i);
    const host::Value f = read(Reader::Float, handle, argument);
    if (f.is(host::Value::Kind::Float) || f.is(host::Value::Kind::Int)) return valueText(f);
    return "undefined";
}

}  // namespace tool
