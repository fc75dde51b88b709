// A parse row: one library reading a body and releasing what it made, timed
// in a heap state of its own, so that it measures the same whatever ran
// before it.
#pragma once

#include <functional>
#include <string>

#include "heap_state.h"

namespace parserows {

// The body, made when the row first runs.
using Body = std::function<const std::string&()>;
// Parses the body and releases what it made; null when that worked, else why not.
using ParseAndRelease = const char* (*)(const std::string& body);

// parse/LIBRARY/INPUT/STATE (heapstate::suffix). The row enters its state,
// parses once untimed (its heap then holds what a server that read such a
// body before holds), then times parse and release.
void add(const std::string& library, const std::string& input, heapstate::State state, Body body,
         ParseAndRelease parseAndRelease);

}  // namespace parserows
