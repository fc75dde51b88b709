// The plugin against RapidJSON, nlohmann::json and yyjson on the same bytes,
// and the plugin's per-frame and per-document costs against their floors.
// Ratios are made from one run by format_results.py; see scripts/bench.sh.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <string>
#include <vector>

#include "access_cases.h"
#include "bench_host.h"
#include "fast_paths.h"
#include "heap_counter.h"
#include "heap_state.h"
#include "inputs.h"
#include "parse_rows.h"
#include "peer_paths.h"
#include "plugin_driver.h"
#include "scale_benchmarks.h"
#include "script_job.h"
#include "velmora/callback_declarations.h"
#if VELMORA_BENCH_YYJSON
#include "yyjson_rows.h"
#endif

namespace {

// ---- parse and release -------------------------------------------------

const char* pluginParse(const std::string& body) {
    const int handle = driver::parse(body);
    if (handle == 0) return benchhost::lastLine().c_str();
    driver::release(handle);
    return nullptr;
}

const char* rapidJsonParse(const std::string& body) {
    rapidjson::Document document;
    document.Parse(body.data(), body.size());
    if (document.HasParseError()) return "RapidJSON could not parse the input";
    benchmark::DoNotOptimize(document);
    return nullptr;
}

const char* nlohmannParse(const std::string& body) {
    nlohmann::json document = nlohmann::json::parse(body.begin(), body.end());
    benchmark::DoNotOptimize(document);
    return nullptr;
}

// ---- heap held by one parsed document ----------------------------------

// Runs parse once untracked (so caches and scratch space are as in steady
// state), then again tracked; reports the bytes held while the document lives:
// its heap blocks, and the pages it touched of the regions it mapped (the
// rest of a region is address space, not memory).
template <typename Parse>
void heldBytes(benchmark::State& state, const inputs::Input& input, Parse parse) {
    parse(input, [](auto&&) {});
    int64_t held = 0;
    for (auto _ : state) {
        heap::Tracker tracker;
        parse(input, [&](auto&&) { held = tracker.residentBytesHeld(); });
    }
    state.counters["held_bytes"] = static_cast<double>(held);
    state.counters["held_per_body_byte"] = static_cast<double>(held) / static_cast<double>(input.bytes.size());
}

// The rows take their input by pointer: Google Benchmark keeps a copy of
// each argument for the run, and copies of the bodies in the heap would be
// free space there for later rows' blocks once their temporaries go.
void heldPlugin(benchmark::State& state, const inputs::Input* input) {
    heldBytes(state, *input, [&](const inputs::Input& in, auto whileAlive) {
        const int handle = driver::parse(in.bytes);
        if (handle == 0) state.SkipWithError(benchhost::lastLine().c_str());
        // What the plugin keeps for the next body (its pool of blocks and its
        // reserve of regions) is not the document's, and would serve the next
        // one unseen: a level's end gives it back, before the count and after
        // the release.
        OnExitLevel();
        whileAlive(handle);
        driver::release(handle);
        OnExitLevel();
    });
}

void heldRapidJson(benchmark::State& state, const inputs::Input* input) {
    heldBytes(state, *input, [&](const inputs::Input& in, auto whileAlive) {
        auto document = std::make_unique<rapidjson::Document>();
        document->Parse(in.bytes.data(), in.bytes.size());
        whileAlive(document);
    });
}

void heldNlohmann(benchmark::State& state, const inputs::Input* input) {
    heldBytes(state, *input, [&](const inputs::Input& in, auto whileAlive) {
        auto document = std::make_unique<nlohmann::json>(nlohmann::json::parse(in.bytes.begin(), in.bytes.end()));
        whileAlive(document);
    });
}

// ---- accessors -----------------------------------------------------------

access::Found pluginLookup(int handle, const access::Lookup& lookup) {
    access::Found f;
    if (lookup.text) {
        const std::string* text;
        f.found = driver::getString(handle, lookup.path, text);
        // text is set by getString and read only after it reports success; the copy keeps the
        // result independent of the plugin's string.
        if (f.found) f.text = *text;
    } else {
        f.found = driver::getInt(handle, lookup.path, f.number);
    }
    return f;
}

// Both sides must read the same values, or the comparison means nothing.
bool sameResults(const access::AccessCase& c, int handle, const rapidjson::Document& d, std::string& why) {
    // Sized up front because direct writes through a bare pointer, one element for each lookup.
    std::vector<access::Found> direct(c.lookups.size());
    c.direct(d, direct.data());
    for (size_t i = 0; i < c.lookups.size(); ++i) {
        const access::Found script = pluginLookup(handle, c.lookups[i]);
        // Both fields are compared whatever the lookup's kind, since the unused one stays "" or 0
        // on both sides. A number path that RapidJSON finds to be text therefore shows up as a
        // difference.
        if (!script.found || script.text != direct[i].text || script.number != direct[i].number) {
            why = std::string("the plugin and RapidJSON disagree on ") + c.lookups[i].path;
            return false;
        }
    }
    return true;
}

void accessPlugin(benchmark::State& state, const access::AccessCase& c) {
    const inputs::Input& input = inputs::byName(c.input);
    const int handle = driver::parse(input.bytes);
    rapidjson::Document d;
    d.Parse(input.bytes.data(), input.bytes.size());
    std::string why;
    // The check runs before the timed loop, so its cost is not measured, and the loop can then
    // ignore what getString and getInt return. sameResults is not called without a handle.
    if (!handle || !sameResults(c, handle, d, why)) {
        state.SkipWithError(why.c_str());
    } else {
        for (auto _ : state) {
            for (const access::Lookup& lookup : c.lookups) {
                if (lookup.text) {
                    const std::string* text;
                    driver::getString(handle, lookup.path, text);
                    benchmark::DoNotOptimize(text);
                } else {
                    int number;
                    driver::getInt(handle, lookup.path, number);
                    benchmark::DoNotOptimize(number);
                }
            }
        }
    }
    // Reached on the skipped path as well, so a document whose values disagreed is also released.
    driver::release(handle);
    state.counters["lookups"] = static_cast<double>(c.lookups.size());
}

void accessRapidJson(benchmark::State& state, const access::AccessCase& c) {
    const inputs::Input& input = inputs::byName(c.input);
    rapidjson::Document d;
    d.Parse(input.bytes.data(), input.bytes.size());
    const rapidjson::Document* document = &d;
    for (auto _ : state) {
        // Makes the compiler assume the document may have changed, so that it repeats the lookups
        // in each iteration instead of moving them out of the loop.
        benchmark::DoNotOptimize(document);
        // Null picks the branch that only touches the values; the recording branch would add
        // string copies to the time.
        c.direct(*document, nullptr);
    }
    state.counters["lookups"] = static_cast<double>(c.lookups.size());
}

// RapidJSON resolving the same dotted path text at run time, segment by
// segment, as a path-driven accessor built on it would: what the plugin's
// lookups cost beside the script interface and the path text they must read.
void accessRapidJsonPath(benchmark::State& state, const access::AccessCase& c) {
    const inputs::Input& input = inputs::byName(c.input);
    rapidjson::Document d;
    d.Parse(input.bytes.data(), input.bytes.size());
    const rapidjson::Document* document = &d;
    using Steps = peerpath::RapidJsonSteps;
    for (const access::Lookup& lookup : c.lookups) {
        if (!peerpath::resolve<Steps>(&d, lookup.path).node) {
            state.SkipWithError("RapidJSON found no value on a benchmark path");
        }
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(document);
        for (const access::Lookup& lookup : c.lookups) {
            const peerpath::Found<const rapidjson::Value*> found = peerpath::resolve<Steps>(document, lookup.path);
            if (found.size) {
                access::sinkSize(*found.node);
            } else if (found.node->IsString()) {
                access::sinkText(*found.node);
            } else {
                access::sinkInt(*found.node);
            }
        }
    }
    state.counters["lookups"] = static_cast<double>(c.lookups.size());
}

// ---- one frame with open requests ----------------------------------------

constexpr int kCallback = 0x100;

// Result 0 is set before the first request starts and keeps every transfer pending, so the number
// of open requests stays at count while frames are measured.
void openRequests(int count) {
    benchhost::setTransferResult(0);  // nothing ends
    for (int i = 0; i < count; ++i) driver::startRequest("http://bench.test/status", kCallback);
}

void framePlugin(benchmark::State& state) {
    openRequests(static_cast<int>(state.range(0)));
    OnFrame();  // the first pass sizes what later passes reuse
    const uint64_t before = heap::allocationCalls();
    for (auto _ : state) OnFrame();
    // Only the calls made by the loop are counted; opening the requests and the first pass came
    // before the first reading. 5 calls over 1000 frames would be reported as 0.005.
    const uint64_t allocations = heap::allocationCalls() - before;
    // Drops the open requests. The library may call this function several times while it looks for
    // an iteration count, and leftovers would add to the next call's load.
    OnExitLevel();
    state.counters["allocations_per_frame"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations());
}

void frameFloor(benchmark::State& state) {
    openRequests(static_cast<int>(state.range(0)));
    // The array and its count are taken once, after all requests are open, and stay valid because
    // the loop neither opens nor frees a transfer.
    ftRequest_t* const* transfers = benchhost::openTransfers();
    const size_t count = benchhost::openTransferCount();
    for (auto _ : state) {
        // The same polls on the same kind of records, but without OnFrame, which leaves the part
        // of a frame that no plugin could avoid.
        for (size_t i = 0; i < count; ++i) benchmark::DoNotOptimize(Plugin_HTTP_SendReceiveData(transfers[i]));
    }
    OnExitLevel();
}

// ---- a tiny parse among many live documents ------------------------------

void tinyParse(benchmark::State& state) {
    static const std::string tiny = R"({"ok":true,"id":42,"name":"bench"})";
    // One document more than this is parsed, since one is released again to make the hole: for 10,
    // eleven handles are made, handles[5] is released and ten documents stay alive.
    const int alive = static_cast<int>(state.range(0));
    std::vector<int> handles;
    for (int i = 0; i <= alive; ++i) handles.push_back(driver::parse(tiny));
    // A hole in the middle: each parse must find it, not the end of the table.
    const int hole = handles[static_cast<size_t>(alive / 2)];
    driver::release(hole);
    // Settles the allocator's free lists, whatever ran before.
    for (int i = 0; i < 10000; ++i) driver::release(driver::parse(tiny));
    for (auto _ : state) {
        const int handle = driver::parse(tiny);
        // Each release reopens the same hole, so every parse must return that very handle. A
        // failed parse, with handle 0, is caught here as well.
        if (handle != hole) {
            state.SkipWithError("the tiny document did not take the smallest free handle");
            break;
        }
        driver::release(handle);
    }
    for (int handle : handles) driver::release(handle);
}

// The parse rows first, those in the default heap before the warm ones:
// the state a row sets holds the C library's thresholds, but where earlier
// benchmarks left free space in the heap still decides whether a release
// reaches the heap's top, and a warm row leaves its large blocks' place
// there. Before these rows only other parse rows have run, in any run.
void registerParseRows() {
    for (const heapstate::State state : {heapstate::State::Defaults, heapstate::State::Warm}) {
        for (const inputs::Input& input : inputs::all()) {
            const parserows::Body body = [&input]() -> const std::string& { return input.bytes; };
            parserows::add("plugin", input.name, state, body, pluginParse);
            parserows::add("rapidjson", input.name, state, body, rapidJsonParse);
            parserows::add("nlohmann", input.name, state, body, nlohmannParse);
        }
#if VELMORA_BENCH_YYJSON
        yyjsonrows::registerParseBenchmarks(state);
#endif
    }
}

void registerAll() {
    scriptjob::registerBenchmarks();
#if VELMORA_BENCH_YYJSON
    yyjsonrows::registerScriptJob();
#endif
    for (const inputs::Input& input : inputs::all()) {
        benchmark::RegisterBenchmark(("held/plugin/" + input.name).c_str(), heldPlugin, &input)->Iterations(1);
        benchmark::RegisterBenchmark(("held/rapidjson/" + input.name).c_str(), heldRapidJson, &input)->Iterations(1);
        benchmark::RegisterBenchmark(("held/nlohmann/" + input.name).c_str(), heldNlohmann, &input)->Iterations(1);
    }
    for (const access::AccessCase& c : access::cases()) {
        benchmark::RegisterBenchmark((std::string("access/plugin/") + c.input).c_str(), accessPlugin, c);
        benchmark::RegisterBenchmark((std::string("access/rapidjson/") + c.input).c_str(), accessRapidJson, c);
        benchmark::RegisterBenchmark((std::string("access/rapidjson_path/") + c.input).c_str(), accessRapidJsonPath, c);
    }
    for (int alive : {10, 10000, 100000}) benchmark::RegisterBenchmark("tiny_parse", tinyParse)->Arg(alive);
    for (int count : {1000, 10000}) {
        benchmark::RegisterBenchmark("frame/plugin", framePlugin)->Arg(count)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("frame/floor", frameFloor)->Arg(count)->Unit(benchmark::kMicrosecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    heapstate::enter(heapstate::State::Warm);
    driver::start();
    {
        const heapstate::Scope scope(heapstate::kKeptBodies);
        inputs::all();
    }
    for (const inputs::Input& input : inputs::all()) {
        benchmark::AddCustomContext("input." + input.name, input.origin + " (" + std::to_string(input.bytes.size()) +
                                                               " bytes)");
    }
#if VELMORA_BENCH_YYJSON
    benchmark::AddCustomContext("peer.yyjson", yyjsonrows::origin());
#else
    benchmark::AddCustomContext("peer.yyjson", "absent: " VELMORA_YYJSON_ABSENT);
#endif
    registerParseRows();
    // Frames, like the parse rows, meet only what parse rows and other
    // frames left in the heap; large objects come last.
    scale::registerBodyBenchmarks();
    scale::registerResidentBenchmarks();
    registerAll();
    scale::registerObjectBenchmarks();
    fastpaths::registerBenchmarks();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
