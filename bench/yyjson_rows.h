// yyjson beside the plugin, built from its sources where they lie
// (VELMORA_YYJSON_DIR) with the plugin's compiler and flags; without them
// these rows are not built and the tables say so.
#pragma once

#include <string>

#include "heap_state.h"

namespace yyjsonrows {

// What the run's context says of yyjson: its version and where it was read from.
std::string origin();

// parse/yyjson/INPUT/STATE (yyjson_read, then yyjson_doc_free: an immutable
// document) and parse/yyjson_mutable/INPUT/STATE (yyjson_read, then
// yyjson_doc_mut_copy, both documents freed: one that writes can change, as
// the plugin's can).
void registerParseBenchmarks(heapstate::State state);
// script_job/yyjson/INPUT, on the immutable document: the job only reads.
void registerScriptJob();

}  // namespace yyjsonrows
