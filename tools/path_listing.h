// velmora-host paths: one line for each value a script can read in a stored
// document, `int:statuses.0.id = 797065236  # low 32 bits of ...`. The body
// is read a second time with nlohmann::json, which gives the structure in
// document order; every value comes from the plugin's own readers, and a
// line says where they differ from what that reading expects. Lines are
// written as the second reading goes, so the listing is never held whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace tool {

struct ListingRequest {
    std::int32_t handle = 0;  // the plugin's document of the body
    std::string prefix;       // only the values at or below this path; empty: all
    bool shape = false;       // fold array elements into one line per path shape
};

struct ListingReport {
    bool readable = true;         // false: nlohmann::json cannot read the body, and nothing was listed
    std::string error;            // its message then
    std::uint64_t lines = 0;
    std::uint64_t mismatches = 0; // values where the plugin's reads differ from the document's
};

ListingReport listPaths(const char* body, std::size_t length, const ListingRequest& request, std::FILE* out);

}  // namespace tool
