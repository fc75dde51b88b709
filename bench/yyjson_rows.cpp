/*
 * Adds yyjson to two sets of rows: plain parsing, with its immutable document and with a mutable
 * copy, and the script job. The script job resolves paths through YyjsonSteps and pushes by the
 * same rules as the RapidJSON job, which the agreement check relies on. Each function here frees
 * the documents it made before it returns.
 */
#include "yyjson_rows.h"

#include <benchmark/benchmark.h>
#include <yyjson.h>

#include <cstdint>

#include "inputs.h"
#include "parse_rows.h"
#include "peer_paths.h"
#include "script_job.h"

#ifndef VELMORA_YYJSON_DIR
// Used when the build does not define the directory, so that origin() still compiles.
#define VELMORA_YYJSON_DIR ""
#endif

namespace yyjsonrows {
namespace {

// yyjson's lookups: yyjson_obj_getn, a walk of the members, and
// yyjson_arr_get, which walks the elements unless none is a container.
struct YyjsonSteps {
    using Node = yyjson_val*;
    static bool isArray(Node n) { return yyjson_is_arr(n); }
    static bool isObject(Node n) { return yyjson_is_obj(n); }
    // The length goes along because a segment lies inside the whole path and ends at a dot, not at
    // a terminator.
    static Node member(Node n, const char* key, std::size_t length) { return yyjson_obj_getn(n, key, length); }
    // yyjson_arr_get returns null past the end, so no bounds check is needed before it.
    static Node element(Node n, std::size_t index) { return yyjson_arr_get(n, index); }
};

// The node may be null when the path reached nothing; yyjson's type checks are false for null, so
// it falls through to undefined.
void push(scriptjob::Reader reader, const peerpath::Found<yyjson_val*>& found) {
    yyjson_val* v = found.node;
    if (found.size) {
        if (reader == scriptjob::Reader::String) {
            Plugin_Scr_AddUndefined();
        } else {
            Plugin_Scr_AddInt(static_cast<int>(yyjson_arr_size(v)));
        }
        return;
    }
    switch (reader) {
        case scriptjob::Reader::Int:
            // yyjson's reader stores negative integers as signed and the others as unsigned, so
            // both need a branch. Either way the low 32 bits are kept: -1 stays -1, and 5000000000
            // becomes 705032704.
            if (yyjson_is_sint(v)) return Plugin_Scr_AddInt(static_cast<int>(static_cast<uint32_t>(yyjson_get_sint(v))));
            // From 2^63 up no reader gives an integer.
            if (yyjson_is_uint(v) && yyjson_get_uint(v) <= uint64_t(INT64_MAX)) {
                return Plugin_Scr_AddInt(static_cast<int>(static_cast<uint32_t>(yyjson_get_uint(v))));
            }
            break;
        case scriptjob::Reader::Float:
            if (yyjson_is_real(v)) return Plugin_Scr_AddFloat(static_cast<float>(yyjson_get_real(v)));
            break;
        case scriptjob::Reader::String:
            if (yyjson_is_str(v)) return Plugin_Scr_AddString(yyjson_get_str(v));
            break;
    }
    Plugin_Scr_AddUndefined();
}

// The root is the script's only document, so every read names handle 1. Nodes and their strings
// belong to doc, so it is freed only after the last result has been taken; a kept result has its
// own copy of the text.
const char* job(const std::string& body, const std::vector<scriptjob::Read>& reads,
                std::vector<scriptjob::Result>* results) {
    yyjson_doc* doc = yyjson_read(body.data(), body.size(), YYJSON_READ_NOFLAG);
    if (!doc) return "yyjson could not parse the input";
    const peerpath::ScriptRead<yyjson_val*> script({yyjson_doc_get_root(doc)});
    for (const scriptjob::Read& read : reads) {
        scriptjob::setArguments(1, read);
        if (yyjson_val* root = script.document()) {
            push(read.reader, peerpath::resolve<YyjsonSteps>(root, script.path()));
        } else {
            Plugin_Scr_AddUndefined();
        }
        scriptjob::takeResult(results);
    }
    yyjson_doc_free(doc);
    return nullptr;
}

const char* readImmutable(const std::string& body) {
    yyjson_doc* doc = yyjson_read(body.data(), body.size(), YYJSON_READ_NOFLAG);
    if (!doc) return "yyjson could not parse the input";
    // Makes the document count as used, so the compiler cannot treat the parse as work without
    // effect.
    benchmark::DoNotOptimize(doc);
    yyjson_doc_free(doc);
    return nullptr;
}

// Times parse, copy and both frees together, the cost of getting a document that can be changed.
const char* readMutable(const std::string& body) {
    yyjson_doc* doc = yyjson_read(body.data(), body.size(), YYJSON_READ_NOFLAG);
    if (!doc) return "yyjson could not parse the input";
    yyjson_mut_doc* copy = yyjson_doc_mut_copy(doc, nullptr);
    // The mutable copy is a deep one and does not need its source. Freeing the source before the
    // null check releases it on the failure path too.
    yyjson_doc_free(doc);
    if (!copy) return "yyjson could not copy its document into a mutable one";
    benchmark::DoNotOptimize(copy);
    yyjson_mut_doc_free(copy);
    return nullptr;
}

}  // namespace

std::string origin() { return std::string(YYJSON_VERSION_STRING) + " from " + VELMORA_YYJSON_DIR; }

void registerParseBenchmarks(heapstate::State state) {
    for (const inputs::Input& input : inputs::all()) {
        // Holds a reference to the input and is called only when the row runs, so the elements of
        // inputs::all() must stay in place until then.
        const parserows::Body body = [&input]() -> const std::string& { return input.bytes; };
        parserows::add("yyjson", input.name, state, body, readImmutable);
        parserows::add("yyjson_mutable", input.name, state, body, readMutable);
    }
}

void registerScriptJob() { scriptjob::addRows("yyjson", job); }

}  // namespace yyjsonrows
