// The access rows' lookups: four realistic paths per document as a script
// reads them, and the same lookups written directly against RapidJSON's DOM.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <rapidjson/document.h>
#include <string>
#include <vector>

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

// In the timed loop the direct side only touches what the script side hands
// over: the text pointer and length, or the number.
struct Sink {
    const char* text;
    unsigned length;
    int number;
};
inline void sinkText(const rapidjson::Value& v) {
    Sink s{v.GetString(), v.GetStringLength(), 0};
    benchmark::DoNotOptimize(s);
}
inline void sinkInt(const rapidjson::Value& v) {
    Sink s{nullptr, 0, v.GetInt()};
    benchmark::DoNotOptimize(s);
}
inline void sinkSize(const rapidjson::Value& v) {
    Sink s{nullptr, 0, static_cast<int>(v.Size())};
    benchmark::DoNotOptimize(s);
}

// twitter, citm_catalog and canada, in that order.
const std::vector<AccessCase>& cases();
const AccessCase& caseNamed(const std::string& input);

}  // namespace access
