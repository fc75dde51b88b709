// What stays resident once a 300 MB body has gone, as a server receives it:
// the host fills its own receive buffer when the transfer ends and frees it
// after the completion, and allocates blocks of its own between frames,
// which it keeps.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "bench_host.h"
#include "heap_state.h"
#include "large_inputs.h"
#include "plugin_driver.h"
#include "scale_benchmarks.h"
#include "velmora/callback_declarations.h"

namespace {

constexpr size_t kBodyBytes = 300000000;
constexpr int kCallback = 0x500;

int64_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    int64_t pages = 0;
    int64_t resident = 0;
    statm >> pages >> resident;
    return resident * int64_t(sysconf(_SC_PAGESIZE));
}

// The server's own blocks, allocated between frames and kept. Each call
// leaves one at the heap's top, above everything allocated before it, as a
// running server's blocks lie above a document that lived across their
// frames: blocks that free space lower in the heap took first are kept too.
class ServerBlocks {
public:
    void allocate() {
        for (int tries = 0; tries < 4096; ++tries) {
            const size_t top = mallinfo2().keepcost;
            blocks_.emplace_back(kBlockBytes, 's');
            if (mallinfo2().keepcost != top) return;
        }
    }

private:
    static constexpr size_t kBlockBytes = 4096;
    std::vector<std::string> blocks_;
};

// A frame in which the only open transfer ends with `length` bytes of
// `body`: the handle its callback received, 0 for none or a body refused.
int receive(const char* body, size_t length) {
    benchhost::setTransferBodyFilledAtEnd(body, length);
    benchhost::setTransferResult(1);
    driver::startRequest("http://bench.test/resident", kCallback);
    OnFrame();
    benchhost::setTransferResult(0);
    benchhost::setTransferBodyFilledAtEnd(nullptr, 0);
    return benchhost::takeCallbackArgument();
}

bool refusedLast() { return benchhost::lastLine().rfind("Error parsing Json", 0) == 0; }

// Each iteration: a body arrives and its document is kept for a frame in
// which the server allocates, then released; then the body cut before its
// last byte arrives and is refused at its end. The counters are the most
// the resident set grew after each, over the iterations, from where it was
// before the first.
void residentAfterLargeBodies(benchmark::State& state) {
    heapstate::Scope scope(heapstate::State::Defaults);
    const std::string& body = large::body(large::shapeNamed("twitter"), kBodyBytes);
    ServerBlocks server;
    server.allocate();
    const int64_t before = residentBytes();
    int64_t afterRelease = 0;
    int64_t afterRefusal = 0;
    for (auto _ : state) {
        const int handle = receive(body.data(), body.size());
        if (handle == 0) {
            state.SkipWithError(("the body was not read: " + benchhost::lastLine()).c_str());
            return;
        }
        server.allocate();
        OnFrame();
        driver::release(handle);
        server.allocate();
        OnFrame();
        afterRelease = std::max(afterRelease, residentBytes() - before);

        const uint64_t lines = benchhost::printedLines();
        if (receive(body.data(), body.size() - 1) != 0 || benchhost::printedLines() == lines || !refusedLast()) {
            state.SkipWithError("the cut body was not refused");
            return;
        }
        server.allocate();
        OnFrame();
        afterRefusal = std::max(afterRefusal, residentBytes() - before);
    }
    state.counters["body_bytes"] = static_cast<double>(body.size());
    state.counters["resident_before"] = static_cast<double>(before);
    state.counters["growth_after_release"] = static_cast<double>(afterRelease);
    state.counters["growth_after_refusal"] = static_cast<double>(afterRefusal);
}

}  // namespace

namespace scale {

void registerResidentBenchmarks() {
    benchmark::RegisterBenchmark("resident/plugin/300MB", residentAfterLargeBodies)
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
}

}  // namespace scale
