// A first reading of a body with nlohmann::json, before any line is listed:
// whether that library reads the body at all, and which object members a
// repeated key hides. The plugin keeps the last value of a repeated key, and
// only the second reading's end of the object tells which one that is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tool {

struct RepeatedKeys {
    // Members, numbered by their key's place among all keys of the body in
    // document order, from 0; both lists ascending.
    std::vector<std::uint64_t> hidden;  // a later member has the same key
    std::vector<std::uint64_t> last;    // the member read, whose key came before
};

// False, with nlohmann::json's message, when that library cannot read the body.
bool findRepeatedKeys(const char* body, std::size_t length, RepeatedKeys& out, std::string& error);

}  // namespace tool
