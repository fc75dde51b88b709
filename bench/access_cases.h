// The access rows' lookups: four realistic paths per document as a script
// reads them, and the same lookups written directly against RapidJSON's DOM.
#pragma once

#include <functional>
#include <rapidjson/document.h>
#include <string>
#include <vector>

#include "velmora/functions.h"

namespace access {

// A value read by a script: through "jsonGetString" when text, else "jsonGetInt".
struct Lookup {
    const char* path;
    bool text;
};

// What one lookup gave, for checking the two sides against each other.
struct Found {
    std::string text;
    int number = 0;
    bool found = false;
};

struct AccessCase {
    const char* input;
    std::vector<Lookup> lookups;
    // The same lookups written directly against RapidJSON's DOM, in order.
    std::function<void(const rapidjson::Document&, Found*)> direct;
};

// In the timed loop the direct side hands each value to the host as the
// script side does, through the same host function: the host's copy of a
// text is then on both sides.
inline void pushText(const rapidjson::Value& v) { Plugin_Scr_AddString(v.GetString()); }
inline void pushInt(const rapidjson::Value& v) { Plugin_Scr_AddInt(v.GetInt()); }
inline void pushSize(const rapidjson::Value& v) { Plugin_Scr_AddInt(static_cast<int>(v.Size())); }

// twitter, citm_catalog and canada, in that order.
const std::vector<AccessCase>& cases();
const AccessCase& caseNamed(const std::string& input);

}  // namespace access
