// The three bodies every parser is measured on.
#pragma once

#include <string>
#include <vector>

namespace inputs {

struct Input {
    std::string name;    // twitter, citm_catalog, canada
    std::string origin;  // the file read, or "generated"
    std::string bytes;
};

// twitter.json, citm_catalog.json and canada.json from the directory named
// by VELMORA_JSON_BENCHMARK_DIR (or the default given at build time) when it
// has them; otherwise bodies of the same three shapes made here: text-heavy
// API responses, a deep catalogue of objects, arrays of floats.
const std::vector<Input>& all();
const Input& byName(const std::string& name);

}  // namespace inputs
