// A script's whole job on a body: the document parsed, every value read by
// its path with the reader of its kind, as `velmora-host paths` lists them
// (tools/listing_rules.cpp), and the document released. The plugin does it
// through its script functions; a peer parses into its own document and, as
// a plugin built on it would, reads each read's handle and path from the
// same script arguments through the host, resolves the path text with its
// own lookups (bench/peer_paths.h) and pushes the result to the host as the
// plugin's readers do.
#pragma once

#include <string>
#include <vector>

#include "bench_host.h"
#include "plugin_driver.h"

namespace scriptjob {

enum class Reader { Int, Float, String };

struct Read {
    Reader reader;
    std::string path;
};

// The listing's reads for a body, in document order: an array's size line,
// then its elements; each other value with the reader of its kind (int: for
// integers and booleans, float: for floats, string: for strings, null and
// empty objects).
const std::vector<Read>& listing(const std::string& input);

// What the host received for one read.
struct Result {
    benchhost::Pushed kind;
    int number = 0;
    float real = 0;
    std::string text;
};

// The script's arguments for a read of the document of handle: the handle
// and the read's path.
void setArguments(int handle, const Read& read);
// Takes what the last call pushed, and adds it to results when not null.
void takeResult(std::vector<Result>* results);

// The reads made through a plugin's script functions on the document of
// handle, their results added to `results` when not null.
void readThrough(const driver::ScriptFunctions& plugin, int handle, const std::vector<Read>& reads,
                 std::vector<Result>* results);

// Parses the body, makes the reads (their results added to `results` when
// not null), releases; null when that worked, else why not.
using Job = const char* (*)(const std::string& body, const std::vector<Read>& reads, std::vector<Result>* results);

// script_job/LIBRARY/INPUT for twitter, citm_catalog and canada. Before it
// is timed, the row checks once that the job gives every read what the
// plugin's gives it.
void addRows(const std::string& library, Job job);

// script_job/plugin/... and script_job/rapidjson/...
void registerBenchmarks();

}  // namespace scriptjob
