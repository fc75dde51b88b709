// velmora-host paths: one line for each value a script can read in a stored
// document, `int:statuses.0.id = 797065236  # low 32 bits of ...`. The
// structure comes from the plugin's own reader, built into velmora-host,
// which reads the body exactly as the plugin did; every value comes from the
// plugin's script functions, and a line says where they differ from what the
// accessors' rules make of that reading. nlohmann::json reads the body once
// more as a check wherever it can: wherever the body is strict JSON. Lines
// are written as the walk goes, so the listing is never held whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace tool {

struct ListingRequest {
    std::int32_t handle = 0;  // the plugin's document of the body
    std::string prefix;       // only the values at or below this path; empty: all
    bool shape = false;       // fold array elements into one line per path shape; N in the prefix is every element
};

struct ListingReport {
    bool listed = true;  // false: the reader built into velmora-host refuses the body, and nothing was listed
    std::string error;   // its message then
    std::uint64_t lines = 0;
    std::uint64_t mismatches = 0;  // values where the plugin's reads differ from the document's

    // The second reading with nlohmann::json.
    enum class Check { Agrees, NotStrict, Unreadable, Differs };
    Check check = Check::Agrees;
    std::string checkText;  // NotStrict: the first leniency and where; Unreadable: nlohmann's message;
                            // Differs: where the readings part
};

ListingReport listPaths(const char* body, std::size_t length, const ListingRequest& request, std::FILE* out);

}  // namespace tool
