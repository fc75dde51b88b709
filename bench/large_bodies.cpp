// Bodies of about 20 MiB: how fast each shape reads, how much memory reading
// takes beyond what the document keeps, and one frame that receives one; and
// frames that receive a body of each size from 1 KB to 20 MB.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <rapidjson/document.h>
#include <string>
#include <thread>

#include "bench_host.h"
#include "heap_counter.h"
#include "heap_state.h"
#include "inputs.h"
#include "large_inputs.h"
#include "parse_rows.h"
#include "plugin_driver.h"
#include "scale_benchmarks.h"
#include "velmora/callback_declarations.h"

namespace {

// parse/LIBRARY/SHAPE/warm_heap for the shape's 20 MiB body. Its long runs
// are mapped apart in either heap state, so the rows run warm only.
void addParseRow(const char* library, const char* name, parserows::ParseAndRelease parseAndRelease) {
    const large::Shape* shape = &large::shapeNamed(name);
    parserows::add(library, name, heapstate::State::Warm,
                   [shape]() -> const std::string& { return large::body(*shape); }, parseAndRelease);
}

const char* pluginParse(const std::string& body) {
    const int handle = driver::parse(body);
    if (handle == 0) return benchhost::lastLine().c_str();
    driver::release(handle);
    return nullptr;
}

template <unsigned Flags>
const char* rapidJsonParse(const std::string& body) {
    rapidjson::Document document;
    document.Parse<Flags>(body.data(), body.size());
    if (document.HasParseError()) return "RapidJSON could not parse the input";
    benchmark::DoNotOptimize(document);
    return nullptr;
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
            OnExitLevel();  // the memory the thread kept for its next body goes too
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

double threadCpuNs() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// One OnFrame in which the only open transfer ends with the body: the JSON
// completion parses it and starts the callback inside the frame. Starting
// the request and releasing the document are script calls of other frames.
// Only OnFrame is timed, by hand: the library's pause and resume read the
// process's CPU clock through a system call each, which would weigh on a
// frame with a small body. wall_per_cpu, over the whole loop, shows a run
// that another process interrupted, as the library's own CPU time would.
void frameWithBody(benchmark::State& state, const std::string& bytes) {
    using Clock = std::chrono::steady_clock;
    heapstate::Scope scope(heapstate::State::Defaults);
    benchhost::setTransferBody(&bytes);
    benchhost::setTransferResult(1);
    const double cpuBegin = threadCpuNs();
    const Clock::time_point loopBegin = Clock::now();
    for (auto _ : state) {
        driver::startRequest("http://bench.test/large", kCallback);
        const Clock::time_point begin = Clock::now();
        OnFrame();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
        const int handle = benchhost::takeCallbackArgument();
        driver::release(handle);
        if (handle == 0) {
            state.SkipWithError(benchhost::lastLine().c_str());
            break;
        }
    }
    const double cpuNs = threadCpuNs() - cpuBegin;
    const std::chrono::duration<double, std::nano> wall = Clock::now() - loopBegin;
    OnExitLevel();
    benchhost::setTransferResult(0);
    benchhost::setTransferBody(nullptr);
    state.counters["body_bytes"] = static_cast<double>(bytes.size());
    state.counters["wall_per_cpu"] = cpuNs > 0 ? wall.count() / cpuNs : 0.0;
}

// Copying the body once, into memory already touched: the least any frame
// that takes a body in must spend on it. The source is a body the frame rows
// read, as they read it; the destination is faulted in once and kept, as a
// reserve kept for the next body would be: faulting memory in is a cost of
// how a reader manages its memory, which the frame rows count on the
// reader's side. Same heap state as theirs.
void copyBody(benchmark::State& state) {
    heapstate::Scope scope(heapstate::State::Defaults);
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
    for (const char* name : {"nul_string", "letters_string", "nul_then_escape", "letters_then_escape", "tie_numbers",
                             "flat_zeros", "flat_small_ints"}) {
        addParseRow("plugin", name, pluginParse);
    }
    addParseRow("rapidjson_full_precision", "tie_numbers", rapidJsonParse<rapidjson::kParseFullPrecisionFlag>);
    for (const char* name : {"flat_zeros", "flat_small_ints"}) {
        addParseRow("rapidjson", name, rapidJsonParse<rapidjson::kParseDefaultFlags>);
    }

    benchmark::RegisterBenchmark("peak/plugin/flat_zeros", [](benchmark::State& state) {
        peakPlugin(state, &large::body(large::shapeNamed("flat_zeros")));
    })->Iterations(1);
    for (const inputs::Input& input : inputs::all()) {
        benchmark::RegisterBenchmark(("peak/plugin/" + input.name).c_str(), peakPlugin, &input.bytes)->Iterations(1);
    }

    for (const char* name : {"flat_zeros", "nul_string", "letters_string", "big_object", "tie_numbers", "twitter"}) {
        const large::Shape& shape = large::shapeNamed(name);
        benchmark::RegisterBenchmark((std::string("frame/body/") + name).c_str(), [&shape](benchmark::State& state) {
            frameWithBody(state, large::body(shape));
        })->UseManualTime()->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("frame/memcpy", copyBody)->Unit(benchmark::kMillisecond);

    for (const char* name : {"twitter", "canada", "flat_zeros", "letters_string", "big_object", "tie_numbers"}) {
        const large::Shape& shape = large::shapeNamed(name);
        auto* sizes = benchmark::RegisterBenchmark((std::string("frame/size/") + name).c_str(),
                                                   [&shape](benchmark::State& state) {
                                                       frameWithBody(state, large::body(shape, size_t(state.range(0))));
                                                   });
        for (int64_t bytes : {1000, 3000, 10000, 30000, 100000, 300000, 1000000, 3000000, 10000000, 20000000}) {
            sizes->Arg(bytes);
        }
        sizes->UseManualTime()->MinTime(0.1)->Unit(benchmark::kMicrosecond);
    }
}

}  // namespace scale
