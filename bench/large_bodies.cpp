// Bodies of about 20 MiB: how fast each shape reads, how much memory reading
// takes beyond what the document keeps, and one frame that receives one.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <rapidjson/document.h>
#include <string>
#include <thread>

#include "bench_host.h"
#include "heap_counter.h"
#include "inputs.h"
#include "large_inputs.h"
#include "plugin_driver.h"
#include "scale_benchmarks.h"
#include "velmora/callback_declarations.h"

namespace {

void parsePlugin(benchmark::State& state, const large::Shape& shape) {
    const std::string& bytes = large::body(shape);
    for (auto _ : state) {
        const int handle = driver::parse(bytes);
        if (handle == 0) {
            state.SkipWithError(benchhost::lastLine().c_str());
            break;
        }
        driver::release(handle);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void parseRapidJsonFullPrecision(benchmark::State& state, const large::Shape& shape) {
    const std::string& bytes = large::body(shape);
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse<rapidjson::kParseFullPrecisionFlag>(bytes.data(), bytes.size());
        if (document.HasParseError()) {
            state.SkipWithError("RapidJSON could not parse the input");
            break;
        }
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// The reader keeps scratch space per thread, so a parse on the main thread
// would start with what earlier benchmarks left there. A thread that never
// parsed shows the whole peak. The calling thread only waits in join
// meanwhile, so the heap counters stay single-threaded.
void peakPlugin(benchmark::State& state, const std::string* bytes) {
    int64_t peak = 0;
    int64_t held = 0;
    bool parsed = true;
    for (auto _ : state) {
        std::thread reader([&] {
            heap::Tracker tracker;
            const int handle = driver::parse(*bytes);
            parsed = handle != 0;
            peak = tracker.peakBytes();
            const int64_t withDocument = tracker.bytesHeld();
            driver::release(handle);
            held = withDocument - tracker.bytesHeld();  // what stays is the thread's, not the document's
        });
        reader.join();
        if (!parsed) {
            state.SkipWithError(benchhost::lastLine().c_str());
            break;
        }
    }
    state.counters["peak_bytes"] = static_cast<double>(peak);
    state.counters["held_bytes"] = static_cast<double>(held);
    state.counters["peak_per_held"] = held > 0 ? static_cast<double>(peak) / static_cast<double>(held) : 0.0;
}

constexpr int kCallback = 0x200;

// One OnFrame in which the only open transfer ends with the body: the JSON
// completion parses it and starts the callback inside the frame. Starting
// the request and releasing the document are script calls of other frames.
void frameWithBody(benchmark::State& state, const large::Shape& shape) {
    const std::string& bytes = large::body(shape);
    benchhost::setTransferBody(&bytes);
    benchhost::setTransferResult(1);
    for (auto _ : state) {
        state.PauseTiming();
        driver::startRequest("http://bench.test/large", kCallback);
        state.ResumeTiming();
        OnFrame();
        state.PauseTiming();
        const int handle = benchhost::takeCallbackArgument();
        driver::release(handle);
        state.ResumeTiming();
        if (handle == 0) {
            state.SkipWithError(benchhost::lastLine().c_str());
            break;
        }
    }
    OnExitLevel();
    benchhost::setTransferResult(0);
    benchhost::setTransferBody(nullptr);
}

// Copying the body once, into memory already touched: the least any frame
// that takes a body in must spend on it.
void copyBody(benchmark::State& state) {
    const std::string& bytes = large::body(large::shapes().front());
    std::string copy(bytes.size(), ' ');
    for (auto _ : state) {
        std::memcpy(&copy[0], bytes.data(), bytes.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

}  // namespace

namespace scale {

void registerBodyBenchmarks() {
    for (const char* name : {"nul_string", "letters_string", "tie_numbers"}) {
        const large::Shape& shape = large::shapeNamed(name);
        benchmark::RegisterBenchmark((std::string("parse/plugin/") + name).c_str(), parsePlugin, shape)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("parse/rapidjson_full_precision/tie_numbers", parseRapidJsonFullPrecision,
                                 large::shapeNamed("tie_numbers"))
        ->Unit(benchmark::kMillisecond);

    benchmark::RegisterBenchmark("peak/plugin/flat_zeros", [](benchmark::State& state) {
        peakPlugin(state, &large::body(large::shapeNamed("flat_zeros")));
    })->Iterations(1);
    for (const inputs::Input& input : inputs::all()) {
        benchmark::RegisterBenchmark(("peak/plugin/" + input.name).c_str(), peakPlugin, &input.bytes)->Iterations(1);
    }

    for (const large::Shape& shape : large::shapes()) {
        benchmark::RegisterBenchmark((std::string("frame/body/") + shape.name).c_str(), frameWithBody, shape)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("frame/memcpy", copyBody)->Unit(benchmark::kMillisecond);
}

}  // namespace scale
