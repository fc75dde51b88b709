// A built library's dynamic symbols as the release checker
// (tools/check_release_artifact.py) reads them from the ELF file, so that the
// tests and the release judge the library by one reading of it.
#pragma once

#include <set>
#include <string>
#include <vector>

struct DynamicSymbols {
    int elfType = -1;
    int elfMachine = -1;
    std::vector<std::string> needed;
    std::set<std::string> exports;  // defined, global or weak, visible
    std::set<std::string> imports;  // undefined, for the loader to bind
    std::string problem;            // what went wrong reading them; empty when nothing did
};

DynamicSymbols readDynamicSymbols(const std::string& library);

// The names a linker version script without comments, such as
// source/main/exports.map, makes global.
std::set<std::string> exportMapNames(const std::string& path);
