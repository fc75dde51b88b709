// The plugin's three readers, called through the host's script machine as a
// script calls them: handle and path as arguments 0 and 1, one value back.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "value.h"

namespace tool {

enum class Reader { Int, Float, String };
constexpr std::array<Reader, 3> kReaders = {Reader::Int, Reader::Float, Reader::String};

// "int", "float", "string": a typed read is written NAME:PATH.
const char* readerName(Reader reader);

// What the reader gives a script for `path` in the document `handle`.
host::Value read(Reader reader, std::int32_t handle, const std::string& path);

// What the three readers give, in the order of kReaders.
using Reads = std::array<host::Value, 3>;
Reads readAll(std::int32_t handle, const std::string& path);
inline const host::Value& of(const Reads& reads, Reader reader) { return reads[static_cast<std::size_t>(reader)]; }

// A read as get-json takes it, int:PATH, float:PATH, string:PATH or a bare
// PATH (the first reader that gives a value), and the value it prints.
std::string readArgument(std::int32_t handle, const std::string& argument);

}  // namespace tool
