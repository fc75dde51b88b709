// Lookups among many keys, ordinary or crafted to share one hash, and an
// object grown key by key through "jsonSetInt".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <string>
#include <vector>

#include "bench_host.h"
#include "colliding_keys.h"
#include "large_inputs.h"
#include "plugin_driver.h"
#include "scale_benchmarks.h"

namespace {

constexpr size_t kProbes = 16;

using KeyMaker = std::vector<std::string> (*)(size_t);

std::vector<std::string> collidingKeys(size_t count) { return colliding::keysOfOneHash(count); }

// The same kProbes keys, spread over the object and the last among them, in
// every iteration: the cache is as warm among many keys as among few, so the
// ratio is what the index itself costs.
void lookups(benchmark::State& state, KeyMaker makeKeys) {
    const size_t count = static_cast<size_t>(state.range(0));
    std::vector<std::string> keys;
    try {
        keys = makeKeys(count);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    const int handle = driver::parse(large::objectOf(keys));
    if (!handle) {
        state.SkipWithError(benchhost::lastLine().c_str());
        return;
    }
    std::vector<const char*> probes;
    for (size_t j = 0; j < kProbes; ++j) {
        const size_t position = count - 1 - j * (count / kProbes);
        int value = -1;
        if (!driver::getInt(handle, keys[position].c_str(), value) || value != static_cast<int>(position)) {
            state.SkipWithError("a lookup did not give the value stored under its key");
            driver::release(handle);
            return;
        }
        probes.push_back(keys[position].c_str());
    }
    for (auto _ : state) {
        for (const char* key : probes) {
            int value;
            driver::getInt(handle, key, value);
            benchmark::DoNotOptimize(value);
        }
    }
    driver::release(handle);
    state.counters["lookups"] = static_cast<double>(kProbes);
}

// Writes kKeys new keys into an empty object and reports the cost of a write
// in the first and in the last window of kWindow writes. The object is built
// kBuilds times and each window keeps its fastest build, so a window that
// another process interrupted does not decide the ratio. Growth that is not
// amortised constant would take minutes, so building stops after kBudget and
// reports the last window it reached.
void growByWrites(benchmark::State& state) {
    constexpr size_t kKeys = 200000;
    constexpr size_t kWindow = 10000;
    constexpr int kBuilds = 5;
    constexpr auto kBudget = std::chrono::seconds(5);
    using Clock = std::chrono::steady_clock;
    const std::vector<std::string> keys = large::ordinaryKeys(kKeys);
    std::vector<double> fastest(kKeys / kWindow, std::numeric_limits<double>::infinity());
    size_t windows = 0;  // reached by the furthest build
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        for (int build = 0; build < kBuilds && Clock::now() - start < kBudget; ++build) {
            const int handle = driver::parse("{}");
            size_t window = 0;
            for (; window < fastest.size() && Clock::now() - start < kBudget; ++window) {
                const Clock::time_point begin = Clock::now();
                for (size_t i = window * kWindow; i < (window + 1) * kWindow; ++i) {
                    driver::setInt(handle, keys[i].c_str(), int(i));
                }
                const double ns = std::chrono::duration<double, std::nano>(Clock::now() - begin).count() / kWindow;
                fastest[window] = std::min(fastest[window], ns);
            }
            if (window == 0) {  // the budget ran out between two builds
                driver::release(handle);
                break;
            }
            windows = std::max(windows, window);
            const size_t lastKey = window * kWindow - 1;
            int first = -1;
            int last = -1;
            const bool readBack = driver::getInt(handle, keys[0].c_str(), first) &&
                                  driver::getInt(handle, keys[lastKey].c_str(), last);
            driver::release(handle);
            if (!readBack || first != 0 || last != static_cast<int>(lastKey)) {
                state.SkipWithError("a written key did not read back");
                break;
            }
        }
    }
    state.counters["first_write_ns"] = fastest[0];
    state.counters["last_write_ns"] = fastest[windows - 1];
    state.counters["keys_written"] = static_cast<double>(windows * kWindow);
}

}  // namespace

namespace scale {

void registerObjectBenchmarks() {
    benchmark::RegisterBenchmark("lookup/plugin/ordinary", lookups, large::ordinaryKeys)->Arg(1000)->Arg(500000);
    benchmark::RegisterBenchmark("lookup/plugin/colliding", lookups, collidingKeys)->Arg(100000);
    benchmark::RegisterBenchmark("write/plugin/grow", growByWrites)->Iterations(1)->Unit(benchmark::kMillisecond);
}

}  // namespace scale
