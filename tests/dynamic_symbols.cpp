/*
 * Runs the release checker as a child process and sorts its output, pairs of key and value, into a
 * DynamicSymbols; separately, picks the global names out of a linker version script. Both give
 * name sets that a test can compare directly. A checker run that fails leaves its output in
 * problem and the other fields at their defaults.
 */
#include "dynamic_symbols.h"

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#ifndef VELMORA_ARTIFACT_CHECKER
#error "VELMORA_ARTIFACT_CHECKER must name tools/check_release_artifact.py"
#endif

DynamicSymbols readDynamicSymbols(const std::string& library) {
    DynamicSymbols out;
    const std::string command =
        std::string("python3 '") + VELMORA_ARTIFACT_CHECKER + "' --symbols '" + library + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        out.problem = "could not run " + command;
        return out;
    }
    std::string text;
    char buf[4096];
    // Drains the pipe before pclose, which waits for the child to exit; a child blocked on a full
    // pipe would not get there.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) text.append(buf, n);
    const int status = pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        out.problem = command + " failed:\n" + text;
        return out;
    }
    std::istringstream lines(text);
    for (std::string key, value; lines >> key >> value;) {
        if (key == "elf-type") out.elfType = std::stoi(value);
        else if (key == "elf-machine") out.elfMachine = std::stoi(value);
        else if (key == "needed") out.needed.push_back(value);
        else if (key == "exports") out.exports.insert(value);
        else if (key == "imports") out.imports.insert(value);
        else out.problem += "unexpected line: " + key + " " + value + "\n";
    }
    return out;
}

std::set<std::string> exportMapNames(const std::string& path) {
    std::ifstream in(path);
    std::set<std::string> names;
    bool global = false;
    for (std::string word; in >> word;) {
        for (char& c : word) {
            // Splits names that share a word: "foo;bar;};" yields foo and bar.
            if (c == ';' || c == '{' || c == '}') c = ' ';
        }
        std::istringstream parts(word);
        for (std::string token; parts >> token;) {
            if (token == "global:" || token == "local:") global = token == "global:";
            else if (global) names.insert(token);
        }
    }
    return names;
}
