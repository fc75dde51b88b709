// Script sessions aimed at the path walk, the writes and the request pass:
// each is run on both plugins of the pair and what the host sees compared.
#pragma once

#include <string>
#include <vector>

#include "session.h"

namespace twin {

struct NamedScenario {
    std::string name;
    Scenario run;
};

// Reads by paths of every kind of segment ("+1", "01", "-0", " 1", "size",
// empty, beyond 32 bits, very long) on arrays, objects, scalars and
// documents of every kind of root.
std::vector<NamedScenario> pathScenarios();
// Writes, then reads of every path: writes over every kind of value, over
// containers, below scalars and missing keys, out of range and on "size";
// objects grown by added keys past the size where they are indexed.
// (VALUE_STORES)
std::vector<NamedScenario> writeScenarios();
// Requests that end in every order, on their first steps or later, with
// callbacks that start requests, run a frame, end the level or release,
// refused transfers and bodies of no length among them. (LAZY_SNAPSHOT)
std::vector<NamedScenario> frameScenarios();

// Reads whose paths share segments, or only bytes, with the read before
// them: every ordered pair of related paths (a key that another begins
// with, empty segments, "size", bad indexes, keys and paths past the
// lengths a walk is kept for), with the document written at every depth,
// released and parsed again, or another document read, in between.
// (LAST_WALK)
std::vector<NamedScenario> walkScenarios();

// Large and small documents parsed, written, refused and released in turn,
// with frames and a level's end between, each read where the memory the one
// before left may now hold it. (KEPT_MEMORY)
std::vector<NamedScenario> memoryScenarios();

}  // namespace twin
