// Where a body the plugin's reader took departs from strict JSON (RFC 8259):
// the reader is lenient, and nlohmann::json, which velmora-host reads a body
// with a second time as a check, is not.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace tool {

struct Leniency {
    std::string what;  // "a comma before a closing bracket", "a byte that is not UTF-8 (0xe9) in a string"...
    std::size_t line = 0;    // from 1, as the plugin's parse errors count them
    std::size_t column = 0;  // in bytes, from 1
};

// The first leniency in the body; none when it is strict JSON throughout.
std::optional<Leniency> firstLeniency(const char* body, std::size_t length);

}  // namespace tool
