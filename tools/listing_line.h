// One line of a listing: a typed read at a path, and what a script author
// must know about it beyond the value.
#pragma once

#include <string>

#include "listing_rules.h"

namespace tool {

// Why a script cannot reach the value by its path.
enum class Unreachable { No, KeyHasDot, KeyHasNul, EmptyKeyAtRoot };

const char* unreachableText(Unreachable why);

struct LineNotes {
    unsigned rules = 0;  // Note flags of the value
    Unreachable unreachable = Unreachable::No;
    bool repeatedKey = false;   // below a key that the object repeats: this is the value read
    bool escapedPath = false;   // the path holds control bytes, shown as \xNN
    std::string mismatch;       // where the plugin's reads differ from the document's; empty when none
};

// The path as a line shows it: control bytes as \xNN (`escaped` tells whether any was).
std::string shownPath(const std::string& path, bool& escaped);

// "the plugin differs from the document: int: gives 7, expected 5"; empty when they agree.
std::string mismatchText(const Reads& got, const Reads& expected);

}  // namespace tool
