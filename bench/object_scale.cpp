// Lookups among many keys (ordinary, of one length, numbers, or crafted to
// share one hash or both, and keys a body names three times), and an object
// grown key by key through "jsonSetInt".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>
#include <vector>

#include "bench_host.h"
#include "colliding_keys.h"
#include "large_inputs.h"
#include "median.h"
#include "plugin_driver.h"
#include "scale_benchmarks.h"

namespace {

// The keys of a lookup row, and how many times its body names each (the last wins).
struct KeySet {
    std::vector<std::string> (*make)(size_t count);
    int rounds;
};

std::vector<std::string> collidingKeys(size_t count) { return colliding::keysOfOneHash(count); }

// count: a power of two.
std::vector<std::string> keysOfBothHashes(size_t count) {
    return colliding::keysOfBothHashes(__builtin_ctz(static_cast<unsigned>(count)));
}

// The same probed keys in every iteration: the cache is as warm among many
// keys as among few, so the ratio is what the index itself costs.
void lookups(benchmark::State& state, KeySet set) {
    const size_t count = static_cast<size_t>(state.range(0));
    std::vector<std::string> keys;
    try {
        keys = set.make(count);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    const int handle = driver::parse(large::objectOf(keys, set.rounds));
    if (!handle) {
        state.SkipWithError(benchhost::lastLine().c_str());
        return;
    }
    std::vector<const char*> probes;
    for (const size_t position : large::probedPositions(count)) {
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
    state.counters["lookups"] = static_cast<double>(large::kProbedKeys);
}

using Clock = std::chrono::steady_clock;

// Writes keys [from, to) into the document; ns per write.
double timedWrites(int handle, const std::vector<std::string>& keys, size_t from, size_t to) {
    const Clock::time_point begin = Clock::now();
    for (size_t i = from; i < to; ++i) driver::setInt(handle, keys[i].c_str(), int(i));
    return std::chrono::duration<double, std::nano>(Clock::now() - begin).count() / double(to - from);
}

// The first and the last of `count` written keys read back their positions.
bool readsBack(int handle, const std::vector<std::string>& keys, size_t count) {
    int first = -1;
    int last = -1;
    return driver::getInt(handle, keys[0].c_str(), first) && first == 0 &&
           driver::getInt(handle, keys[count - 1].c_str(), last) && last == static_cast<int>(count - 1);
}

// The cost of a write among the first kBatch into an empty object against
// one among the last kBatch of kKeys. The two batches alternate, each on an
// object built afresh by writes (the last batch's first kKeys - kBatch
// untimed), for kPairs pairs, and the counters are medians: a load that
// comes and goes weighs on both sides alike. ratio_q1 and ratio_q3 bound the
// middle half of the pairs' ratios, which the table holds against the
// target. Growth that is not amortised constant would take minutes, so
// building stops after kBudget: the last batch is then timed where the first
// build got to, and later pairs that the budget cut short are left out.
void growByWrites(benchmark::State& state) {
    constexpr size_t kKeys = 200000;
    constexpr size_t kBatch = 10000;
    constexpr int kPairs = 21;
    constexpr auto kBudget = std::chrono::seconds(5);
    const std::vector<std::string> keys = large::ordinaryKeys(kKeys);
    std::vector<double> first;
    std::vector<double> last;
    std::vector<double> ratios;
    size_t reached = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        for (int pair = 0; pair < kPairs && Clock::now() - start < kBudget; ++pair) {
            int handle = driver::parse("{}");
            const double a = timedWrites(handle, keys, 0, kBatch);
            bool readBack = readsBack(handle, keys, kBatch);
            driver::release(handle);

            handle = driver::parse("{}");
            size_t built = 0;
            while (built < kKeys - kBatch && Clock::now() - start < kBudget) {
                timedWrites(handle, keys, built, built + kBatch);
                built += kBatch;
            }
            const double b = timedWrites(handle, keys, built, built + kBatch);
            readBack = readBack && readsBack(handle, keys, built + kBatch);
            driver::release(handle);
            if (!readBack) {
                state.SkipWithError("a written key did not read back");
                return;
            }
            const bool complete = built == kKeys - kBatch;
            if (complete || first.empty()) {
                first.push_back(a);
                last.push_back(b);
                ratios.push_back(b / a);
                reached = built + kBatch;
            }
            if (!complete) break;
        }
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["first_write_ns"] = median(first);
    state.counters["last_write_ns"] = median(last);
    state.counters["ratio_q1"] = ratios[ratios.size() / 4];
    state.counters["ratio_q3"] = ratios[ratios.size() * 3 / 4];
    state.counters["pairs"] = static_cast<double>(ratios.size());
    state.counters["keys_written"] = static_cast<double>(reached);
}

}  // namespace

namespace scale {

void registerObjectBenchmarks() {
    benchmark::RegisterBenchmark("lookup/plugin/ordinary", lookups, KeySet{large::ordinaryKeys, 1})
        ->Arg(1000)
        ->Arg(500000);
    benchmark::RegisterBenchmark("lookup/plugin/id", lookups, KeySet{large::idKeys, 1})->Arg(500000);
    benchmark::RegisterBenchmark("lookup/plugin/number", lookups, KeySet{large::numberKeys, 1})->Arg(500000);
    benchmark::RegisterBenchmark("lookup/plugin/colliding", lookups, KeySet{collidingKeys, 1})->Arg(100000);
    benchmark::RegisterBenchmark("lookup/plugin/colliding_thrice", lookups, KeySet{collidingKeys, 3})->Arg(20000);
    benchmark::RegisterBenchmark("lookup/plugin/both_hashes", lookups, KeySet{keysOfBothHashes, 1})->Arg(16384);
    benchmark::RegisterBenchmark("write/plugin/grow", growByWrites)->Iterations(1)->Unit(benchmark::kMillisecond);
}

}  // namespace scale
